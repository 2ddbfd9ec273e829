// The implementation choice of BLAKE2b-256: libb2's dispatching entry points against its
// portable ones, timed once on the same bytes.
#include "media/blake2b.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

// libb2's portable implementation, exported by its multi-implementation build beside the
// dispatching entry points (same state layout, same results), but not declared in blake2.h.
extern "C" {
int blake2b_init_ref(blake2b_state* S, size_t outlen);
int blake2b_update_ref(blake2b_state* S, const uint8_t* in, size_t inlen);
int blake2b_final_ref(blake2b_state* S, uint8_t* out, size_t outlen);
}

namespace velmari::media {
namespace {

struct Implementation {
  std::string_view name;
  int (*init)(blake2b_state*, size_t);
  int (*update)(blake2b_state*, const uint8_t*, size_t);
  int (*final)(blake2b_state*, uint8_t*, size_t);
};

constexpr Implementation kVector{"vector", blake2b_init, blake2b_update, blake2b_final};
constexpr Implementation kPortable{"portable", blake2b_init_ref, blake2b_update_ref,
                                   blake2b_final_ref};

// The best of three timings of hashing `size` bytes.
std::chrono::nanoseconds time_of(const Implementation& impl, const std::uint8_t* bytes,
                                 std::size_t size) {
  auto best = std::chrono::nanoseconds::max();
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    blake2b_state s;
    std::uint8_t digest[32];
    impl.init(&s, sizeof digest);
    impl.update(&s, bytes, size);
    impl.final(&s, digest, sizeof digest);
    best = std::min(best, std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now() - start));
  }
  return best;
}

const Implementation& chosen() {
  static const Implementation& impl = [] () -> const Implementation& {
    constexpr std::size_t kSample = 256 * 1024;
    std::unique_ptr<std::uint8_t[]> sample(new std::uint8_t[kSample]);
    for (std::size_t i = 0; i < kSample; ++i) sample[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return time_of(kPortable, sample.get(), kSample) < time_of(kVector, sample.get(), kSample)
               ? kPortable
               : kVector;
  }();
  return impl;
}

const Implementation& of(const void* impl) { return *static_cast<const Implementation*>(impl); }

}  // namespace

Blake2b256::Blake2b256(Kind kind)
    : impl_(kind == Kind::Vector     ? &kVector
            : kind == Kind::Portable ? &kPortable
                                     : &chosen()) {
  of(impl_).init(&state_, 32);
}

void Blake2b256::update(const void* data, std::size_t size) {
  of(impl_).update(&state_, static_cast<const std::uint8_t*>(data), size);
}

std::array<std::uint8_t, 32> Blake2b256::finish() {
  std::array<std::uint8_t, 32> digest{};
  of(impl_).final(&state_, digest.data(), digest.size());
  return digest;
}

std::string_view Blake2b256::implementation() { return chosen().name; }

}  // namespace velmari::media
