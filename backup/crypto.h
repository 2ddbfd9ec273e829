// The cryptographic primitives of the backup, behind two seams so that tests can count or fix
// them: the key derivation (Argon2id on libargon2) and the random source (getentropy). Also the
// canonical padded base64 of the envelope and the stored keys (decoded by libsodium).
//
// Both seams are safe for concurrent use without external synchronisation; the real ones keep no
// state. A derivation's memory is taken for that call only and released before it returns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backup/secret.h"
#include "core/result.h"

namespace velmari::backup {

// The Argon2id parameters of a key.
struct KdfParams {
  std::uint32_t memory_kib = 0;
  std::uint32_t iterations = 0;
  std::uint32_t parallelism = 0;
  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The parameters of every key made for a new password: 64 MiB, 3 passes, 4 lanes.
inline constexpr KdfParams kNewKeyParams{65536, 3, 4};
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;

class KeyDerivation {
 public:
  virtual ~KeyDerivation() = default;
  // The 32-byte key for the password bytes (as typed, UTF-8), the salt bytes and the parameters;
  // on failure "Parameter der Ableitung: {}" for refused parameters, or the implementation's own
  // text for refused inputs (a salt under 8 bytes). Changes nothing.
  virtual Result<Secret, std::string> derive(std::string_view password, std::string_view salt,
                                             const KdfParams& params) = 0;
};

// Argon2id version 19 without secret value or associated data.
class Argon2idDerivation : public KeyDerivation {
 public:
  Result<Secret, std::string> derive(std::string_view password, std::string_view salt,
                                     const KdfParams& params) override;
};
KeyDerivation& system_key_derivation();

// Argon2id version 19 with an optional secret value and associated data, `length` bytes of
// output: the general form, for the known answers of the derivation.
Result<Secret, std::string> argon2id(std::string_view password, std::string_view salt,
                                     const KdfParams& params, std::string_view secret,
                                     std::string_view associated, std::size_t length);

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` with `size` random bytes; on failure the source's description of the error.
  virtual Status<std::string> fill(unsigned char* out, std::size_t size) = 0;
};

// The operating system's cryptographic random source (getentropy).
class SystemRandom : public RandomSource {
 public:
  Status<std::string> fill(unsigned char* out, std::size_t size) override;
};
RandomSource& system_random();

// Initialises libsodium once per process (thread-safe); false when it cannot be used.
bool ensure_sodium();

// Standard padded base64 (RFC 4648, "+" and "/").
std::string base64_encode(std::string_view bytes);
// Appends the standard padded base64 of the bytes of `first` followed by those of `second` (one
// run of bytes) to `out`: base64_encode of the two joined, without joining them.
void append_base64(std::string_view first, std::string_view second, std::string& out);
// The length of the base64 text of `bytes` bytes.
inline constexpr std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }
// Writes the base64 text of the `size` bytes at the start of `buffer` followed by the bytes of
// `more` into the same buffer, from offset `at` on (base64_size(size + more.size()) characters;
// the buffer must hold them). It works from the end, so the text may cover the bytes it encodes.
void base64_in_place(char* buffer, std::size_t size, std::string_view more, std::size_t at);
// Decodes only canonical padded base64 (no white space, no missing padding, no stray bits in the
// last character); on failure a short description.
Result<std::string, std::string> base64_decode(std::string_view text);

// The number of Unicode scalar values of a UTF-8 text (the command arguments are valid UTF-8).
std::size_t count_chars(std::string_view utf8);

}  // namespace velmari::backup
