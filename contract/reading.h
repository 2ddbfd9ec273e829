// The reading rules shared by every native contract type: the failure texts, the readers of
// each member kind, and the helpers the generated types are built from.
//
// A reading failure is one text, the first fault met; it names no path or position. The texts
// are fixed by the contract (invalid type, unknown field, missing field, invalid length,
// invalid value, unknown variant, length and pattern limits, UUID and timestamp reasons) because
// callers show them and compare them.
//
// No reader keeps state and none changes its input; all are safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.h"
#include "contract/text.h"
#include "contract/timestamp.h"
#include "contract/uuid.h"
#include "core/result.h"

namespace velmari::contract {

// A reading failure's whole text.
using ReadError = std::string;
template <class T>
using ReadResult = Result<T, ReadError>;

// --- Failure texts ---------------------------------------------------------------------------

// How a value found shows in "invalid type" and "invalid value" texts: null, boolean `true`,
// integer `5`, floating point `1.0`, string "text", sequence, map. Inside a buffered union
// (`in_content`) null shows as "unit value".
std::string describe_found(const Json& value, bool in_content = false);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

ReadError invalid_type(const Json& found, std::string_view expected, bool in_content = false);
ReadError unknown_field(std::string_view key, std::span<const std::string_view> names);
ReadError missing_field(std::string_view name);
ReadError invalid_length(std::uint64_t n, std::string_view expected);
ReadError too_many_elements(std::uint64_t n);
ReadError unknown_variant(std::string_view value, std::span<const std::string_view> names);
ReadError invalid_integer(const Json& found, std::string_view expected);
ReadError several_keys();
ReadError not_in_list();
ReadError longer_than(std::uint64_t max);
ReadError shorter_than(std::uint64_t min);
ReadError no_pattern_match(std::string_view pattern);

// --- Member readers ----------------------------------------------------------------------------

ReadResult<std::string> read_string(const Json& v, bool in_content = false);
ReadResult<bool> read_bool(const Json& v, bool in_content = false);
ReadResult<double> read_f64(const Json& v, bool in_content = false);
// A double that must equal one of `allowed` exactly (5 and 5.0 both equal 5); else "invalid value".
ReadResult<double> read_f64_in(const Json& v, std::span<const double> allowed, bool in_content = false);

// The integer kinds. Positive integers ("a nonzero u64") take 1 to 18446744073709551615; a
// number with a fraction, decimal point or exponent is "invalid type", 0 or a negative
// "invalid value".
ReadResult<std::uint64_t> nonzero_u64_from_json(const Json& v, bool in_content = false);
ReadResult<std::uint64_t> read_u64(const Json& v, bool in_content = false);
ReadResult<std::int64_t> read_i64(const Json& v, bool in_content = false);
ReadResult<std::uint32_t> read_nonzero_u32(const Json& v, bool in_content = false);
ReadResult<std::uint32_t> read_u32(const Json& v, bool in_content = false);

ReadResult<Uuid> read_uuid(const Json& v, bool in_content = false);
ReadResult<Timestamp> read_timestamp(const Json& v, bool in_content = false);
ReadResult<Date> read_date(const Json& v, bool in_content = false);

// Checks of a text with limits, in the order maximum, minimum, pattern; lengths in code points.
// `max`/`min` of nullopt mean no limit; `pattern` may be null.
ReadResult<Unit> check_text(std::string_view text, std::optional<std::uint64_t> min,
                            std::optional<std::uint64_t> max, const Pattern* pattern);
ReadResult<std::string> read_text(const Json& v, std::optional<std::uint64_t> min,
                                  std::optional<std::uint64_t> max, const Pattern* pattern,
                                  bool in_content = false);

// An enumeration: the exact text of a value, or an object whose only key is that text and whose
// value is null. Gives the value's position in `names`.
ReadResult<std::size_t> read_enum(const Json& v, std::span<const std::string_view> names,
                                  bool in_content = false);
// The second half of read_enum: `text` is the string or the single key, `given` the key's value
// (none for the string form).
ReadResult<std::size_t> enum_from_text(std::string_view text, const Json* given,
                                       std::span<const std::string_view> names);

// A key matched against a member list in byte order; its position, or "unknown field".
ReadResult<std::size_t> field_from_str(std::string_view key, std::span<const std::string_view> names);
// As field_from_str for raw bytes: an unknown key shows with invalid UTF-8 replaced by U+FFFD.
ReadResult<std::size_t> field_from_bytes(std::string_view key, std::span<const std::string_view> names);
// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A JSON array read element by element; the first failing element ends the reading.
template <class F>
auto read_list(const Json& v, F&& read_element, bool in_content = false)
    -> ReadResult<std::vector<typename decltype(read_element(v))::value_type>> {
  using T = typename decltype(read_element(v))::value_type;
  if (!v.is_array()) return Err(invalid_type(v, "a sequence", in_content));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto r = read_element(element);
    if (!r) return Err(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

// null gives none; anything else is read by `read_value`.
template <class F>
auto read_nullable(const Json& v, F&& read_value)
    -> ReadResult<std::optional<typename decltype(read_value(v))::value_type>> {
  using T = typename decltype(read_value(v))::value_type;
  if (v.is_null()) return std::optional<T>();
  auto r = read_value(v);
  if (!r) return Err(std::move(r).error());
  return std::optional<T>(std::move(*r));
}

// --- Member writers ----------------------------------------------------------------------------
// Each adds one member to the object under construction, replacing a member of the same key.

void put_uuid_list_field(Json& object, std::string_view key, const std::vector<Uuid>& ids);
void put_uuid_field(Json& object, std::string_view key, const Uuid& id);
void put_timestamp_field(Json& object, std::string_view key, const Timestamp& at);
void put_bool_field(Json& object, std::string_view key, bool value);
void put_u64_field(Json& object, std::string_view key, std::uint64_t value);
// A double in floating-point form; null when it is not finite.
void put_number_field(Json& object, std::string_view key, double value);
// The fixed key "kind" with a union's tag value.
void put_kind_tag(Json& object, std::string_view tag);

// A double as the written JSON value (null when not finite).
Json number_value(double value);

// --- The conform step's last stage ------------------------------------------------------------

// `written` with the empty "media" lists of `input` put back: arrays of equal length element by
// element; objects member by member in byte order of the input's keys, adding "media": [] where
// the input held an empty "media" array and `written` has no such key. Never fails.
Json restore_empty_media(Json written, const Json& input);

}  // namespace velmari::contract
