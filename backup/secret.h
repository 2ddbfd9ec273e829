// Buffers for passwords and key material: their bytes are overwritten with zeros before the
// memory is released, on every path (destruction, move, reassignment).
//
// A Secret never shows its bytes in a message or a log line; it is not copyable, so a copy is
// always explicit (`Secret::copy_of`) and wiped in its turn.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmari::backup {

// Overwrites the string's bytes (its whole capacity) with zeros; the size stays.
void wipe(std::string& bytes);

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::size_t size) : bytes_(size, '\0') {}
  // Takes over `bytes`; the caller's string is wiped and left empty.
  static Secret adopt(std::string& bytes);
  // The same for a text built only by appending, whose bytes past its size were never written:
  // on release only its bytes are wiped, not the room reserved after them.
  static Secret adopt_text(std::string& bytes);
  static Secret copy_of(std::string_view bytes);

  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret();

  std::string_view view() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes_.data()); }
  // Shrinks to `size` bytes; the bytes dropped are wiped first.
  void truncate(std::size_t size);
  // Gives up the buffer without wiping it, leaving this empty: only for bytes that were already
  // overwritten where they lay (a plaintext encrypted in place), so that nothing secret is in it.
  std::string release_overwritten();

 private:
  void wipe_own();

  std::string bytes_;
  bool whole_capacity_ = true;  // false: nothing was ever written past the size
};

}  // namespace velmari::backup
