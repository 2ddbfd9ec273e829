// Checks the page's add-on calls against the resolved grants (see permissions.h).
#include "config/permissions.h"

namespace velmari::config {

// Decides in two stages whether a call from the page is admitted: a grant must name the exact wire
// command and match the window label, and the opener's open_url must also have its address matched
// by a scope. Labels and addresses both go through glob_match, so both compare case-sensitively.
// split_plugin_command is separate from that path and writes its outputs only when it succeeds.
bool split_plugin_command(std::string_view wire, std::string& set, std::string& command) {
  constexpr std::string_view kPrefix = "plugin:";
  if (wire.substr(0, kPrefix.size()) != kPrefix) return false;
  std::string_view rest = wire.substr(kPrefix.size());
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  set.assign(rest.substr(0, bar));
  command.assign(rest.substr(bar + 1));
  return true;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear in practice, never exponential.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The latest star takes one more character and matching resumes just after it. For "a*b" on
      // "axb", "b" fails against "x" at 1, mark becomes 2, and "b" then matches there.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool window_matches(const CommandGrant& g, std::string_view window) {
  for (const std::string& w : g.windows) {
    if (glob_match(w, window)) return true;
  }
  return false;
}

}  // namespace

Result<Unit, std::string> admit_plugin_call(const Permissions& permissions, std::string_view window,
                                            std::string_view wire, const contract::Json& args) {
  // All matching grants are kept instead of stopping at the first, because their URL scopes are
  // pooled below. The pointers refer into permissions.grants.
  std::vector<const CommandGrant*> grants;
  for (const CommandGrant& g : permissions.grants) {
    if (g.command == wire && window_matches(g, window)) grants.push_back(&g);
  }
  if (grants.empty()) {
    return Err(std::string(wire) + " not allowed on window " + std::string(window));
  }
  if (wire == "plugin:opener|open_url") {
    if (!args.is_object()) return Unit{};
    auto it = args.find("url");
    if (it == args.end() || !it->is_string()) return Unit{};
    const std::string& url = it->get_ref<const std::string&>();
    std::vector<const std::vector<std::string>*> scopes;
    if (auto g = permissions.global_url_scope.find("opener"); g != permissions.global_url_scope.end()) {
      scopes.push_back(&g->second);
    }
    for (const CommandGrant* g : grants) scopes.push_back(&g->url_scope);
    for (const auto* scope : scopes) {
      for (const std::string& pattern : *scope) {
        // One matching pattern in any scope is enough; no pattern can forbid an address. If all
        // the scopes are empty, every text address is refused.
        if (glob_match(pattern, url)) return Unit{};
      }
    }
    return Err("Not allowed to open url " + url);
  }
  return Unit{};
}

}  // namespace velmari::config
