// The signature verifier over fixtures signed at this test's start by Debian's minisign.
// Case tables leave trailing members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "update/minisign.h"

#include <gtest/gtest.h>

#include <memory>

#include "update/tests/fixtures.h"

namespace velmari::update {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Signs one small archive with real minisign keys and checks what `verify_archive` accepts and
// which failure it gives otherwise. The suite's set-up makes the folder, two key pairs and the
// archive once, and the tests share them as static members. Each test then signs what it needs,
// and `edited` damages a signature by decoding it, changing the text and encoding it again. The
// failures are compared by kind, message or both, because different faults can share a kind.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returns 0 the first time and 1 when the library is already initialised, so both count as
    // success. It comes before the Base64 helper that `make_key` uses.
    ASSERT_EQ(sodium_init() >= 0, true);
    tmp_ = std::make_unique<TempDir>("velmari-minisign");
    dir_ = tmp_->path();
    key_ = make_key(dir_, "release");
    foreign_ = make_key(dir_, "foreign");
    archive_ = dir_ / "velmari.tar.gz";
    static constexpr char kBytes[] = "archive bytes \x00\x01\x02 of the release";
    // The length is passed because the bytes contain a NUL: built from the pointer alone, the
    // string would end after the 14 bytes of "archive bytes " instead of holding all 32.
    write_file(archive_, std::string(kBytes, sizeof(kBytes) - 1));
  }
  // Removes the folder, secret keys included, when the suite ends and not at static destruction.
  static void TearDownTestSuite() { tmp_.reset(); }

  // A view without a copy: the string must outlive its use.
  static std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  static inline std::unique_ptr<TempDir> tmp_;
  static inline fs::path dir_;
  static inline SigningKey key_;
  static inline SigningKey foreign_;
  static inline fs::path archive_;
};

// Decodes a signature setting, changes its document with `edit`, encodes it again.
std::string edited(const std::string& sig_base64, const std::function<void(std::string&)>& edit) {
  // Base64 text is longer than what it decodes to, so a buffer of the same size is enough.
  std::string doc(sig_base64.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(doc.data()), doc.size(), sig_base64.data(),
                    sig_base64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  // Cuts the unused rest of the buffer; otherwise its NUL bytes would be encoded as part of the
  // document.
  doc.resize(len);
  edit(doc);
  return base64(doc);
}

TEST_F(MinisignTest, VerifierTable) {
  const std::string archive = read_file(archive_);
  std::string flipped = archive;
  // Turns the "h" of "archive" into "i": the length stays the same and a single bit differs.
  flipped[3] ^= 0x01;
  // Each call to `sign` replaces the same .minisig file but returns its contents, so the earlier
  // strings stay valid. The version stands last in this comment and first in the legacy one, so
  // its position must not matter.
  const std::string prehashed = sign(key_, archive_, "timestamp:1\tfile:velmari.tar.gz\tversion:0.2.15");
  const std::string legacy = sign(key_, archive_, "version:0.2.15\ttimestamp:1", /*legacy=*/true);
  const std::string with_v = sign(key_, archive_, "version:v0.2.15");
  const std::string other_version = sign(key_, archive_, "version:0.2.16");
  const std::string no_version = sign(key_, archive_, "timestamp:1\tfile:velmari.tar.gz");
  const std::string by_foreign = sign(foreign_, archive_, "version:0.2.15");
  // Minisign also signs the trusted comment, so this edit must break the signature. Its case
  // announces 0.2.99 to match the edited text, which leaves the signature check, not the version
  // check, to refuse it.
  const std::string comment_edited = edited(prehashed, [](std::string& doc) {
    const auto at = doc.find("version:0.2.15");
    doc.replace(at, 14, "version:0.2.99");
  });
  // An empty signature gives npos and stops the test here.
  ASSERT_NE(prehashed.find_first_not_of('='), std::string::npos);

  struct Case {
    const char* label;
    std::string data;
    std::string signature;
    std::string announced;
    bool require = true;
    // Empty means that the archive must verify.
    std::optional<UpdateFailure> failure;
  };
  // The same `no_version` signature appears twice: it passes with `require` false and fails with
  // it true. A leading "v" is ignored on either side of the version comparison. The foreign key
  // gets a message of its own, distinct from that for changed bytes.
  const Case cases[] = {
      {"prehashed ED", archive, prehashed, "0.2.15"},
      {"legacy Ed", archive, legacy, "0.2.15"},
      {"v before the signed version", archive, with_v, "0.2.15"},
      {"v before the announced version", archive, prehashed, "v0.2.15"},
      {"no version, not required", archive, no_version, "0.2.15", false},
      {"flipped byte, prehashed", flipped, prehashed, "0.2.15", true,
       UpdateFailure{FailureKind::Signature, "The signature verification failed"}},
      {"flipped byte, legacy", flipped, legacy, "0.2.15", true,
       UpdateFailure{FailureKind::Signature, "The signature verification failed"}},
      {"edited trusted comment", archive, comment_edited, "0.2.99", true,
       UpdateFailure{FailureKind::Signature, "The signature verification failed"}},
      {"foreign key", archive, by_foreign, "0.2.15", true,
       UpdateFailure{FailureKind::Signature,
                     "The signature was created with a different key than the one provided"}},
      {"wrong signed version", archive, other_version, "0.2.15", true,
       UpdateFailure{FailureKind::SignedVersionMismatch,
                     "The update was signed for version 0.2.16 but the update endpoint announced "
                     "version 0.2.15. The endpoint response may have been tampered with to force "
                     "installing a different release."}},
      {"missing signed version", archive, no_version, "0.2.15", true,
       UpdateFailure{FailureKind::SignedVersionMissing,
                     "The update signature does not specify the version it was signed for, which "
                     "`requireSignedVersion` requires. Re-sign and re-publish this release, or "
                     "disable `requireSignedVersion`."}},
      {"not Base64", archive, "not base64!", "0.2.15", true,
       UpdateFailure{FailureKind::Base64, "Invalid Base64 in the update signature"}},
      {"not a signature document", archive, base64("untrusted comment: x\nbroken\n"), "0.2.15", true,
       UpdateFailure{FailureKind::Signature, "Invalid encoding in minisign data"}},
      {"unknown algorithm", archive,
       edited(prehashed,
              [](std::string& doc) {
                // The signature line's first two bytes, "ED", are "RUQ" in Base64; "Rk" is "F".
                const auto line = doc.find('\n') + 1;
                // "U" and "k" differ in their upper two bits only, and those belong to the first
                // byte. So "E" becomes "F", while the "D" after it and the rest of the line decode
                // as before.
                doc.replace(line, 2, "Rk");
              }),
       "0.2.15", true, UpdateFailure{FailureKind::Signature, "Unexpected signature algorithm"}},
  };
  for (const auto& c : cases) {
    auto verified = verify_archive(bytes(c.data), SignatureCheck{key_.pubkey_base64, c.signature,
                                                                 c.announced, c.require});
    if (!c.failure) {
      // The streamed text is evaluated only when the expectation fails, so `error()` is not called
      // on a success.
      EXPECT_TRUE(verified) << c.label << ": " << verified.error().message;
    } else {
      ASSERT_FALSE(verified) << c.label;
      EXPECT_EQ(verified.error(), *c.failure) << c.label << ": " << verified.error().message;
    }
  }
}

TEST_F(MinisignTest, BadKeysAndSignatureBytes) {
  const std::string archive = read_file(archive_);
  const std::string good = sign(key_, archive_, "version:0.2.15");
  // A valid signature goes with both bad keys, so the key alone can cause the failure.
  auto bad_key = verify_archive(bytes(archive), SignatureCheck{"%%%", good, "0.2.15", true});
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().kind, FailureKind::Base64);
  // Valid Base64 this time: decoding succeeds and the document inside is refused.
  auto not_a_key = verify_archive(bytes(archive), SignatureCheck{base64("a\nb\nc\n"), good, "0.2.15", true});
  ASSERT_FALSE(not_a_key);
  EXPECT_EQ(not_a_key.error().message, "Invalid encoding in minisign data");
  // The bytes 0xff and 0xfe occur in no UTF-8 text, so this signature decodes from Base64 but
  // fails before its lines can be read.
  auto not_text = verify_archive(bytes(archive), SignatureCheck{key_.pubkey_base64, base64("\xff\xfe\n"),
                                                                "0.2.15", true});
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().kind, FailureKind::SignatureUtf8);
}

}  // namespace
}  // namespace velmari::update
