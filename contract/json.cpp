// Parsing through nlohmann with positions, and the canonical writer (see json.h).
#include "contract/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

namespace velmari::contract {
namespace {

// Every value the system reads is shallow; a deeper text is refused before any recursive code
// (the canonical writer, comparisons) can run out of stack on it.
constexpr std::size_t kMaxDepth = 128;

void line_and_column(std::string_view text, std::size_t offset, std::uint64_t& line,
                     std::uint64_t& column) {
  line = 1;
  column = 0;
  if (offset > text.size()) offset = text.size();
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  // Reached at offset 0 or when the last counted byte is a newline; columns are reported from 1.
  if (column == 0) column = 1;
}

// Position (byte offset) of the first number token outside strings whose value is not a finite
// double, or npos.
std::size_t find_overflowing_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // Skips a string whole so that digits inside it are not taken for a number. A backslash takes
    // the next byte along, so an escaped quote does not end the string. An unterminated string
    // pushes i past the end, which finishes the loop.
    if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += (text[i] == '\\') ? 2 : 1;
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = i;
      while (i < text.size() && (std::strchr("0123456789+-.eE", text[i]) != nullptr) && text[i] != '\0') ++i;
      // strtod needs a terminated string, hence the copy. It returns infinity for a token such as
      // 1e999, while a tiny one such as 1e-999 stays finite and is passed over.
      std::string token(text.substr(start, i - start));
      double v = std::strtod(token.c_str(), nullptr);
      if (!std::isfinite(v)) return start;
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

// Byte offset of the bracket that opens nesting level kMaxDepth + 1 (outside strings), or npos.
std::size_t find_too_deep(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') i += (text[i] == '\\') ? 2 : 1;
    } else if (c == '[' || c == '{') {
      // Uses the same limit as Builder, so this finds the bracket at which the parse stopped: 128
      // open levels pass and the 129th is reported.
      if (++depth > kMaxDepth) return i;
    } else if (c == ']' || c == '}') {
      // depth is unsigned, so a stray closing bracket must not take it below zero, where it would
      // wrap to a huge value.
      if (depth > 0) --depth;
    }
  }
  return std::string_view::npos;
}

// Byte offset of the `n`-th member name (from 1) outside strings, or npos.
std::size_t find_member_name(std::string_view text, std::size_t n) {
  // A string counts as a name only when a colon follows it, with optional whitespace between, so
  // string values do not use up n. For {"a":"b","a":1} and n = 2 the answer is 9, the quote that
  // opens the second "a".
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      ++i;
      continue;
    }
    const std::size_t start = i++;
    while (i < text.size() && text[i] != '"') i += (text[i] == '\\') ? 2 : 1;
    ++i;
    std::size_t after = i;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t' || text[after] == '\r' ||
                                   text[after] == '\n')) {
      ++after;
    }
    if (after < text.size() && text[after] == ':' && --n == 0) return start;
  }
  return std::string_view::npos;
}

// Refuses non-finite doubles and nesting deeper than kMaxDepth while building the DOM; the
// position is found afterwards.
class Builder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  // The base handlers are not virtual. sax_parse is a template over the handler type, so the
  // functions here run in their place only because parse passes a Builder pointer. The false tells
  // the base not to throw on errors.
  explicit Builder(Json& root) : Base(root, false) {}
  bool start_object(std::size_t n) {
    // Returning false ends the parse. The depth is raised first, so an object at level 129 is
    // refused before the base builds anything for it.
    if (++depth > kMaxDepth) return too_deep = true, false;
    return Base::start_object(n);
  }
  bool end_object() {
    // The sets are reused by depth, so this one must be emptied before depth drops; otherwise the
    // second object in [{"a":1},{"a":2}] would seem to repeat "a". The size test covers objects
    // without members, for which no set may exist yet.
    if (unique_names && names.size() >= depth) names[depth - 1].clear();
    --depth;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth > kMaxDepth) return too_deep = true, false;
    return Base::start_array(n);
  }
  bool end_array() {
    --depth;
    return Base::end_array();
  }
  std::size_t depth = 0;
  bool too_deep = false;
  // With `unique_names`, a member name given twice in one object ends the parse.
  bool key(std::string& name) {
    if (unique_names) {
      // Arrays count towards depth too, so the list can grow by more than one: in {"a":[{"b":1}]}
      // the names go to slots 0 and 2.
      if (names.size() < depth) names.resize(depth);
      if (!names[depth - 1].insert(name).second) {
        repeated = name;
        // The repeated name is counted as well, so keys is its own number in the text and
        // find_member_name can locate it.
        ++keys;
        return false;
      }
      ++keys;
    }
    return Base::key(name);
  }
  bool unique_names = false;
  std::vector<std::set<std::string>> names;  // the names of each open object, by depth
  std::size_t keys = 0;                      // the member names read so far
  std::optional<std::string> repeated;
  bool number_float(double value, const std::string& raw) {
    if (!std::isfinite(value)) {
      overflow = true;
      return false;
    }
    return Base::number_float(value, raw);
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    failed = true;
    byte = position;
    // The library reports such a number through this handler and not through number_float. failed
    // is set by now too, so parse has to look at overflow before it falls back to the library's
    // message.
    if (ex.id == 406) {  // a number that does not fit a double
      overflow = true;
      return false;
    }
    (void)last_token;
    std::string what = ex.what();
    // nlohmann's text: "[json.exception.parse_error.101] parse error at line 1, column 2: <why>"
    auto colon = what.find(": ");
    // Keeps only the reason after the first ": ", because JsonError adds its own line and column.
    message = colon == std::string::npos ? what : what.substr(colon + 2);
    return false;
  }
  bool overflow = false;
  bool failed = false;
  std::size_t byte = 0;
  std::string message;
};

// The longest 64-bit number, signed or not, takes 20 characters, so the buffers here and in
// append_i64 cannot be too small.
void append_u64(std::uint64_t v, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
void append_i64(std::int64_t v, std::string& out) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Shortest round-trip digits of a finite, non-zero |value| and the exponent k with
// |value| = digits × 10^k.
void shortest_digits(double value, std::string& digits, int& k) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  digits.clear();
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  // The exponent belongs to a number with one digit before the point, so it is lowered by the
  // digits after it. 1500.0 prints as 1.5e+03, which gives digits "15" and k = 3 - 2 + 1 = 2, and
  // 15 × 10^2 is 1500.
  k = exp10 - static_cast<int>(digits.size()) + 1;
}

}  // namespace

std::string JsonError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Runs the parse once and scans the text a second time only for a failure that Builder raised
// itself, since those callbacks carry no position. The flags for depth, repeated names and
// overflow are tested before the general message, so the more specific reason is reported.
Result<Json, JsonError> parse(std::string_view text, bool unique_names) {
  Json root;
  Builder builder(root);
  builder.unique_names = unique_names;
  bool ok = false;
  try {
    // The final true makes the parse strict: anything but whitespace after the value is an error.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return Err(JsonError{ex.what(), 1, 1});
  }
  if (ok) return root;
  JsonError err;
  if (builder.too_deep) {
    err.message = "recursion limit exceeded";
    std::size_t at = find_too_deep(text);
    line_and_column(text, at == std::string_view::npos ? text.size() : at + 1, err.line, err.column);
    return Err(std::move(err));
  }
  if (builder.repeated) {
    err.message = "repeated member name";
    std::size_t at = find_member_name(text, builder.keys);
    line_and_column(text, at == std::string_view::npos ? text.size() : at + 1, err.line, err.column);
    return Err(std::move(err));
  }
  if (builder.overflow) {
    err.message = "number out of range";
    std::size_t at = find_overflowing_number(text);
    line_and_column(text, at == std::string_view::npos ? text.size() : at + 1, err.line,
                    err.column);
    return Err(std::move(err));
  }
  err.message = builder.failed ? builder.message : "invalid JSON";
  // nlohmann counts the first character as 1, so byte needs no + 1 as the offsets above do. At the
  // end of the input it can be one past the size, which line_and_column cuts back.
  line_and_column(text, builder.byte, err.line, err.column);
  return Err(std::move(err));
}

}  // namespace

Result<Json, JsonError> parse_json(std::string_view text) { return parse(text, false); }

Result<Json, JsonError> parse_json_unique_names(std::string_view text) { return parse(text, true); }

std::string format_double(double value) {
  // shortest_digits needs a non-zero value, and only signbit tells -0.0 from 0.0, as the two
  // compare equal.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::string digits;
  int k = 0;
  shortest_digits(value, digits, k);
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  int length = static_cast<int>(digits.size());
  // kk is where the decimal point falls, counted from the first digit. 1500.0 has digits "15", k =
  // 2, kk = 4 and is filled up to "1500.0"; 0.00015 has k = -5, kk = -3 and gets three zeros after
  // "0."; 1e16 has kk = 17, over the limit of 16, and comes out as "1e16".
  int kk = length + k;
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

// Writes no exponent however large or small the value: 1e20 becomes a 1 with twenty zeros and
// ".0", where format_double gives "1e20". It also takes NaN and the infinities, which
// format_double must not be given.
std::string format_double_for_message(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::string digits;
  int k = 0;
  shortest_digits(value, digits, k);
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  int kk = static_cast<int>(digits.size()) + k;
  if (k >= 0) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  }
  return out;
}

void append_json_string(std::string_view text, std::string& out) {
  static const char* hex = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // Runs of characters that need no escape are copied whole; drafts are mostly such runs.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative and be taken for
    // control characters; as it is, they are copied unescaped.
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(text.data() + run, text.size() - run);
  out.push_back('"');
}

void append_canonical(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      append_i64(value.get<std::int64_t>(), out);
      return;
    case Json::value_t::number_unsigned:
      append_u64(value.get<std::uint64_t>(), out);
      return;
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // JSON has no form for NaN or infinity, and format_double relies on a finite value.
      // parse_json refuses such numbers, so this concerns values built in code.
      if (!std::isfinite(d)) {
        out += "null";
      } else {
        out += format_double(d);
      }
      return;
    }
    case Json::value_t::string:
      append_json_string(value.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_canonical(element, out);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(key, out);
        out.push_back(':');
        append_canonical(member, out);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string write_canonical(const Json& value) {
  std::string out;
  append_canonical(value, out);
  return out;
}

}  // namespace velmari::contract
