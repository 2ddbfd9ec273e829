// Known answers of the primitives, each also checked against an independent implementation:
// Argon2id (RFC 9106 and the stored keys' form) against the JavaScript one, XChaCha20-Poly1305
// with a fixed nonce, BLAKE2b-256 fingerprints against b2sum and the JavaScript one, the
// canonical base64 against libsodium's, and the wiped buffers.
#include "backup/crypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "backup/content.h"
#include "core/hex.h"
#include "backup/envelope.h"
#include "backup/tests/helpers.h"
#include "contract/json.h"

namespace velmari::backup {
namespace {

using testing::js_peer;
using testing::json;

std::string hex(std::string_view bytes) { return lower_hex(bytes); }

std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(Argon2id, Rfc9106VectorAndTheJavaScriptImplementation) {
  const std::string password(32, '\x01'), salt(16, '\x02'), secret(8, '\x03'), ad(12, '\x04');
  auto tag = argon2id(password, salt, KdfParams{32, 3, 4}, secret, ad, 32);
  ASSERT_TRUE(tag) << tag.error();
  const std::string expected = "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659";
  EXPECT_EQ(hex(tag->view()), expected);
  const json js = js_peer({{"op", "argon2id"}, {"password", hex(password)}, {"salt", hex(salt)},
                           {"secret", hex(secret)}, {"ad", hex(ad)}, {"t", 3}, {"m", 32},
                           {"p", 4}, {"dkLen", 32}});
  EXPECT_EQ(js.value("hex", ""), expected);

  // The form every stored key is made in: no secret, no associated data, a UTF-8 password.
  const std::string typed = "Grüße aus Köln!";
  auto key = system_key_derivation().derive(typed, std::string(16, '\x07'), KdfParams{8192, 2, 2});
  ASSERT_TRUE(key) << key.error();
  const json js_key = js_peer({{"op", "argon2id"}, {"password", hex(typed)},
                               {"salt", hex(std::string(16, '\x07'))}, {"t", 2}, {"m", 8192},
                               {"p", 2}, {"dkLen", 32}});
  EXPECT_EQ(js_key.value("hex", ""), hex(key->view()));
}

TEST(Argon2id, RefusalsOfParametersAndInputs) {
  struct Case {
    const char* label;
    KdfParams params;
    std::size_t salt_bytes;
    std::string prefix;  // of the failure text
  };
  const Case cases[] = {
      {"memory below 8", {7, 1, 1}, 16, "Parameter der Ableitung: "},
      {"memory below 8 per lane", {31, 1, 4}, 16, "Parameter der Ableitung: "},
      {"no pass", {64, 0, 1}, 16, "Parameter der Ableitung: "},
      {"no lane", {64, 1, 0}, 16, "Parameter der Ableitung: "},
      {"2^24 lanes", {1u << 28, 1, 1u << 24}, 16, "Parameter der Ableitung: "},
      {"salt of 7 bytes", {64, 1, 1}, 7, "salt is too short"},
      {"empty salt", {64, 1, 1}, 0, "salt is too short"},
  };
  for (const auto& c : cases) {
    auto key = system_key_derivation().derive("passwort", std::string(c.salt_bytes, 's'), c.params);
    ASSERT_FALSE(key) << c.label;
    EXPECT_EQ(key.error().rfind(c.prefix, 0), 0u) << c.label << ": " << key.error();
  }
}

TEST(XChaCha20Poly1305, DraftVectorAndAFixedNonceSealOpenedByJavaScript) {
  // The test vector of the XChaCha20-Poly1305 construction (draft-irtf-cfrg-xchacha, A.3.1).
  ASSERT_TRUE(ensure_sodium());
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const std::string ad = unhex("50515253c0c1c2c3c4c5c6c7");
  std::string key, nonce;
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(0x80 + i));
  for (int i = 0; i < 24; ++i) nonce.push_back(static_cast<char>(0x40 + i));
  std::string out(plaintext.size() + 16, '\0');
  unsigned long long n = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      reinterpret_cast<unsigned char*>(out.data()), &n,
      reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
      reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
      reinterpret_cast<const unsigned char*>(nonce.data()),
      reinterpret_cast<const unsigned char*>(key.data()));
  EXPECT_EQ(hex(out.substr(0, 16)), "bd6d179d3e83d43b9576579493c0e939");
  EXPECT_EQ(hex(out.substr(out.size() - 16)), "c0875924c1c7987947deafd8780acf49");

  // Our seal with a fixed nonce (bytes 0..23) and key: the same bytes on every run, and the
  // JavaScript implementation opens them.
  testing::FixedRandom fixed;
  const std::string key_b64 = base64_encode(key);
  StoredKey stored{testing::kAccount, base64_encode(std::string(16, 's')), KdfParams{8192, 1, 1},
                   Secret::copy_of(key_b64)};
  auto envelope = seal_envelope(Secret::copy_of("{\"a\":1}"), stored, testing::kAccount, fixed);
  ASSERT_TRUE(envelope) << envelope.error().message();
  EXPECT_EQ(*envelope,
            R"({"cipher":"xchacha20poly1305","ciphertext":")" +
                json::parse(*envelope)["ciphertext"].get<std::string>() +
                R"(","format":1.0,"kdf":{"algorithm":"argon2id","iterations":1,"memoryKib":8192,)"
                R"("parallelism":1,"salt":"c3Nzc3Nzc3Nzc3Nzc3Nzcw==","version":19.0},)"
                R"("nonce":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYX"})");
  auto again = seal_envelope(Secret::copy_of("{\"a\":1}"), stored, testing::kAccount, fixed);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *envelope);
  const json opened = js_peer({{"op", "open"}, {"envelope", *envelope},
                               {"accountId", testing::kAccount}, {"key", key_b64}});
  EXPECT_EQ(opened.value("plaintext", "<none>"), "{\"a\":1}") << opened.dump();
}

// The b2sum tool's digest of a text.
std::string b2sum(const std::string& text) {
  const std::string out = velmari::testing::run_with_input("b2sum -l 256", text).output;
  return out.substr(0, 64);
}

TEST(Fingerprint, Blake2bOfTheCanonicalTextAgainstB2sumAndJavaScript) {
  json content = testing::empty_content();
  content["drafts"] = json::array({json{{"odd", json::array({1.0, 12.5, 1e16, 1e-6, -0.5, 30})},
                                        {"text", "\"\\/\x7f\x01\b\t\n\f\r\xc3\xa4\u20ac"}}});
  content["postStats"] = json::array({json{{"day", "2024-01-01"},
                                           {"postId", "p"},
                                           {"stats", {{"clicks", nullptr},
                                                      {"comments", 1},
                                                      {"fetchedAt", "2024-01-01T00:00:00Z"},
                                                      {"reach", 2},
                                                      {"reactions", nullptr},
                                                      {"saves", nullptr},
                                                      {"shares", nullptr},
                                                      {"views", 3}}}}});
  auto checked = check_backup_content(content);
  ASSERT_TRUE(checked) << checked.error();
  json without = *checked;
  without.erase("exportedAt");
  const std::string text = contract::write_canonical(without);
  // The number and escape forms the fingerprint fixes.
  EXPECT_NE(text.find(R"([1.0,12.5,1e16,1e-6,-0.5,30])"), std::string::npos) << text;
  EXPECT_NE(text.find("\"\\\"\\\\/\x7f\\u0001\\b\\t\\n\\f\\r\xc3\xa4\xe2\x82\xac\""), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("format":1.0)"), std::string::npos);

  const std::string fingerprint = fingerprint_backup_content(*checked);
  EXPECT_EQ(fingerprint, b2sum(text));
  EXPECT_EQ(fingerprint, js_peer({{"op", "blake2b256"}, {"text", text}}).value("hex", ""));

  // exportedAt never counts; the order of two marks and a statistics number do.
  json later = *checked;
  later["exportedAt"] = "2030-01-01T00:00:00Z";
  EXPECT_EQ(fingerprint_backup_content(later), fingerprint);
  json changed = *checked;
  changed["postStats"][0]["stats"]["views"] = 4;
  EXPECT_NE(fingerprint_backup_content(changed), fingerprint);
  json marks = testing::empty_content();
  marks["deletedDrafts"] = json::array({{{"deletedAt", "2024-01-01T00:00:00Z"}, {"id", testing::kAccount}},
                                        {{"deletedAt", "2024-01-01T00:00:00Z"}, {"id", testing::kOtherAccount}}});
  json swapped = marks;
  std::swap(swapped["deletedDrafts"][0], swapped["deletedDrafts"][1]);
  EXPECT_NE(fingerprint_backup_content(*check_backup_content(marks)),
            fingerprint_backup_content(*check_backup_content(swapped)));
  // Always 64 lowercase digits, leading zeros included.
  for (int i = 0; i < 40; ++i) {
    json c = testing::empty_content();
    c["format"] = i;
    const std::string f = fingerprint_backup_content(c);
    ASSERT_EQ(f.size(), 64u);
    EXPECT_EQ(f.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(Base64, OnlyTheCanonicalPaddedFormDecodes) {
  struct Case {
    const char* text;
    bool decodes;
  };
  const Case cases[] = {{"", true},     {"QQ==", true},   {"QUI=", true},  {"QUJD", true},
                        {"QR==", false}, {"QUJ=", false}, {"QQ", false},   {"QQ=", false},
                        {"QU JD", false}, {"QUJD\n", false}, {"QU-D", false}, {"QUJDQQ==QQ==", false}};
  for (const auto& c : cases) EXPECT_EQ(bool(base64_decode(c.text)), c.decodes) << c.text;
  EXPECT_EQ(base64_encode("AB"), "QUI=");
}

// libsodium's encoder, the reference for ours.
std::string sodium_base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

TEST(Base64, EncodingIsLibsodiumsForEveryLengthAndEverySplit) {
  ASSERT_TRUE(ensure_sodium());
  // Every byte value, in lengths 0 to 70 (all three remainders), split at every place into the
  // two runs that append_base64 joins, after a prefix already in the output.
  std::string bytes;
  for (int i = 0; i < 70; ++i) bytes.push_back(static_cast<char>((i * 151 + 7) & 0xff));
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string_view all = std::string_view(bytes).substr(0, n);
    const std::string expected = sodium_base64(all);
    EXPECT_EQ(base64_encode(all), expected) << n;
    for (std::size_t cut = 0; cut <= n; ++cut) {
      std::string out = "prefix:";
      append_base64(all.substr(0, cut), all.substr(cut), out);
      ASSERT_EQ(out, "prefix:" + expected) << n << " cut at " << cut;
    }
  }
  // A long run holding every byte value, with a 16-byte second run as the envelope has its tag.
  std::string big(3 * 1024 * 1024 + 1, '\0');
  randombytes_buf(big.data(), big.size());
  std::string out;
  append_base64(std::string_view(big).substr(0, big.size() - 16),
                std::string_view(big).substr(big.size() - 16), out);
  EXPECT_EQ(out, sodium_base64(big));
  EXPECT_TRUE(base64_decode(out));
}

TEST(Base64, InPlaceEncodingOverTheBytesItEncodes) {
  // The bytes at the start of a buffer and a second run elsewhere, encoded into the same buffer
  // from `at` on, for every length remainder and the smallest offsets (where the text runs over
  // bytes still to be read).
  std::string bytes;
  for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<char>((i * 97 + 3) & 0xff));
  const std::string more = "\x01\xfe tag of sixteen";
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    for (std::size_t m : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{16}}) {
      const std::string_view extra = std::string_view(more).substr(0, m);
      std::string expected;
      append_base64(std::string_view(bytes).substr(0, n), extra, expected);
      ASSERT_EQ(expected.size(), base64_size(n + m));
      for (std::size_t at : {0, 1, 2, 3, 5, 20}) {
        std::string buffer = bytes.substr(0, n);
        buffer.resize(at + expected.size(), '#');
        base64_in_place(buffer.data(), n, extra, at);
        ASSERT_EQ(buffer.substr(at), expected) << n << " + " << m << " at " << at;
      }
    }
  }
}

TEST(SecretBuffers, MovesKeepTheBytesAndEmptyTheSource) {
  for (const std::size_t size : {std::size_t{3}, std::size_t{15}, std::size_t{16}, std::size_t{4096}}) {
    std::string text(size, 'k');
    text.front() = 'a';
    text.back() = 'z';
    const std::string expected = text;
    Secret first = Secret::adopt(text);
    EXPECT_TRUE(text.empty()) << size;
    Secret second(std::move(first));
    EXPECT_EQ(second.view(), expected) << size;
    EXPECT_TRUE(first.empty()) << size;
    Secret third = Secret::copy_of("older");
    third = std::move(second);
    EXPECT_EQ(third.view(), expected) << size;
    EXPECT_TRUE(second.empty()) << size;
    third.truncate(2);
    EXPECT_EQ(third.view(), expected.substr(0, 2)) << size;
    const std::string released = third.release_overwritten();
    EXPECT_EQ(released, expected.substr(0, 2)) << size;
    EXPECT_TRUE(third.empty()) << size;
  }
  // A text adopted as built by appending keeps its bytes and moves the same way.
  std::string text(5000, 't');
  text.reserve(1 << 20);
  Secret appended = Secret::adopt_text(text);
  Secret moved(std::move(appended));
  EXPECT_EQ(moved.view(), std::string(5000, 't'));
  EXPECT_TRUE(appended.empty());
  // Wiping zeroes the string's whole buffer and keeps its size.
  std::string bytes = "geheim und lang genug, um nicht im String selbst zu stehen";
  const char* buffer = bytes.data();
  const std::size_t capacity = bytes.capacity();
  bytes.resize(4);
  wipe(bytes);
  ASSERT_EQ(bytes.data(), buffer);
  EXPECT_EQ(bytes.size(), 4u);
  EXPECT_EQ(std::string_view(buffer, capacity), std::string(capacity, '\0'));
}

}  // namespace
}  // namespace velmari::backup
