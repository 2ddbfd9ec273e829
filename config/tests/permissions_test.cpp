// The grant table as the build resolves it from config/: what the page of window "main" may call.
#include "config/permissions.h"

#include <gtest/gtest.h>

#include "config/app_context.h"

namespace velmari::config {
namespace {

// Builds the release context once, on first use, and shares it between the tests that examine the
// real grants; they only read it. The call table sends requests through admit_plugin_call and
// compares both verdict and refusal text, while a second test scans the grants themselves. The
// pattern and wire-name tests use literals and need no context.
const AppContext& context() {
  static const AppContext c = generate_context();
  return c;
}

TEST(PermissionsTest, PluginCallsOfTheMainWindow) {
  // refusal is read only when a call is refused, so admitted cases leave it empty. Calls without
  // arguments pass json::object(), because an empty brace pair would make a JSON null instead.
  struct Case {
    const char* name;
    const char* window;
    const char* command;
    nlohmann::json args;
    bool admitted;
    const char* refusal;
  };
  // The address cases mark the edges of the opener's scope: one calendar settings page is admitted
  // but the camera page is not, and "app-settings:" is admitted only without further text. The
  // call without an address passes because only a text "url" is held against the scope.
  // "plugin:app|version" appears for two windows to show that a grant holds only for windows its
  // patterns match.
  const Case cases[] = {
      {"https url", "main", "plugin:opener|open_url", {{"url", "https://example.org/a?b=1"}}, true, ""},
      {"http url", "main", "plugin:opener|open_url", {{"url", "http://example.org/"}}, true, ""},
      {"mailto url", "main", "plugin:opener|open_url", {{"url", "mailto:hallo@example.org"}}, true, ""},
      {"tel url", "main", "plugin:opener|open_url", {{"url", "tel:+49301234567"}}, true, ""},
      {"calendar privacy settings", "main", "plugin:opener|open_url",
       {{"url", "x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars"}}, true, ""},
      {"app settings", "main", "plugin:opener|open_url", {{"url", "app-settings:"}}, true, ""},
      {"file url", "main", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false,
       "Not allowed to open url file:///etc/passwd"},
      {"javascript url", "main", "plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, false,
       "Not allowed to open url javascript:alert(1)"},
      {"other settings page", "main", "plugin:opener|open_url",
       {{"url", "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"}}, false,
       "Not allowed to open url x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"},
      {"app settings with more", "main", "plugin:opener|open_url", {{"url", "app-settings:x"}}, false,
       "Not allowed to open url app-settings:x"},
      {"no url is the command's to reject", "main", "plugin:opener|open_url", nlohmann::json::object(),
       true, ""},
      {"reveal", "main", "plugin:opener|reveal_item_in_dir", {{"paths", {"/tmp/a"}}}, true, ""},
      {"open_path is not granted", "main", "plugin:opener|open_path", {{"path", "/tmp"}}, false,
       "plugin:opener|open_path not allowed on window main"},
      {"deep-link get_current", "main", "plugin:deep-link|get_current", nlohmann::json::object(), true, ""},
      {"deep-link register", "main", "plugin:deep-link|register", nlohmann::json::object(), false,
       "plugin:deep-link|register not allowed on window main"},
      {"event listen", "main", "plugin:event|listen", {{"event", "x"}, {"handler", 1}}, true, ""},
      {"event unlisten", "main", "plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}, true, ""},
      {"app version", "main", "plugin:app|version", nlohmann::json::object(), true, ""},
      {"updater check", "main", "plugin:updater|check", nlohmann::json::object(), false,
       "plugin:updater|check not allowed on window main"},
      {"updater download_and_install", "main", "plugin:updater|download_and_install",
       nlohmann::json::object(), false, "plugin:updater|download_and_install not allowed on window main"},
      {"updater install", "main", "plugin:updater|install", nlohmann::json::object(), false,
       "plugin:updater|install not allowed on window main"},
      {"unknown add-on", "main", "plugin:shell|execute", nlohmann::json::object(), false,
       "plugin:shell|execute not allowed on window main"},
      {"another window", "other", "plugin:app|version", nlohmann::json::object(), false,
       "plugin:app|version not allowed on window other"},
  };
  for (const Case& c : cases) {
    auto r = admit_plugin_call(context().permissions, c.window, c.command, c.args);
    EXPECT_EQ(r.has_value(), c.admitted) << c.name;
    // A call refused against expectation fails here as well, and this second failure prints the
    // refusal text. One admitted against expectation has no error to read and fails only the check
    // above.
    if (!r.has_value()) {
      EXPECT_EQ(r.error(), c.refusal) << c.name;
    }
  }
}

// Looks at the table itself, so it also catches an updater command that the cases above don't
// list, or one granted to a window other than "main".
TEST(PermissionsTest, NoUpdaterCommandIsGranted) {
  for (const CommandGrant& g : context().permissions.grants) {
    // rfind with position 0 can match only at the start, so a result of 0 means the command begins
    // with the prefix.
    EXPECT_NE(g.command.rfind("plugin:updater|", 0), 0u) << g.command;
  }
}

TEST(PermissionsTest, GlobMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"https://*", "https://", true},        {"https://*", "https:/x", false},
      {"mailto:*", "mailto:a@b", true},        {"mailto:*", "MAILTO:a@b", false},
      {"a*b*c", "axxbyyc", true},              {"a*b*c", "axxbyy", false},
      {"app-settings:", "app-settings:", true}, {"app-settings:", "app-settings", false},
      {"*", "", true},                         {"main", "mainx", false},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

// The outputs are compared only after the successful split, since a failed one leaves them as they
// were. The refused names have, in turn, an empty set, an empty command, no bar and no "plugin:"
// prefix. In "plugin:x|" the remainder is "x|" with the bar at 1, and 1 + 1 equals its length of
// 2, which marks the command as empty.
TEST(PermissionsTest, SplitWireName) {
  std::string set, cmd;
  EXPECT_TRUE(split_plugin_command("plugin:deep-link|get_current", set, cmd));
  EXPECT_EQ(set, "deep-link");
  EXPECT_EQ(cmd, "get_current");
  EXPECT_FALSE(split_plugin_command("plugin:|x", set, cmd));
  EXPECT_FALSE(split_plugin_command("plugin:x|", set, cmd));
  EXPECT_FALSE(split_plugin_command("plugin:x", set, cmd));
  EXPECT_FALSE(split_plugin_command("draft_save", set, cmd));
}

}  // namespace
}  // namespace velmari::config
