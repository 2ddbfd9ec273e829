// The page's permissions for the shell's own and its add-ons' commands ("plugin:<set>|<command>").
//
// The build resolves the capabilities and permission manifests of config/ into this flat table:
// one entry per granted command with the windows it is granted to and the URL scope its grant
// carries, plus a global URL scope per set that applies to every command of that set. Nothing is
// granted that the table does not name, so an add-on command missing here (every updater command)
// is refused. The application's own commands are not subject to this table. Immutable once built;
// safe to read from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.h"
#include "core/result.h"

namespace velmari::config {

struct CommandGrant {
  std::string command;                 // wire name, e.g. "plugin:opener|open_url"
  std::vector<std::string> windows;    // window label patterns ("*" matches any run of characters)
  std::vector<std::string> url_scope;  // URL patterns this grant adds to its set's global scope
};

struct Permissions {
  std::vector<CommandGrant> grants;
  std::map<std::string, std::vector<std::string>> global_url_scope;  // by set name
};

// Splits a wire name "plugin:<set>|<command>"; false for any other form.
bool split_plugin_command(std::string_view wire, std::string& set, std::string& command);

// Whether `text` matches `pattern`, in which "*" stands for any run of characters (empty too)
// and every other character for itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Admits or refuses one call of the page of window `window` to the add-on command `wire` with
// arguments `args`. Refused: a command no grant names for this window ("<wire> not allowed on
// window <label>"); for the opener's open_url, a "url" argument that no pattern of the opener's
// global scope or of a grant's own scope matches ("Not allowed to open url <url>"). A missing or
// non-text "url" is left to the command, which rejects it as a bad argument.
Result<Unit, std::string> admit_plugin_call(const Permissions& permissions, std::string_view window,
                                            std::string_view wire, const contract::Json& args);

}  // namespace velmari::config
