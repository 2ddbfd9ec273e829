// libFuzzer target: the backup envelope reader on any text, and sealing any bytes.
//  - Reading answers the parts or a failure text; parts are always within the ranges that keep
//    a derivation cheap, with a 24-byte nonce; a ciphertext shorter than its tag may read (it
//    fails like a wrong key), and opening the parts with a key that did not seal them gives
//    nothing. No key is ever derived here.
//  - Sealing the input as plaintext gives the canonical envelope text, which reads back and
//    opens to the same bytes; the JSON-string form is that text as a JSON string literal.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup/envelope.h"
#include "contract/json.h"

using namespace velmari;
using namespace velmari::backup;

namespace {

constexpr std::string_view kAccount = "0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d";

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

class CountingRandom : public RandomSource {
 public:
  Status<std::string> fill(unsigned char* out, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(next_++);
    return {};
  }

 private:
  unsigned next_ = 0;
};

StoredKey test_key() {
  std::string key_text = base64_encode(std::string(kKeyBytes, '\x2a'));
  return StoredKey{std::string(kAccount), "c2FsdHNhbHRzYWx0c2FsdA==", KdfParams{8192, 1, 1},
                   Secret::adopt(key_text)};
}

void check_reading(std::string_view text) {
  auto parts = read_backup_envelope(text);
  if (!parts) return;
  const KdfParams& p = parts->params;
  if (p.memory_kib < 8192 || p.memory_kib > 262144 || p.iterations < 1 || p.iterations > 10 ||
      p.parallelism < 1 || p.parallelism > 8) {
    fail("an envelope outside the derivation's ranges was read");
  }
  if (parts->nonce.size() != kNonceBytes) fail("a nonce of another length was read");
  if (open_backup_ciphertext(std::string(kKeyBytes, '\x2b'), *parts, kAccount)) {
    fail("a key that sealed nothing opened an envelope");
  }
}

void check_sealing(std::string_view bytes) {
  static const StoredKey key = test_key();
  CountingRandom random;
  auto sealed = seal_envelope(Secret::copy_of(bytes), key, kAccount, random);
  if (!sealed) fail("sealing failed");
  auto parsed = contract::parse_json(*sealed);
  if (!parsed || contract::write_canonical(*parsed) != *sealed) fail("the sealed text is not canonical");
  auto parts = read_backup_envelope(*sealed);
  if (!parts) fail("a sealed envelope does not read");
  auto decoded = decode_stored_key(key.key.view());
  if (!decoded) fail("the test key does not decode");
  auto plain = open_backup_ciphertext(decoded->view(), *parts, kAccount);
  if (!plain || plain->view() != bytes) fail("a sealed envelope does not open to its plaintext");
  if (open_backup_ciphertext(decoded->view(), *parts, "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d")) {
    fail("an envelope opened for another account");
  }

  CountingRandom same;
  auto as_string = seal_envelope_string(Secret::copy_of(bytes), key, kAccount, same, "[", "]");
  if (!as_string) fail("sealing as a string failed");
  std::string expected = "[";
  contract::append_json_string(*sealed, expected);
  expected += "]";
  if (*as_string != expected) fail("the sealed string is not the envelope text as a JSON string");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_reading(text);
  check_sealing(text);
  return 0;
}
