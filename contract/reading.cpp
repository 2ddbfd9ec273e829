/*
 * Turns parsed JSON values into typed C++ values or a single failure text, and puts typed values
 * back into JSON objects. A reader checks the JSON kind first, then range, length, pattern or
 * membership, and returns at the first fault with a text from the message builders near the top.
 * The in_content flag travels through the readers down to describe_found, where it changes only
 * the wording of null. The unsigned readers share read_unsigned, read_text rests on check_text,
 * and read_enum on enum_from_text. The put functions work in the other direction, and
 * restore_empty_media compares a written value with its input to put back empty lists that went
 * missing.
 */
#include "contract/reading.h"

#include <cmath>
#include <limits>

namespace velmari::contract {
namespace {

// Escaping of a text quoted inside "string \"...\"" descriptions: quote, backslash and controls.
std::string debug_quoted(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    // The cast keeps bytes from 0x80 up positive where char is signed. Otherwise they would
    // compare below 0x20 and be escaped as controls, breaking UTF-8 text that should pass through
    // unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 16) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

// Picks the getter by stored kind, because an unsigned value above the int64 maximum would come
// out negative through the signed getter: 18446744073709551615 would show as -1.
std::string int_text(const Json& v) {
  return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                : std::to_string(v.get<std::int64_t>());
}

}  // namespace

std::string describe_found(const Json& v, bool in_content) {
  switch (v.type()) {
    case Json::value_t::null: return in_content ? "unit value" : "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + int_text(v) + "`";
    case Json::value_t::number_float: return "floating point `" + format_double_for_message(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Reached by the kinds that JSON text has no form for, binary and discarded.
    default: return "unit value";
  }
}

std::string expected_names(std::span<const std::string_view> names) {
  auto tick = [](std::string_view n) {
    std::string quoted;
    quoted.reserve(n.size() + 2);
    quoted += '`';
    quoted += n;
    quoted += '`';
    return quoted;
  };
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return tick(names[0]);
  if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

ReadError invalid_type(const Json& found, std::string_view expected, bool in_content) {
  return "invalid type: " + describe_found(found, in_content) + ", expected " + std::string(expected);
}
ReadError unknown_field(std::string_view key, std::span<const std::string_view> names) {
  return "unknown field `" + std::string(key) + "`, expected " + expected_names(names);
}
ReadError missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }
ReadError invalid_length(std::uint64_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}
ReadError too_many_elements(std::uint64_t n) { return invalid_length(n, "fewer elements in array"); }
ReadError unknown_variant(std::string_view value, std::span<const std::string_view> names) {
  return "unknown variant `" + std::string(value) + "`, expected " + expected_names(names);
}
ReadError invalid_integer(const Json& found, std::string_view expected) {
  // The in_content flag isn't needed here: the callers pass an integer, and the flag matters only
  // for null.
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}
ReadError several_keys() { return "invalid value: map, expected map with a single key"; }
ReadError not_in_list() { return "invalid value"; }
ReadError longer_than(std::uint64_t max) { return "longer than " + std::to_string(max) + " characters"; }
ReadError shorter_than(std::uint64_t min) { return "shorter than " + std::to_string(min) + " characters"; }
ReadError no_pattern_match(std::string_view pattern) {
  return "doesn't match pattern \"" + std::string(pattern) + "\"";
}

ReadResult<std::string> read_string(const Json& v, bool in_content) {
  if (!v.is_string()) return Err(invalid_type(v, "a string", in_content));
  return v.get<std::string>();
}

ReadResult<bool> read_bool(const Json& v, bool in_content) {
  if (!v.is_boolean()) return Err(invalid_type(v, "a boolean", in_content));
  return v.get<bool>();
}

ReadResult<double> read_f64(const Json& v, bool in_content) {
  if (!v.is_number()) return Err(invalid_type(v, "f64", in_content));
  // Integers are accepted and converted, so one beyond 2^53 may be rounded: 9007199254740993
  // becomes 9007199254740992.
  return v.get<double>();
}

ReadResult<double> read_f64_in(const Json& v, std::span<const double> allowed, bool in_content) {
  auto d = read_f64(v, in_content);
  // A value that is no number keeps its "invalid type" text; only a number missing from the list
  // gets "invalid value".
  if (!d) return d;
  for (double a : allowed)
    if (*d == a) return *d;
  return Err(not_in_list());
}

namespace {
// Reads an unsigned integer in [min, max]; `expected` names the kind in texts.
ReadResult<std::uint64_t> read_unsigned(const Json& v, std::uint64_t min, std::uint64_t max,
                                        std::string_view expected, bool in_content) {
  // Must be tested before is_number_integer, which is also true for unsigned values; in the signed
  // branch a number above the int64 maximum would turn negative and be refused.
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n < min || n > max) return Err(invalid_integer(v, expected));
    return n;
  }
  if (v.is_number_integer()) {
    std::int64_t n = v.get<std::int64_t>();
    // The sign is checked before the casts, since -1 cast to uint64 is 18446744073709551615 and
    // would pass the range of a u64. Non-negative numbers can arrive here too, when a Json was
    // built from a signed C++ integer.
    if (n < 0 || static_cast<std::uint64_t>(n) < min || static_cast<std::uint64_t>(n) > max)
      return Err(invalid_integer(v, expected));
    return static_cast<std::uint64_t>(n);
  }
  // Floating-point numbers end here even when whole, so 5.0 is a wrong type and not a value out of
  // range.
  return Err(invalid_type(v, expected, in_content));
}
}  // namespace

ReadResult<std::uint64_t> nonzero_u64_from_json(const Json& v, bool in_content) {
  return read_unsigned(v, 1, std::numeric_limits<std::uint64_t>::max(), "a nonzero u64", in_content);
}
ReadResult<std::uint64_t> read_u64(const Json& v, bool in_content) {
  return read_unsigned(v, 0, std::numeric_limits<std::uint64_t>::max(), "u64", in_content);
}
ReadResult<std::uint32_t> read_nonzero_u32(const Json& v, bool in_content) {
  auto r = read_unsigned(v, 1, std::numeric_limits<std::uint32_t>::max(), "a nonzero u32", in_content);
  if (!r) return Err(std::move(r).error());
  // The narrowing loses nothing, as read_unsigned has already held the value to the uint32
  // maximum.
  return static_cast<std::uint32_t>(*r);
}
ReadResult<std::uint32_t> read_u32(const Json& v, bool in_content) {
  auto r = read_unsigned(v, 0, std::numeric_limits<std::uint32_t>::max(), "u32", in_content);
  if (!r) return Err(std::move(r).error());
  return static_cast<std::uint32_t>(*r);
}
ReadResult<std::int64_t> read_i64(const Json& v, bool in_content) {
  // The second test is needed because is_number_integer also holds for unsigned values, which have
  // to pass the upper bound below first.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    // 9223372036854775807 is the last value let through; one more would become negative in the
    // cast.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Err(invalid_integer(v, "i64"));
    return static_cast<std::int64_t>(n);
  }
  return Err(invalid_type(v, "i64", in_content));
}

ReadResult<Uuid> read_uuid(const Json& v, bool in_content) {
  if (!v.is_string()) return Err(invalid_type(v, "a formatted UUID string", in_content));
  auto u = parse_uuid(v.get_ref<const std::string&>());
  // The parser's reason gets a prefix here, while read_timestamp and read_date hand on their
  // parser's result as it is.
  if (!u) return Err("UUID parsing failed: " + u.error());
  return *u;
}

ReadResult<Timestamp> read_timestamp(const Json& v, bool in_content) {
  if (!v.is_string())
    return Err(invalid_type(v, "an RFC 3339 formatted date and time string", in_content));
  return parse_timestamp(v.get_ref<const std::string&>());
}

ReadResult<Date> read_date(const Json& v, bool in_content) {
  if (!v.is_string()) return Err(invalid_type(v, "a formatted date string", in_content));
  return parse_date(v.get_ref<const std::string&>());
}

ReadResult<Unit> check_text(std::string_view text, std::optional<std::uint64_t> min,
                            std::optional<std::uint64_t> max, const Pattern* pattern) {
  // A code point takes one to four bytes of UTF-8, so the byte count alone settles most bounds.
  const std::uint64_t bytes = text.size();
  // Counting code points is skipped when bytes alone prove both limits. At most max bytes can't
  // hold more than max code points, and (bytes + 3) / 4 is the fewest code points that many bytes
  // can hold. With min 3, 9 bytes give 3 and need no count, while 8 bytes give 2 and are counted.
  // With max 10, six two-byte letters are 12 bytes, are counted as 6 and pass.
  if ((max && bytes > *max) || (min && (bytes + 3) / 4 < *min)) {
    std::uint64_t n = code_points(text);
    if (max && n > *max) return Err(longer_than(*max));
    if (min && n < *min) return Err(shorter_than(*min));
  }
  if (pattern != nullptr) {
    auto found = pattern->find(text);
    // Two layers are unwrapped: a search that failed passes on its own error, and only a search
    // that ran and found nothing gives the "doesn't match" text.
    if (!found) return Err(std::move(found).error());
    if (!*found) return Err(no_pattern_match(pattern->source()));
  }
  return Unit{};
}

ReadResult<std::string> read_text(const Json& v, std::optional<std::uint64_t> min,
                                  std::optional<std::uint64_t> max, const Pattern* pattern,
                                  bool in_content) {
  if (!v.is_string()) return Err(invalid_type(v, "a string", in_content));
  // Held by reference so that the string is copied only once the checks have passed.
  const auto& s = v.get_ref<const std::string&>();
  auto ok = check_text(s, min, max, pattern);
  if (!ok) return Err(std::move(ok).error());
  return s;
}

ReadResult<std::size_t> enum_from_text(std::string_view text, const Json* given,
                                       std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) {
      // The name is matched before its value is looked at, so an unknown name is reported as such
      // whatever value it carries. For a known name `a`, {"a": null} is accepted and {"a": 5}
      // gives "invalid type: integer `5`, expected unit".
      if (given != nullptr && !given->is_null()) return Err(invalid_type(*given, "unit"));
      return i;
    }
  }
  return Err(unknown_variant(text, names));
}

ReadResult<std::size_t> read_enum(const Json& v, std::span<const std::string_view> names,
                                  bool in_content) {
  if (v.is_string()) return enum_from_text(v.get_ref<const std::string&>(), nullptr, names);
  if (v.is_object()) {
    // Refuses the empty object as well as larger ones, which also guarantees that begin() below
    // points at a member.
    if (v.size() != 1) return Err(several_keys());
    auto it = v.begin();
    return enum_from_text(it.key(), &it.value(), names);
  }
  return Err(invalid_type(v, "string or map", in_content));
}

ReadResult<std::size_t> field_from_str(std::string_view key, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return i;
  return Err(unknown_field(key, names));
}

ReadResult<std::size_t> field_from_bytes(std::string_view key, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return i;
  // The match above uses the raw bytes; only the key quoted in the error is repaired, so the text
  // stays valid UTF-8.
  return Err(unknown_field(utf8_lossy(key), names));
}

std::string utf8_lossy(std::string_view s) {
  // Each maximal subpart of an ill-formed sequence becomes one U+FFFD (the Unicode Standard's
  // recommended practice): a lead byte whose second byte is out of its range
  // (an overlong form, a surrogate, a code point above U+10FFFF) is replaced alone, and the bytes
  // after it are judged afresh.
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    // Number of continuation bytes the lead byte calls for. It stays 0 for a byte that can't start
    // a sequence: a stray continuation byte, 0xC0, 0xC1, or 0xF5 and above.
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 2;
      // The narrowed second-byte ranges shut out overlong forms after E0 and F0, surrogates after
      // ED, and code points above U+10FFFF after F4.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    std::size_t k = 1;  // bytes of the sequence that are well-formed so far
    if (n != 0) {
      // Stops at the first unfit byte or at the end of the text, leaving k as the count of bytes
      // that did fit, the lead byte included.
      for (; k <= n && i + k < s.size(); ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
      }
    }
    // k passes n only when each continuation byte fitted, so a sequence cut off by the end of the
    // text falls to the replacement branch.
    if (n != 0 && k > n) {
      out.append(s.substr(i, n + 1));
      i += n + 1;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips just the fitting bytes, at least one, so the loop moves on and the offending byte is
      // read again as a possible start. E2 82 41 gives one U+FFFD and then "A"; ED A0 80 gives
      // three U+FFFD.
      i += k;
    }
  }
  return out;
}

void put_uuid_list_field(Json& object, std::string_view key, const std::vector<Uuid>& ids) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json list = Json::array();
  for (const auto& id : ids) list.push_back(id.to_string());
  object[std::string(key)] = std::move(list);
}
void put_uuid_field(Json& object, std::string_view key, const Uuid& id) {
  object[std::string(key)] = id.to_string();
}
void put_timestamp_field(Json& object, std::string_view key, const Timestamp& at) {
  object[std::string(key)] = at.to_string();
}
void put_bool_field(Json& object, std::string_view key, bool value) { object[std::string(key)] = value; }
void put_u64_field(Json& object, std::string_view key, std::uint64_t value) {
  // Stored in the unsigned kind, so values above the int64 maximum survive and int_text and
  // read_unsigned take their unsigned branches.
  object[std::string(key)] = value;
}
// A whole number such as 60 stays a floating-point Json and is not turned into an integer.
Json number_value(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }
void put_number_field(Json& object, std::string_view key, double value) {
  object[std::string(key)] = number_value(value);
}
void put_kind_tag(Json& object, std::string_view tag) { object["kind"] = std::string(tag); }

// Walks both trees together and takes `written` by value so that subtrees are moved through the
// recursion and not copied. Where the two sides differ in kind, or arrays differ in length,
// elements can't be paired and that subtree comes back unchanged.
Json restore_empty_media(Json written, const Json& input) {
  if (written.is_array() && input.is_array() && written.size() == input.size()) {
    for (std::size_t i = 0; i < written.size(); ++i)
      written[i] = restore_empty_media(std::move(written[i]), input[i]);
    return written;
  }
  if (written.is_object() && input.is_object()) {
    // Both maps hold their keys in the same order, so one walk along each pairs the members;
    // an inserted "media" goes in before `at`, which stays valid.
    auto& out = written.get_ref<Json::object_t&>();
    const auto& in = input.get_ref<const Json::object_t&>();
    const auto less = out.key_comp();
    auto at = out.begin();
    // Input members absent from `written` are not descended into: only an empty "media" array is
    // added, so an input member "x" holding one stays out if "x" itself was not written.
    for (const auto& [key, member] : in) {
      while (at != out.end() && less(at->first, key)) ++at;
      if (at != out.end() && at->first == key) {
        at->second = restore_empty_media(std::move(at->second), member);
        ++at;
      } else if (key == "media" && member.is_array() && member.empty()) {
        // With "id" and "text" written and "id", "media", "text" in the input, `at` stands on
        // "text" when "media" is reached; the new member lands before it, and "text" still pairs
        // on the next turn. If "media" had been written already, the branch above would have taken
        // it.
        out.emplace_hint(at, "media", Json::array());
      }
    }
    return written;
  }
  return written;
}

}  // namespace velmari::contract
