// The contract's JSON layer: the one reader every native subsystem parses JSON text through, and
// the one canonical writer for everything the shell stores, hashes or answers.
//
// Invariants of the canonical text (write_canonical):
// - compact, no white space between tokens;
// - object keys in ascending byte order at every level (nlohmann::json keeps objects in a
//   std::map, whose string order is byte order);
// - in strings only '"', '\\' and control characters below U+0020 are escaped (\b \f \n \r \t, else
//   \u00xx in lower case); everything else, '/' and non-ASCII included, is written as UTF-8;
// - integers as decimal digits; floating-point numbers in the shortest form that reads back to the
//   same double, always with a decimal point or exponent (60.0, 12.5, 1e20); a non-finite double
//   is written as null, so no writer can produce a text no reader accepts.
//
// The reader refuses numbers that do not fit a double (1e400) instead of turning them into
// infinity, refuses nesting deeper than 128 arrays or objects ("recursion limit exceeded"), and
// gives every failure with its line and column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velmari::contract {

using Json = nlohmann::json;

// A failure of parse_json. `message` is the reader's description; `line` and `column` (both from
// 1) say where it was met. to_string() gives "<message> at line <l> column <c>".
struct JsonError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::string to_string() const;
};

// Parses one JSON text (surrounding white space allowed, nothing else after the value). A key
// repeated in an object keeps its last value. Strings must be valid UTF-8. At most 128 levels of
// arrays and objects.
Result<Json, JsonError> parse_json(std::string_view text);

// As parse_json, but a member name given twice in one object is refused ("repeated member name",
// at the second one): for a document whose every member counts, such as a stored key, where
// keeping the last value would let a second member hide the first.
Result<Json, JsonError> parse_json_unique_names(std::string_view text);

// The canonical text of a value (see the invariants above).
std::string write_canonical(const Json& value);
void append_canonical(const Json& value, std::string& out);

// A double in the canonical writer's form ("60.0", "0.001", "1e-7", "1.5e300"); the caller
// makes sure it is finite.
std::string format_double(double value);

// A double as the reader's error texts show it: positional digits with at least one decimal
// place ("60.0", "18446744073709552000.0", "0.0000001").
std::string format_double_for_message(double value);

// Appends `text` as a JSON string literal in the canonical escaping.
void append_json_string(std::string_view text, std::string& out);

}  // namespace velmari::contract
