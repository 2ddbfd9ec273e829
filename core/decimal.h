// Plain decimal numbers as headers and arguments carry them: digits only, an optional leading
// "+", no other sign, no space, fraction or exponent. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmari {

// The number, or none when the text is empty, holds anything else or passes 2^64 - 1.
inline std::optional<std::uint64_t> parse_plain_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace velmari
