// The member checks the generated written-form checks (contract_written.h) are built from, and
// the test of a JSON text against the canonical writer, over values parsed by simdjson.
//
// Each check answers true only when the contract's reader of that member kind (reading.h)
// accepts the value and its writer gives the same JSON value back: a UUID in its 36-character
// lower-case form, a timestamp as Timestamp::to_string writes it, a floating-point member as a
// number with a decimal point or exponent, an enumeration as its text. Anything else answers
// false, and the caller reads the value through the nlohmann reader, which also gives the
// reason. The checks keep no state and are safe from any thread.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "contract/text.h"

namespace velmari::contract::written {

using Element = simdjson::dom::element;

bool string(Element v);
// The limits and pattern as in check_text.
bool text_value(std::string_view s, std::optional<std::uint64_t> min,
                std::optional<std::uint64_t> max, const Pattern* pattern);
bool text(Element v, std::optional<std::uint64_t> min, std::optional<std::uint64_t> max,
          const Pattern* pattern);
bool uuid(Element v);
bool timestamp(Element v);
bool date(Element v);
bool boolean(Element v);
bool f64(Element v);
bool f64_in(Element v, std::span<const double> allowed);
bool nonzero_u64(Element v);
bool u64(Element v);
bool i64(Element v);
bool nonzero_u32(Element v);
bool u32(Element v);
bool enumeration(Element v, std::span<const std::string_view> names);

// A key's position in a member list, or none.
std::optional<std::size_t> field(std::string_view key, std::span<const std::string_view> names);

// An array each of whose elements passes `each`; an empty one only when `empty_ok`.
template <class F>
bool list(Element v, bool empty_ok, F&& each) {
  simdjson::dom::array a;
  if (v.get_array().get(a) != simdjson::SUCCESS) return false;
  if (a.size() == 0) return empty_ok;
  for (Element e : a)
    if (!each(e)) return false;
  return true;
}

// Whether `text` is exactly what the canonical writer (write_canonical) writes for `v`: compact,
// keys in ascending byte order without repeats, the canonical escapes and number forms. `scratch`
// is working space.
bool is_canonical_text(Element v, std::string_view text, std::string& scratch);

// Appends the canonical writer's text for `v` (write_canonical of the same JSON value): keys in
// ascending byte order, the canonical escapes and number forms. For an object without repeated
// keys, as every value that passes a written-form check is.
void append_canonical(Element v, std::string& out);

}  // namespace velmari::contract::written
