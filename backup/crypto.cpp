// Argon2id through libargon2's context interface, getentropy, libsodium's base64 decoder and a
// table-driven base64 encoder.
#include "backup/crypto.h"

#include <argon2.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace velmari::backup {

namespace {

// Refusals of the parameters get the prefix; refusals of the inputs are given alone.
bool is_parameter_error(int code) {
  switch (code) {
    case ARGON2_MEMORY_TOO_LITTLE:
    case ARGON2_MEMORY_TOO_MUCH:
    case ARGON2_TIME_TOO_SMALL:
    case ARGON2_TIME_TOO_LARGE:
    case ARGON2_LANES_TOO_FEW:
    case ARGON2_LANES_TOO_MANY:
    case ARGON2_THREADS_TOO_FEW:
    case ARGON2_THREADS_TOO_MANY:
    case ARGON2_OUTPUT_TOO_SHORT:
    case ARGON2_OUTPUT_TOO_LONG:
    case ARGON2_INCORRECT_PARAMETER:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<Secret, std::string> argon2id(std::string_view password, std::string_view salt,
                                     const KdfParams& params, std::string_view secret,
                                     std::string_view associated, std::size_t length) {
  // The checks Argon2 makes of its parameters, before any memory is taken.
  int refused = ARGON2_OK;
  if (params.memory_kib < ARGON2_MIN_MEMORY ||
      params.memory_kib < 8ull * params.parallelism) {
    refused = ARGON2_MEMORY_TOO_LITTLE;
  } else if (params.iterations < 1) {
    refused = ARGON2_TIME_TOO_SMALL;
  } else if (params.parallelism < 1) {
    refused = ARGON2_LANES_TOO_FEW;
  } else if (params.parallelism >= (1u << 24)) {
    refused = ARGON2_LANES_TOO_MANY;
  }
  if (refused != ARGON2_OK) {
    return Err(std::string("Parameter der Ableitung: ") + argon2_error_message(refused));
  }
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (password.size() > kMax) return Err(std::string(argon2_error_message(ARGON2_PWD_TOO_LONG)));
  if (salt.size() > kMax) return Err(std::string(argon2_error_message(ARGON2_SALT_TOO_LONG)));
  // The one input refusal the backup's texts name, in their words (libargon2 capitalises it).
  if (salt.size() < ARGON2_MIN_SALT_LENGTH) return Err(std::string("salt is too short"));

  Secret out(length);
  std::string pwd(password);  // argon2 may clear the password buffer; never the caller's
  std::string sec(secret);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<std::uint32_t>(length);
  ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
  ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
  ctx.salt = reinterpret_cast<std::uint8_t*>(const_cast<char*>(salt.data()));
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = sec.empty() ? nullptr : reinterpret_cast<std::uint8_t*>(sec.data());
  ctx.secretlen = static_cast<std::uint32_t>(sec.size());
  ctx.ad = associated.empty()
               ? nullptr
               : reinterpret_cast<std::uint8_t*>(const_cast<char*>(associated.data()));
  ctx.adlen = static_cast<std::uint32_t>(associated.size());
  ctx.t_cost = params.iterations;
  ctx.m_cost = params.memory_kib;
  ctx.lanes = params.parallelism;
  ctx.threads = params.parallelism;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&ctx, Argon2_id);
  wipe(pwd);
  wipe(sec);
  if (rc != ARGON2_OK) {
    if (is_parameter_error(rc)) {
      return Err(std::string("Parameter der Ableitung: ") + argon2_error_message(rc));
    }
    return Err(std::string(argon2_error_message(rc)));
  }
  return out;
}

Result<Secret, std::string> Argon2idDerivation::derive(std::string_view password,
                                                       std::string_view salt,
                                                       const KdfParams& params) {
  return argon2id(password, salt, params, {}, {}, kKeyBytes);
}

KeyDerivation& system_key_derivation() {
  static Argon2idDerivation derivation;
  return derivation;
}

Status<std::string> SystemRandom::fill(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const std::size_t n = size < 256 ? size : 256;  // getentropy's limit per call
    if (getentropy(out, n) != 0) return Err(std::string(std::strerror(errno)));
    out += n;
    size -= n;
  }
  return {};
}

RandomSource& system_random() {
  static SystemRandom random;
  return random;
}

bool ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so that a group of three bytes takes two lookups.
struct Base64Pairs {
  char pairs[4096][2];
  constexpr Base64Pairs() : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = kBase64Alphabet[i >> 6];
      pairs[i][1] = kBase64Alphabet[i & 63];
    }
  }
};
constexpr Base64Pairs kBase64Pairs;

inline char* encode_group(const unsigned char* p, char* o) {
  const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
  std::memcpy(o, kBase64Pairs.pairs[v >> 12], 2);
  std::memcpy(o + 2, kBase64Pairs.pairs[v & 4095], 2);
  return o + 4;
}

// The last group of one or two bytes (`held`; a byte past them is not read): their characters,
// then "=" padding to four.
inline void encode_last(const unsigned char* group, std::size_t held, char* o) {
  const std::uint32_t v = (std::uint32_t{group[0]} << 16) |
                          (held == 2 ? std::uint32_t{group[1]} << 8 : 0);
  o[0] = kBase64Alphabet[v >> 18];
  o[1] = kBase64Alphabet[(v >> 12) & 63];
  o[2] = held == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
  o[3] = '=';
}

}  // namespace

void append_base64(std::string_view first, std::string_view second, std::string& out) {
  const std::size_t total = first.size() + second.size();
  const std::size_t start = out.size();
  out.resize(start + base64_size(total));
  char* o = out.data() + start;
  const auto* a = reinterpret_cast<const unsigned char*>(first.data());
  const auto* b = reinterpret_cast<const unsigned char*>(second.data());
  const std::size_t whole_a = first.size() / 3 * 3;
  for (std::size_t i = 0; i < whole_a; i += 3) o = encode_group(a + i, o);
  // The group that spans both texts, then the rest of the second.
  unsigned char group[3] = {0, 0, 0};
  std::size_t held = 0;
  for (std::size_t i = whole_a; i < first.size(); ++i) group[held++] = a[i];
  std::size_t j = 0;
  while (held > 0 && held < 3 && j < second.size()) group[held++] = b[j++];
  if (held == 3) {
    o = encode_group(group, o);
    held = 0;
  }
  const std::size_t whole_b = j + (second.size() - j) / 3 * 3;
  for (; j < whole_b; j += 3) o = encode_group(b + j, o);
  for (; j < second.size(); ++j) group[held++] = b[j];
  if (held > 0) encode_last(group, held, o);
}

void base64_in_place(char* buffer, std::size_t size, std::string_view more, std::size_t at) {
  const std::size_t total = size + more.size();
  const std::size_t groups = (total + 2) / 3;
  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
  const auto* extra = reinterpret_cast<const unsigned char*>(more.data());
  auto byte = [&](std::size_t i) -> unsigned char { return i < size ? bytes[i] : extra[i - size]; };
  // Group k reads bytes 3k to 3k + 2 and writes characters at + 4k to at + 4k + 3. Going from
  // the last group to the first, the groups written before group k start at or after
  // at + 4k + 4, past the last byte it reads (3k + 2), so no byte is overwritten before it is
  // read; a group's own bytes are read before its characters are written.
  std::size_t k = groups;
  const std::size_t whole = size / 3;  // groups entirely in the buffer
  while (k > whole) {
    --k;
    const std::size_t i = 3 * k;
    const std::size_t held = total - i < 3 ? total - i : 3;
    const unsigned char none = 0;
    unsigned char group[3] = {byte(i), held > 1 ? byte(i + 1) : none, held > 2 ? byte(i + 2) : none};
    char* o = buffer + at + 4 * k;
    if (held == 3) {
      encode_group(group, o);
    } else {
      encode_last(group, held, o);
    }
  }
  while (k > 0) {
    --k;
    unsigned char group[3];
    std::memcpy(group, bytes + 3 * k, 3);
    encode_group(group, buffer + at + 4 * k);
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  append_base64(bytes, {}, out);
  return out;
}

Result<std::string, std::string> base64_decode(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    wipe(out);
    return Err(std::string("kein kanonisches Base64"));
  }
  out.resize(length);
  return out;
}

std::size_t count_chars(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace velmari::backup
