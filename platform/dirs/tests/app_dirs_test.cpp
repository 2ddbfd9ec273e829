// The XDG rules for the application's data and cache folders, over given environments.
#include "platform/dirs/app_dirs.h"

#include <gtest/gtest.h>

#include <map>

namespace velmari::platform {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(AppDirs, IdentifierIsTheBuildSetting) { EXPECT_EQ(app_identifier(), "app.velmari.desktop"); }

TEST(AppDirs, XdgRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* data;
    const char* cache;
  };
  const Case cases[] = {
      {"defaults under home", {{"HOME", "/home/u"}},
       "/home/u/.local/share/app.velmari.desktop", "/home/u/.cache/app.velmari.desktop"},
      {"XDG variables win",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}},
       "/d/app.velmari.desktop", "/c/app.velmari.desktop"},
      {"relative XDG paths are ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", ""}},
       "/home/u/.local/share/app.velmari.desktop", "/home/u/.cache/app.velmari.desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = env_of(c.env);
    EXPECT_EQ(*app_data_dir(app_identifier(), env), c.data);
    EXPECT_EQ(*app_cache_dir(app_identifier(), env), c.cache);
  }
}

TEST(AppDirs, WithoutHomeThePasswordDatabaseAnswers) {
  auto home = home_dir(env_of({}));
  ASSERT_TRUE(home) << home.error();  // every test user has an entry
  EXPECT_TRUE(home->is_absolute());
  auto data = app_data_dir("x.desktop", env_of({{"XDG_DATA_HOME", "/d"}}));
  EXPECT_EQ(*data, "/d/x.desktop");  // needs no home at all
}

}  // namespace
}  // namespace velmari::platform
