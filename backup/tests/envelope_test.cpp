// The envelope: what reading refuses (and that no key is derived first), tampering, the two
// openings, and round trips with the JavaScript implementation in both directions.
#include "backup/envelope.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "backup/content.h"
#include "backup/tests/helpers.h"
#include "contract/json.h"

namespace velmari::backup {
namespace {

using testing::json;
using testing::kAccount;
using testing::kTestParams;

// Seals one small backup under a key really derived from a password, then alters the envelope's
// JSON and checks which error each way of opening reports. password_key supplies the key,
// sample_content the plaintext, seal joins them, and edited writes a changed copy, so the
// tampering cases differ from a good envelope in a single respect. Opening by password goes
// through a counting derivation, which separates a refusal at reading from a failure after a key
// was made. Sealing is also compared byte for byte with libsodium and exchanged with a JavaScript
// peer.
constexpr const char* kPassword = "richtig-langes-passwort";
// Kept in base64 because StoredKey and the envelope's kdf.salt both carry the encoded form; the
// derivation itself gets the 16 decoded bytes.
const std::string kSalt = base64_encode("0123456789abcdef");

// Derives from the raw salt but stores the encoded one, and encodes the derived bytes as well,
// since StoredKey holds its key as base64 text. The salt must be valid base64 and acceptable to
// the derivation: neither result is tested before it is used.
StoredKey password_key(const std::string& salt = kSalt, KdfParams params = kTestParams) {
  auto bytes = system_key_derivation().derive(kPassword, *base64_decode(salt), params);
  std::string text = base64_encode(bytes->view());
  return StoredKey{kAccount, salt, params, Secret::adopt(text)};
}

// Returns what check_backup_content hands back rather than the literal built here, so tests can
// compare it directly with the content that an opening returns.
json sample_content() {
  json c = testing::empty_content();
  c["drafts"] = json::array({testing::draft_record("6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70",
                                                   "2024-03-01T09:00:00Z")});
  return *check_backup_content(c);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed seal is
// therefore recorded and the caller goes on with an empty string. The nonce comes from the
// system's random source, so two calls with equal arguments give different envelopes.
std::string seal(const json& content, const StoredKey& key, const char* account = kAccount) {
  std::string text = contract::write_canonical(content);
  auto envelope = seal_envelope(Secret::adopt(text), key, account, system_random());
  EXPECT_TRUE(envelope) << envelope.error().message();
  return envelope ? *envelope : std::string();
}

// The envelope as JSON with one change made by `edit`.
std::string edited(const std::string& envelope, const std::function<void(json&)>& edit) {
  // Throws on text that is not JSON, so an empty result from a failed seal ends the test here.
  json e = json::parse(envelope);
  edit(e);
  // Canonical writing reproduces the sealed text when `edit` changes nothing, so a case differs
  // from the good envelope by its edit alone and not by member order or spacing.
  return contract::write_canonical(e);
}

TEST(EnvelopeReading, RefusalsComeBeforeAnyDerivation) {
  const std::string good = seal(sample_content(), password_key());
  struct Case {
    const char* label;
    std::function<void(json&)> edit;
    std::string text;  // inner text of "Sicherung unlesbar: {}", or its start when it ends in "*"
  };
  // The numeric cases sit one step outside the accepted ranges or outside the number type. For
  // example, 8191 and 262145 frame 8192 to 262144 and get the range message, while -1 and
  // 4294967296 (2^32) do not fit an unsigned 32-bit number and get "Zahl fehlt". Zero is told
  // apart too: for memoryKib it is a range error, for iterations and parallelism an invalid value.
  const Case cases[] = {
      {"memoryKib 8191", [](json& e) { e["kdf"]["memoryKib"] = 8191; },
       "Parameter der Ableitung außerhalb des Vertrags"},
      {"memoryKib 262145", [](json& e) { e["kdf"]["memoryKib"] = 262145; },
       "Parameter der Ableitung außerhalb des Vertrags"},
      {"memoryKib 0", [](json& e) { e["kdf"]["memoryKib"] = 0; },
       "Parameter der Ableitung außerhalb des Vertrags"},
      {"memoryKib -1", [](json& e) { e["kdf"]["memoryKib"] = -1; }, "Zahl fehlt"},
      {"memoryKib 8192.5", [](json& e) { e["kdf"]["memoryKib"] = 8192.5; }, "invalid type*"},
      {"iterations 11", [](json& e) { e["kdf"]["iterations"] = 11; },
       "Parameter der Ableitung außerhalb des Vertrags"},
      {"iterations 0", [](json& e) { e["kdf"]["iterations"] = 0; }, "invalid value*"},
      {"iterations 4294967296", [](json& e) { e["kdf"]["iterations"] = 4294967296LL; }, "Zahl fehlt"},
      {"parallelism 4294967296", [](json& e) { e["kdf"]["parallelism"] = 4294967296LL; },
       "Zahl fehlt"},
      {"memoryKib 4294967296", [](json& e) { e["kdf"]["memoryKib"] = 4294967296LL; }, "Zahl fehlt"},
      {"parallelism 9", [](json& e) { e["kdf"]["parallelism"] = 9; },
       "Parameter der Ableitung außerhalb des Vertrags"},
      {"parallelism 0", [](json& e) { e["kdf"]["parallelism"] = 0; }, "invalid value*"},
      {"23-byte nonce", [](json& e) { e["nonce"] = base64_encode(std::string(23, 'n')); },
       "Nonce hat nicht 24 Bytes"},
      {"25-byte nonce", [](json& e) { e["nonce"] = base64_encode(std::string(25, 'n')); },
       "Nonce hat nicht 24 Bytes"},
      {"an extra member", [](json& e) { e["extra"] = 1; }, "unknown field*"},
      {"an extra kdf member", [](json& e) { e["kdf"]["extra"] = 1; }, "unknown field*"},
      {"no nonce", [](json& e) { e.erase("nonce"); }, "missing field*"},
      {"non-canonical ciphertext",
       [](json& e) {
         std::string c = e["ciphertext"];
         // Swapping the last four characters keeps the length a multiple of four, so only the
         // canonical rule is broken. "QR==" encodes one byte, and R is 17 (010001): its low four
         // bits are left over and must be zero, which makes "QQ==" the canonical spelling of that
         // byte.
         e["ciphertext"] = c.substr(0, c.size() - 4) + "QR==";
       },
       "kein kanonisches Base64"},
      {"non-canonical salt", [](json& e) { e["kdf"]["salt"] = "QR=="; }, "kein kanonisches Base64"},
      {"unpadded nonce", [](json& e) { e["nonce"] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRY"; },
       "doesn't match pattern*"},
      {"format 2", [](json& e) { e["format"] = 2; }, "Format der Sicherung unbekannt"},
      {"version 20", [](json& e) { e["kdf"]["version"] = 20; }, "Format der Sicherung unbekannt"},
      {"another cipher", [](json& e) { e["cipher"] = "aes256gcm"; }, "Format der Sicherung unbekannt"},
      {"another algorithm", [](json& e) { e["kdf"]["algorithm"] = "argon2i"; },
       "Format der Sicherung unbekannt"},
  };
  for (const auto& c : cases) {
    // A new counter per case, so the zero expected below speaks for this envelope alone.
    testing::CountingDerivation kdf;
    const std::string envelope = edited(good, c.edit);
    auto opened = open_with_password(envelope, kPassword, kAccount, kdf);
    // ASSERT rather than EXPECT, because the following lines read error(), which exists only on a
    // refusal.
    ASSERT_FALSE(opened) << c.label;
    EXPECT_EQ(opened.error().code(), "invalid") << c.label;
    const std::string prefix = "Sicherung unlesbar: ";
    const std::string want = c.text.back() == '*' ? c.text.substr(0, c.text.size() - 1) : c.text;
    // rfind with position 0 can match only at the start, which makes this a "starts with" test. It
    // holds for both kinds of expected text; the exact comparison is added for those without "*".
    EXPECT_EQ(opened.error().message().rfind(prefix + want, 0), 0u)
        << c.label << ": " << opened.error().message();
    if (c.text.back() != '*') {
      EXPECT_EQ(opened.error().message(), prefix + want) << c.label;
    }
    EXPECT_EQ(kdf.runs, 0) << c.label;
  }
  // The bounds themselves are accepted.
  for (auto [m, i, p] : {std::tuple{8192, 1, 1}, std::tuple{262144, 10, 8}}) {
    auto parts = read_backup_envelope(edited(good, [&](json& e) {
      e["kdf"]["memoryKib"] = m;
      e["kdf"]["iterations"] = i;
      e["kdf"]["parallelism"] = p;
    }));
    EXPECT_TRUE(parts) << m << " " << parts.error();
  }
  // Text after the JSON value is refused, while white space around it is accepted.
  EXPECT_FALSE(read_backup_envelope(good + " x"));
  EXPECT_TRUE(read_backup_envelope(" " + good + "\n"));

  // A salt under 8 bytes reads; its derivation refuses it.
  testing::CountingDerivation kdf;
  // Seven bytes are one short of Argon2's minimum salt. The error arises in the derivation, yet it
  // reaches the caller behind the same "Sicherung unlesbar: " prefix as a reading error.
  auto short_salt = open_with_password(
      edited(good, [](json& e) { e["kdf"]["salt"] = base64_encode("1234567"); }), kPassword,
      kAccount, kdf);
  ASSERT_FALSE(short_salt);
  EXPECT_EQ(short_salt.error().message(), "Sicherung unlesbar: salt is too short");
}

TEST(EnvelopeOpening, TamperingNeverGivesContent) {
  const StoredKey key = password_key();
  const std::string good = seal(sample_content(), key);
  // Changes one bit and encodes again, so the text stays canonical base64 and passes reading. The
  // modulo keeps `at` in range for short values; the decoded value must not be empty.
  auto flip = [](std::string b64, std::size_t at) {
    std::string bytes = *base64_decode(b64);
    bytes[at % bytes.size()] ^= 1;
    return base64_encode(bytes);
  };
  struct Case {
    const char* label;
    std::function<void(json&)> edit;
    const char* account = kAccount;
  };
  // All of these edits leave an envelope that still reads: 8200, 2 and 2 lie within the accepted
  // ranges. The salt and the parameters enter both the derivation and the associated data, so
  // changing them spoils the opening twice over. The account enters the associated data, so that
  // case leaves the JSON alone and opens under another id.
  const Case cases[] = {
      {"ciphertext", [&](json& e) { e["ciphertext"] = flip(e["ciphertext"], 3); }},
      {"tag", [&](json& e) {
         std::string c = *base64_decode(e["ciphertext"].get<std::string>());
         // The tag follows the encrypted bytes, so the last byte belongs to it, whereas byte 3 in
         // the case above lies in the encrypted content.
         c.back() ^= 0x80;
         e["ciphertext"] = base64_encode(c);
       }},
      {"nonce", [&](json& e) { e["nonce"] = flip(e["nonce"], 5); }},
      {"salt", [&](json& e) { e["kdf"]["salt"] = flip(e["kdf"]["salt"], 0); }},
      {"memoryKib", [](json& e) { e["kdf"]["memoryKib"] = 8200; }},
      {"iterations", [](json& e) { e["kdf"]["iterations"] = 2; }},
      {"parallelism", [](json& e) { e["kdf"]["parallelism"] = 2; }},
      {"accountId", [](json&) {}, testing::kOtherAccount},
      // Shorter than the tag: the envelope reads, and no key opens it.
      {"empty ciphertext", [](json& e) { e["ciphertext"] = ""; }},
      {"ciphertext of 15 bytes",
       [](json& e) { e["ciphertext"] = base64_encode(std::string(15, 'c')); }},
  };
  for (const auto& c : cases) {
    const std::string envelope = edited(good, c.edit);
    testing::CountingDerivation kdf;
    auto by_password = open_with_password(envelope, kPassword, c.account, kdf);
    ASSERT_FALSE(by_password) << c.label;
    // The password is right in these cases, but a changed envelope and a wrong password both end
    // in a failed opening, so this path reports them alike.
    EXPECT_EQ(by_password.error().code(), "wrong_password") << c.label;
    auto by_key = open_with_stored_key(envelope, key, c.account);
    ASSERT_FALSE(by_key) << c.label;
    // A key whose salt or parameters differ cannot try; otherwise the tag check fails.
    const bool other_kdf = std::string(c.label) == "salt" || std::string(c.label) == "memoryKib" ||
                           std::string(c.label) == "iterations" ||
                           std::string(c.label) == "parallelism";
    EXPECT_EQ(by_key.error().code(), other_kdf ? "password_needed" : "invalid") << c.label;
    if (!other_kdf) {
      EXPECT_EQ(by_key.error().message(), "Sicherung unlesbar: Prüfwert passt nicht") << c.label;
    }
  }
  testing::CountingDerivation kdf;
  auto wrong = open_with_password(good, "falsches-passwort", kAccount, kdf);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "Passwort passt nicht zur Sicherung");
}

TEST(EnvelopeOpening, SealedContentComesBackWithTheDerivedKey) {
  const StoredKey key = password_key();
  const json content = sample_content();
  const std::string envelope = seal(content, key);
  EXPECT_NE(seal(content, key), envelope);  // a new nonce every time
  testing::CountingDerivation kdf;
  auto opened = open_with_password(envelope, kPassword, kAccount, kdf);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->content, content);
  // The opening hands back the key with its salt and parameters, which is what a later opening
  // without the password needs.
  EXPECT_EQ(opened->key.key.view(), key.key.view());
  EXPECT_EQ(opened->key.salt, kSalt);
  EXPECT_EQ(opened->key.params, kTestParams);
  auto with_key = open_with_stored_key(envelope, key, kAccount);
  ASSERT_TRUE(with_key) << with_key.error().message();
  EXPECT_EQ(*with_key, content);

  // Content that is no backup content is unreadable, not a wrong password.
  std::string not_content = "[1,2]";
  // Sealing does not look at the plaintext, so this succeeds; the check of the content happens on
  // opening.
  auto sealed = seal_envelope(Secret::adopt(not_content), key, kAccount, system_random());
  ASSERT_TRUE(sealed);
  auto refused = open_with_stored_key(*sealed, key, kAccount);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "invalid");
  // A stored salt that is no base64 makes the sealed envelope unreadable.
  StoredKey bad{kAccount, "kein base64", kTestParams, Secret::copy_of(key.key.view())};
  auto unsealable = seal_envelope(Secret::copy_of("{}"), bad, kAccount, system_random());
  ASSERT_FALSE(unsealable);
  EXPECT_EQ(unsealable.error().code(), "invalid");
  // A random source that fails.
  testing::FixedRandom failing;
  failing.failure = "keine Entropie";
  auto no_nonce = seal_envelope(Secret::copy_of("{}"), key, kAccount, failing);
  ASSERT_FALSE(no_nonce);
  EXPECT_EQ(no_nonce.error().message(), "Sicherung unlesbar: keine Entropie");
}

TEST(EnvelopeSealing, TheAnswersStringIsTheEnvelopeTextsAndTheCiphertextLibsodiums) {
  ASSERT_TRUE(ensure_sodium());
  const StoredKey key = password_key();
  // libsodium is called directly below and needs the raw key, not the base64 form that StoredKey
  // holds.
  const std::string key_bytes = *base64_decode(key.key.view());
  const std::string ad = backup_associated_data(kAccount, key.params, key.salt);
  // Plaintexts of every length remainder, the empty one and one long enough for a heap buffer,
  // each in a buffer of its own size and in one with room for the answer.
  for (const std::size_t size : {0, 1, 2, 3, 4, 5, 17, 4099}) {
    std::string plaintext;
    for (std::size_t i = 0; i < size; ++i) plaintext.push_back(static_cast<char>('a' + i % 26));
    // Its bytes are the same on every call, so the separate seals below share a nonce and their
    // texts can be compared.
    testing::FixedRandom fixed;
    auto text = seal_envelope(Secret::copy_of(plaintext), key, kAccount, fixed);
    ASSERT_TRUE(text) << text.error().message();
    // Builds the answer the slow way: the finished envelope text, escaped as a JSON string,
    // between the same prefix and suffix that seal_envelope_string receives.
    std::string expected = "{\"envelope\":";
    contract::append_json_string(*text, expected);
    expected += ",\"x\":1}";
    for (const bool room : {false, true}) {
      std::string buffer = plaintext;
      if (room) buffer.reserve(sealed_string_room(size));
      auto answer = seal_envelope_string(Secret::adopt(buffer), key, kAccount, fixed,
                                         "{\"envelope\":", ",\"x\":1}");
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(*answer, expected) << size << (room ? " with room" : "");
      if (room) EXPECT_LE(answer->size(), sealed_string_room(size) + 9) << size;
    }

    // The ciphertext and tag are those of libsodium's combined encryption with the same nonce.
    std::string nonce(kNonceBytes, '\0');
    // Rebuilds the nonce that FixedRandom delivers; the two must stay in step, or the reference
    // encryption differs.
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<char>(i);
    std::string reference(size + kTagBytes, '\0');
    // The output length pointer may be null because the length is known to be the plaintext plus
    // the tag, and this cipher does not use the secret nonce argument.
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(reference.data()), nullptr,
        reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
        reinterpret_cast<const unsigned char*>(ad.data()), ad.size(), nullptr,
        reinterpret_cast<const unsigned char*>(nonce.data()),
        reinterpret_cast<const unsigned char*>(key_bytes.data()));
    const json envelope = json::parse(*text);
    EXPECT_EQ(envelope["ciphertext"], base64_encode(reference)) << size;
    EXPECT_EQ(contract::write_canonical(envelope), *text) << size;
  }
  // A seal that fails gives its failure.
  StoredKey bad{kAccount, "kein base64", kTestParams, Secret::copy_of(key.key.view())};
  testing::FixedRandom fixed;
  // The unusable salt must surface as an error and not as an answer holding only the prefix and
  // suffix.
  auto refused = seal_envelope_string(Secret::copy_of("{}"), bad, kAccount, fixed, "{", "}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "invalid");
}

TEST(EnvelopeAcrossImplementations, NativeSealsJavaScriptOpensAndTheOtherWayRound) {
  const StoredKey key = password_key();
  const json content = sample_content();
  const std::string envelope = seal(content, key);
  const json js_open = testing::js_peer(
      {{"op", "open"}, {"envelope", envelope}, {"accountId", kAccount}, {"password", kPassword}});
  // The default turns a reply without plaintext into a failed comparison that prints the whole
  // reply.
  EXPECT_EQ(js_open.value("plaintext", "<none>"), contract::write_canonical(content))
      << js_open.dump();

  // The peer gets the same password, salt and parameters as password_key, so both sides must
  // arrive at the same key, which is compared below.
  const json js_sealed = testing::js_peer({{"op", "seal"},
                                           {"plaintext", contract::write_canonical(content)},
                                           {"accountId", kAccount},
                                           {"password", kPassword},
                                           {"salt", kSalt},
                                           {"t", kTestParams.iterations},
                                           {"m", kTestParams.memory_kib},
                                           {"p", kTestParams.parallelism}});
  const std::string js_envelope = js_sealed.value("envelope", "");
  testing::CountingDerivation kdf;
  auto by_password = open_with_password(js_envelope, kPassword, kAccount, kdf);
  ASSERT_TRUE(by_password) << by_password.error().message() << " " << js_envelope;
  EXPECT_EQ(by_password->content, content);
  EXPECT_EQ(by_password->key.key.view(), js_sealed.value("key", ""));
  // Succeeds only if the peer's envelope names the salt and parameters of the stored key;
  // otherwise the answer would be "password_needed".
  auto by_key = open_with_stored_key(js_envelope, key, kAccount);
  ASSERT_TRUE(by_key) << by_key.error().message();
  EXPECT_EQ(*by_key, content);
}

}  // namespace
}  // namespace velmari::backup
