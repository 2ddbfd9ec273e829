// The XDG rules for the application's data and cache folders, over given environments.
#include "platform/dirs/app_dirs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/temp_dir.h"

namespace velmari::platform {
namespace {

// Checks the folder rules against made-up environments, so the process's own variables play no
// part. The lookup built here owns its map, and the pointers it hands out stay valid only while
// that lookup lives. Most cases compare plain strings; the home fallback asks the real password
// database, and the Downloads cases write real files below a temporary home.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

// Holds only for a build that keeps the default VELMARI_IDENTIFIER, as do the paths expected in
// the next test.
TEST(AppDirs, IdentifierIsTheBuildSetting) { EXPECT_EQ(app_identifier(), "app.velmari.desktop"); }

TEST(AppDirs, XdgRules) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* data;
    const char* cache;
  };
  // The last case covers two ways to be ignored: "data" is relative, and the cache variable is set
  // but empty, which counts the same as not set.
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

// An empty map makes the lookup return nullptr for HOME, which sends home_dir to the password
// database. The answer depends on the machine, so only its form is checked.
TEST(AppDirs, WithoutHomeThePasswordDatabaseAnswers) {
  auto home = home_dir(env_of({}));
  ASSERT_TRUE(home) << home.error();  // every test user has an entry
  EXPECT_TRUE(home->is_absolute());
  auto data = app_data_dir("x.desktop", env_of({{"XDG_DATA_HOME", "/d"}}));
  EXPECT_EQ(*data, "/d/x.desktop");  // needs no home at all
}

// The Downloads folder over a real user-dirs.dirs file in a temporary home.
TEST(AppDirs, DownloadFolderFollowsTheXdgUserFolders) {
  namespace fs = std::filesystem;
  const velmari::testing::TempDir tmp("velmari-dirs");
  const fs::path home = tmp.path();
  fs::create_directories(home / ".config");
  fs::create_directories(home / "cfg");
  // Opening the stream truncates the file, so each call replaces the line of the case before. The
  // comment and the desktop line come first to show that the reader passes over other lines.
  const auto user_dirs = [&](const fs::path& file, const std::string& line) {
    std::ofstream(file) << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                        << line << "\n";
  };
  const std::string h = home.string();
  struct Case {
    const char* name;
    std::string line;  // of ~/.config/user-dirs.dirs
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // In the last case both files hold a download line: /srv/dl under .config and $HOME/cfg-dl under
  // cfg. XDG_CONFIG_HOME points at cfg, so the expected result is h + "/cfg-dl", and /srv/dl would
  // mean the wrong file was read.
  const Case cases[] = {
      {"no file line", "", {{"HOME", h}}, h + "/Downloads"},
      {"$HOME form", "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"", {{"HOME", h}}, h + "/Herunterladen"},
      {"absolute form", "XDG_DOWNLOAD_DIR=\"/srv/dl\"", {{"HOME", h}}, "/srv/dl"},
      {"relative value ignored", "XDG_DOWNLOAD_DIR=\"dl\"", {{"HOME", h}}, h + "/Downloads"},
      {"environment first", "XDG_DOWNLOAD_DIR=\"/srv/dl\"", {{"HOME", h}, {"XDG_DOWNLOAD_DIR", "/env/dl"}},
       "/env/dl"},
      {"config home elsewhere", "XDG_DOWNLOAD_DIR=\"/srv/dl\"",
       {{"HOME", h}, {"XDG_CONFIG_HOME", h + "/cfg"}}, h + "/cfg-dl"},
  };
  // Written once before the loop, since the loop rewrites only the file under .config.
  user_dirs(home / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/cfg-dl\"");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    user_dirs(home / ".config" / "user-dirs.dirs", c.line);
    auto got = download_dir(env_of(c.env));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->string(), c.expected);
  }
}

}  // namespace
}  // namespace velmari::platform
