// Bytes as lower-case hexadecimal text, two digits a byte: digests, random keys and secrets as
// they are written and compared. Stateless.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmari {

inline std::string lower_hex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out(2 * size, '0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

inline std::string lower_hex(std::string_view bytes) { return lower_hex(bytes.data(), bytes.size()); }

}  // namespace velmari
