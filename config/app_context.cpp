// Readers of the constants in the application context (see app_context.h).
#include "config/app_context.h"

#include <cctype>
#include <charconv>

#include "config/policy.h"

namespace velmari::config {

namespace {

// Takes plain decimal digits that fit 64 bits: "0" passes, while "" and "01" do not. A sign fails
// in from_chars, and trailing text such as "1x" leaves p short of the end.
bool read_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool identifiers_ok(std::string_view s) {
  // dot-separated, non-empty identifiers of [0-9A-Za-z-]
  if (s.empty()) return false;
  size_t start = 0;
  // A trailing dot is caught too: for "a." start becomes 2, the size of s, where substr still
  // works and yields an empty part.
  while (true) {
    size_t end = s.find('.', start);
    std::string_view part = s.substr(start, end == std::string_view::npos ? s.npos : end - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

ServedFile serve_embedded(const AppContext& context, std::string_view path) {
  std::string p(path);
  if (p.empty() || p == "/") p = "/" + context.window.url;
  ServedFile out;
  // Set before the lookup, so the 404 and 500 answers carry the policy as well. It uses the same p
  // as the lookup, after "/" has become the window's page.
  out.policy = merge_script_hashes(context.content_security_policy, context.assets.script_hashes_for(p));
  const EmbeddedFile* file = context.assets.find(p);
  if (file == nullptr) {
    out.status = 404;
    out.mime = "text/plain";
    out.body = "not found";
    return out;
  }
  auto bytes = decompress(*file);
  if (!bytes) {
    out.status = 500;
    out.mime = "text/plain";
    out.body = bytes.error();
    return out;
  }
  out.mime = std::string(mime_type_for(p));
  out.body = std::move(*bytes);
  return out;
}

std::string SemVer::text() const {
  std::string t = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) t += "-" + pre;
  if (!build.empty()) t += "+" + build;
  return t;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build is cut off first because it may hold dashes: in "1.2.3+a-b" a search for '-' would
  // otherwise split inside the build. The first dash left then starts pre, so "1.2.3-rc-1" gives
  // "rc-1".
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (!identifiers_ok(v.build)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (!identifiers_ok(v.pre)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  size_t d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!read_number(text.substr(0, d1), v.major) ||
      !read_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !read_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  ParsedUrl u;
  u.scheme = std::string(text.substr(0, colon));
  // The first character must be a letter; digits, '+', '-' and '.' count only after it.
  for (size_t i = 0; i < u.scheme.size(); ++i) {
    unsigned char c = u.scheme[i];
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 3);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  size_t port_colon = authority.rfind(':');
  std::string_view host = authority;
  if (port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The range is checked before the cast to 16 bits, which would turn 70000 into 4464. A colon
    // with no digits after it is refused too.
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || value > 65535) {
      return std::nullopt;
    }
    u.port = static_cast<std::uint16_t>(value);
    host = authority.substr(0, port_colon);
  }
  if (host.empty()) return std::nullopt;
  // This also refuses user names before '@' and bracketed IPv6: "[::1]:80" splits at its last
  // colon, leaving "[::1]" as host.
  for (char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return std::nullopt;
  }
  u.host = std::string(host);
  return u;
}

}  // namespace velmari::config
