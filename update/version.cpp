// Release versions (see version.h).
#include "update/version.h"

#include <algorithm>
#include <vector>

namespace velmari::update {

namespace {

// Parses version texts and orders the results by semver precedence. `parse_version` moves one
// position through the text, handing it to `read_number` and `read_identifiers`, which leave it
// just past what they accepted; the first failure ends the parse. Pre-release and build stay as
// text, and `compare_versions` splits the pre-release when it needs the parts. The comparison
// relies on the parser having refused leading zeros.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::string char_text(char c) {
  if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
    // The masks keep the digits right where `char` is signed: 0xe9 gives "byte 0xe9".
    return "byte 0x" + std::string(1, "0123456789abcdef"[(c >> 4) & 0xf]) +
           std::string(1, "0123456789abcdef"[c & 0xf]);
  }
  return std::string("'") + c + "'";
}

// Reads a number without leading zeros at `pos`; moves `pos` past it.
Result<std::uint64_t, std::string> read_number(std::string_view text, std::size_t& pos,
                                               const char* what) {
  if (pos >= text.size()) return Err("unexpected end of input while parsing " + std::string(what));
  if (!is_digit(text[pos])) {
    return Err("unexpected character " + char_text(text[pos]) + " while parsing " + what);
  }
  // A lone "0" is fine, as in "0.2"; "02" is not.
  if (text[pos] == '0' && pos + 1 < text.size() && is_digit(text[pos + 1])) {
    return Err("invalid leading zero in " + std::string(what));
  }
  std::uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    const std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
    // Tested before multiplying, so `value` cannot wrap. With 1844674407370955161 read so far, a
    // next digit of 5 gives exactly the maximum and passes, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return Err("value of " + std::string(what) + " exceeds u64::MAX");
    value = value * 10 + digit;
    ++pos;
  }
  return value;
}

// Reads dot-separated identifiers up to `stop` (or the end); numeric ones without leading zeros.
Result<std::string, std::string> read_identifiers(std::string_view text, std::size_t& pos,
                                                  char stop, const char* what, bool numeric_rule) {
  const std::size_t start = pos;
  std::size_t ident_start = pos;
  while (true) {
    if (pos < text.size() && text[pos] != stop && text[pos] != '.') {
      if (!is_ident_char(text[pos])) {
        return Err("unexpected character " + char_text(text[pos]) + " while parsing " + what);
      }
      ++pos;
      continue;
    }
    // Reached at a dot, at `stop` or at the end. For "rc.1+5" with stop '+', the result is "rc.1"
    // and `pos` rests on the '+'. Empty parts fail, so "rc..1" and "rc." are refused.
    const std::string_view ident = text.substr(ident_start, pos - ident_start);
    if (ident.empty()) return Err("empty identifier segment in " + std::string(what));
    // Refuses "01" but allows "0" and "0a"; build metadata skips this rule, so "001" is valid
    // there.
    if (numeric_rule && ident.size() > 1 && ident[0] == '0' &&
        std::all_of(ident.begin(), ident.end(), is_digit)) {
      return Err("invalid leading zero in " + std::string(what));
    }
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      ident_start = pos;
      continue;
    }
    break;
  }
  return std::string(text.substr(start, pos - start));
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is added too. The parts are views into `s`,
  // which must outlive them.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = std::all_of(a.begin(), a.end(), is_digit);
  const bool bn = std::all_of(b.begin(), b.end(), is_digit);
  if (an && bn) {
    // Without leading zeros the longer number is the larger, so "9" sorts before "10" and numbers
    // too long for an integer still compare correctly.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // A numeric identifier ranks below one with letters: "1" before "rc".
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

}  // namespace

// Minor and patch may be left out, so "v1.2-rc.1" parses, and any number of leading "v" is
// dropped.
Result<Version, std::string> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (text.empty()) return Err(std::string("empty string, expected a semver version"));
  Version v;
  std::size_t pos = 0;
  VELMARI_ASSIGN_OR_RETURN(v.major, read_number(text, pos, "major version number"));
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    VELMARI_ASSIGN_OR_RETURN(v.minor, read_number(text, pos, "minor version number"));
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      VELMARI_ASSIGN_OR_RETURN(v.patch, read_number(text, pos, "patch version number"));
    }
  }
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    VELMARI_ASSIGN_OR_RETURN(v.pre, read_identifiers(text, pos, '+', "pre-release identifier", true));
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    // No visible character stops the build part. A NUL inside it would, and the check below then
    // refuses it.
    VELMARI_ASSIGN_OR_RETURN(v.build, read_identifiers(text, pos, '\0', "build metadata", false));
  }
  if (pos < text.size()) {
    return Err("unexpected character " + char_text(text[pos]) + " after the version");
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A release ranks above its own pre-releases: 1.0.0-rc.1 comes before 1.0.0. Build metadata
  // plays no part.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  const auto ai = split_dots(a.pre);
  const auto bi = split_dots(b.pre);
  for (std::size_t i = 0; i < ai.size() && i < bi.size(); ++i) {
    if (int c = compare_identifier(ai[i], bi[i]); c != 0) return c;
  }
  // When the shared parts are equal, fewer parts rank lower: "rc" before "rc.1".
  if (ai.size() == bi.size()) return 0;
  return ai.size() < bi.size() ? -1 : 1;
}

}  // namespace velmari::update
