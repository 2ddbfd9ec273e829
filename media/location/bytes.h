// Byte-level helpers of the location removal: bounds-checked-by-caller integer reads and a
// substring test. Every caller checks that the bytes it reads lie inside its span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace velmari::media::location::detail {

inline std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
inline std::uint64_t be64(const std::uint8_t* p) {
  return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}
inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

inline bool equals_at(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  return at <= bytes.size() && text.size() <= bytes.size() - at &&
         std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

inline bool contains(std::span<const std::uint8_t> bytes, std::string_view needle) {
  if (needle.empty() || bytes.size() < needle.size()) return needle.empty();
  return ::memmem(bytes.data(), bytes.size(), needle.data(), needle.size()) != nullptr;
}

// Position of the first occurrence of `needle` at or after `from`, or npos.
inline std::size_t find(std::span<const std::uint8_t> bytes, std::string_view needle,
                        std::size_t from) {
  if (from > bytes.size() || bytes.size() - from < needle.size()) return std::string_view::npos;
  const void* hit =
      ::memmem(bytes.data() + from, bytes.size() - from, needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
}

}  // namespace velmari::media::location::detail
