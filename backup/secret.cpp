// Wiped buffers over libsodium's sodium_memzero, which the compiler may not remove.
#include "backup/secret.h"

#include <sodium.h>

#include <utility>

namespace velmari::backup {

void wipe(std::string& bytes) {
  const std::size_t size = bytes.size();
  bytes.resize(bytes.capacity());  // within the capacity: no new buffer
  if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  bytes.resize(size);
}

Secret Secret::adopt(std::string& bytes) {
  Secret s;
  // A moved string hands over its buffer; what stays behind (a short text kept in the string
  // itself) is wiped.
  s.bytes_ = std::move(bytes);
  wipe(bytes);
  bytes.clear();
  return s;
}

Secret Secret::adopt_text(std::string& bytes) {
  Secret s = adopt(bytes);
  s.whole_capacity_ = false;
  return s;
}

void Secret::wipe_own() {
  if (whole_capacity_) {
    wipe(bytes_);
  } else if (!bytes_.empty()) {
    sodium_memzero(bytes_.data(), bytes_.size());
  }
}

Secret Secret::copy_of(std::string_view bytes) {
  Secret s;
  s.bytes_.assign(bytes);
  return s;
}

// A moved string hands over its buffer, but a short text kept in the string itself is copied and
// stays behind in the source: the source is wiped after the move.
Secret::Secret(Secret&& other) noexcept
    : bytes_(std::move(other.bytes_)), whole_capacity_(other.whole_capacity_) {
  wipe(other.bytes_);
  other.bytes_.clear();
  other.whole_capacity_ = true;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    wipe_own();
    bytes_ = std::move(other.bytes_);  // the source may get this (wiped) buffer in exchange
    whole_capacity_ = other.whole_capacity_;
    wipe(other.bytes_);
    other.bytes_.clear();
    other.whole_capacity_ = true;
  }
  return *this;
}

Secret::~Secret() { wipe_own(); }

void Secret::truncate(std::size_t size) {
  if (size >= bytes_.size()) return;
  sodium_memzero(bytes_.data() + size, bytes_.size() - size);
  bytes_.resize(size);
}

std::string Secret::release_overwritten() {
  std::string out = std::move(bytes_);
  wipe(bytes_);  // a short text copied out of the string itself stays behind there
  bytes_.clear();
  whole_capacity_ = true;
  return out;
}

}  // namespace velmari::backup
