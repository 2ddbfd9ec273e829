// BLAKE2b-256 over libb2, in whichever of libb2's implementations is fastest on this processor.
//
// libb2 picks a vector implementation by the processor's features; on some processors (virtual
// ones among them) its portable implementation is about twice as fast. The first hash in a
// process times both on the same bytes and keeps the faster one for the process. Both give the
// same digest; the choice changes speed only.
#pragma once

#include <array>
#include <blake2.h>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmari::media {

class Blake2b256 {
 public:
  enum class Kind { Fastest, Vector, Portable };
  // Kind::Fastest is the timed choice; the other two name one implementation (for tests).
  explicit Blake2b256(Kind kind = Kind::Fastest);
  void update(const void* data, std::size_t size);
  std::array<std::uint8_t, 32> finish();

  // The implementation in use: "vector" (libb2's own choice) or "portable".
  static std::string_view implementation();

 private:
  const void* impl_;
  blake2b_state state_;
};

}  // namespace velmari::media
