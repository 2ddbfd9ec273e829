// UUIDs as the contract holds them: 128-bit values read leniently from text and always written
// as 36 lower-case hyphenated characters.
//
// Accepted text forms: 36 characters hyphenated 8-4-4-4-12; 32 hexadecimal digits; the
// 36-character form in braces; "urn:uuid:" followed by the 36-character form. Digits of either
// case; any version and variant digits.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmari::contract {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
  std::string to_string() const;
};

// The value, or the reason it is no UUID: "invalid character: found `{}` at {}",
// "invalid length: found {}", "invalid group count: expected 5, found {}" or
// "invalid group length in group {}: expected {}, found {}". The reader's full failure text
// is "UUID parsing failed: " followed by the reason.
Result<Uuid, std::string> parse_uuid(std::string_view text);

}  // namespace velmari::contract
