// Builds and extends the content security policy text (see policy.h).
#include "config/policy.h"

#include <algorithm>

namespace velmari::config {

// Writes the policy as text and later takes that text apart again to add script hashes.
// merge_script_hashes splits it at the semicolons, finds or creates script-src, appends the
// missing hashes and joins the pieces with "; ". Directive order is kept throughout.
std::string build_policy(const Origins& o) {
  std::string p;
  p += "default-src 'self'; ";
  p += "script-src 'self'; ";
  p += "style-src 'self' 'unsafe-inline'; ";
  p += "font-src 'self'; ";
  p += "img-src 'self' data: blob: asset: " + o.stock_images + "; ";
  p += "connect-src 'self' ipc: http://ipc.localhost " + o.api + " " + o.stock_images + " " +
       o.auth_storage;
  return p;
}

namespace {

std::vector<std::string> split_directives(std::string_view policy) {
  std::vector<std::string> out;
  size_t start = 0;
  // The bound includes policy.size() so that the last piece is handled like the others; after it
  // start is size + 1 and the loop ends. Empty pieces, as after a trailing semicolon, are dropped.
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view d = policy.substr(start, end - start);
    while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
    while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
    if (!d.empty()) out.emplace_back(d);
    start = end + 1;
  }
  return out;
}

// Compares whole space-separated words, since a plain substring search would also accept a source
// that is only the beginning of a longer one.
bool has_source(std::string_view directive, std::string_view source) {
  size_t pos = 0;
  while (pos < directive.size()) {
    size_t end = directive.find(' ', pos);
    if (end == std::string_view::npos) end = directive.size();
    if (directive.substr(pos, end - pos) == source) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace

std::string merge_script_hashes(std::string_view policy, const std::vector<std::string>& hashes) {
  std::vector<std::string> directives = split_directives(policy);
  // The name must be followed by a space or the end, so that "script-src-elem" is not taken for
  // "script-src".
  auto is = [](const std::string& d, std::string_view name) {
    return d.size() >= name.size() && d.compare(0, name.size(), name) == 0 &&
           (d.size() == name.size() || d[name.size()] == ' ');
  };
  auto script = std::find_if(directives.begin(), directives.end(),
                             [&](const std::string& d) { return is(d, "script-src"); });
  if (script == directives.end()) {
    auto def = std::find_if(directives.begin(), directives.end(),
                            [&](const std::string& d) { return is(d, "default-src"); });
    // A new script-src replaces the fallback to default-src, so it must repeat those sources or
    // scripts they allow would stop loading. "default-src 'self'; img-src x" becomes "default-src
    // 'self'; script-src 'self'; img-src x". The copy is made before the insert, which invalidates
    // def.
    constexpr size_t kSkip = std::string_view("default-src ").size();
    std::string sources =
        def == directives.end() || def->size() <= kSkip ? std::string() : def->substr(kSkip);
    auto at = def == directives.end() ? directives.begin() : def + 1;
    script = directives.insert(at, "script-src" + (sources.empty() ? "" : " " + sources));
  }
  for (const std::string& h : hashes) {
    // The check runs against the directive as it grows, so a hash listed twice in hashes is also
    // added once.
    if (!has_source(*script, h)) *script += " " + h;
  }
  std::string out;
  for (size_t i = 0; i < directives.size(); ++i) {
    if (i) out += "; ";
    out += directives[i];
  }
  return out;
}

}  // namespace velmari::config
