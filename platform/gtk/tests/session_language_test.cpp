// The language a session asks for, read from its environment as gettext orders the variables, and
// that language as the web view takes it.
#include "platform/gtk/session_language.h"

#include <gtest/gtest.h>

#include <map>

namespace velmari::platform {
namespace {

// The first variable with a value wins: LANGUAGE, LC_ALL, LC_MESSAGES, then LANG. LANGUAGE is a
// colon-separated list whose first non-empty entry counts, so ":en_GB:de" gives en_GB, while "" or
// ":" falls through. LC_CTYPE does not override LANG.
TEST(SessionLanguageTest, RequestedLanguageInGettextsOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  const Case cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
      {{{"LANG", "C.UTF-8"}}, "C.UTF-8"},
      {{{"LANGUAGE", "de_AT:en"}, {"LANG", "C.UTF-8"}}, "de_AT"},
      {{{"LANGUAGE", ":en_GB:de"}, {"LANG", "de_DE.UTF-8"}}, "en_GB"},
      {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, "de_DE.UTF-8"},
      {{{"LANGUAGE", ":"}, {"LC_ALL", "de_CH.UTF-8"}}, "de_CH.UTF-8"},
      {{{"LC_ALL", "de_CH.UTF-8"}, {"LC_MESSAGES", "en_GB.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "de_CH.UTF-8"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "en_GB.UTF-8"}}, "de_DE.UTF-8"},
      {{{"LC_CTYPE", "de_DE.UTF-8"}, {"LANG", "en_GB.UTF-8"}}, "en_GB.UTF-8"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // Like the real getenv, gives nullptr for an absent variable but "" for an empty one; the
    // pointer stays valid because c.env outlives the call.
    const auto getenv = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    EXPECT_EQ(requested_language(getenv), c.want) << shown;
  }
}

// The codeset after "." and the modifier after "@" are dropped and "_" becomes "-". Names without
// a real language give nullopt, and "de_DE/../x" is refused whole, not cut down to de-DE.
TEST(SessionLanguageTest, LocaleNameAsTheWebViewsLanguage) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"de_DE.UTF-8", "de-DE"}, {"de_AT@euro", "de-AT"}, {"de", "de"},          {"en_GB.ISO-8859-1", "en-GB"},
      {"C", std::nullopt},      {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt}, {"", std::nullopt},
      {"d", std::nullopt},      {"de_DE/../x", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(web_view_language_of_locale(name), want) << name;
}

}  // namespace
}  // namespace velmari::platform
