// minisign verification over libsodium (see minisign.h).
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "update/version.h"

namespace velmari::update {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
// The space at the end belongs to the prefix, here and in kTrusted: the trusted comment starts
// right after it, and its exact bytes are what the global signature covers.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

UpdateFailure signature_failure(std::string_view text) {
  return {FailureKind::Signature, std::string(text)};
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Room for the largest possible result: 4 characters give at most 3 bytes, and the extra 3 cover
  // an incomplete last group. 8 characters reserve 9 bytes for at most 6.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // No characters are set to be ignored, so decoding stops at a space or line end and still
  // reports success. Comparing `end` with the end of the text turns such a partial result into a
  // failure.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes that must follow, taken from the lead byte. 0xc0 and 0xc1
    // are refused because they could only start overlong forms, and a stray continuation byte fits
    // no case.
    std::size_t more = 0;
    if (c < 0x80) more = 0;
    else if ((c & 0xe0) == 0xc0 && c >= 0xc2) more = 1;
    else if ((c & 0xf0) == 0xe0) more = 2;
    else if ((c & 0xf8) == 0xf0 && c <= 0xf4) more = 3;
    else return false;
    // Refuses a sequence cut off by the end of the text, before the loop below reads past it: a
    // lead byte that needs 2 more at index 0 of a 2-byte text gives 2 >= 2.
    if (i + more >= s.size()) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

// The lines of a document, without their line ends ("\n" or "\r\n"); a last empty line dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The results are views into the text, so the decoded document must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Stops once start reaches the length, so a final line end adds no empty line while empty lines
  // in between are kept. "a\n\nb\n" gives "a", "" and "b". The line counts demanded by the two
  // readers below depend on this.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The key line's contents after its two algorithm bytes. The key id only tells which key is meant;
// `key` is what signatures are verified with.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

// `signature` covers the archive, or its hash when `prehashed` is set. `global_signature` covers
// the bytes of `signature` followed by the trusted comment, which ties that comment to this
// archive.
struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

// Base64 is undone twice: the setting holds a whole document, whose key line is Base64 again. A
// fault in the outer layer is reported as Base64, one in the inner layer as Signature.
Result<PublicKey, UpdateFailure> read_public_key(std::string_view setting) {
  auto doc = base64_decode(setting);
  if (!doc) return Err(UpdateFailure{FailureKind::Base64, "Invalid Base64 in the update public key"});
  const std::string_view text(reinterpret_cast<const char*>(doc->data()), doc->size());
  const auto lines = lines_of(text);
  // The key line alone is accepted as well as the whole document.
  std::string_view key_line;
  if (lines.size() == 2 && lines[0].substr(0, kUntrusted.size()) == kUntrusted) key_line = lines[1];
  else if (lines.size() == 1) key_line = lines[0];
  else return Err(signature_failure(kInvalidEncoding));
  auto raw = base64_decode(key_line);
  // 2 algorithm bytes, 8 of key id and 32 of key make 42; the copies below take the id from byte 2
  // and the key from byte 10 without further checks.
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) {
    return Err(signature_failure(kInvalidEncoding));
  }
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return Err(signature_failure("Unexpected signature algorithm"));
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, crypto_sign_PUBLICKEYBYTES, key.key.begin());
  return key;
}

// Reads a document of exactly four lines: untrusted comment, signature, trusted comment, global
// signature. The first comment is checked for its prefix and then dropped, as nothing signs it.
Result<Signature, UpdateFailure> read_signature(std::string_view setting) {
  auto doc = base64_decode(setting);
  if (!doc) return Err(UpdateFailure{FailureKind::Base64, "Invalid Base64 in the update signature"});
  const std::string_view text(reinterpret_cast<const char*>(doc->data()), doc->size());
  // Tested before the lines are split, so that a setting which decodes to binary data gets its own
  // explanation and not the general encoding failure.
  if (!valid_utf8(text)) {
    return Err(UpdateFailure{
        FailureKind::SignatureUtf8,
        "The update signature is not UTF-8 text. The manifest's signature must be the contents "
        "of the .sig file produced when the release was bundled, as a Base64 string."});
  }
  const auto lines = lines_of(text);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return Err(signature_failure(kInvalidEncoding));
  }
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line holds 2 + 8 + 64 = 74 bytes, the global signature just 64. The sizes must
  // hold before the bytes are read and copied into the fixed arrays below.
  if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return Err(signature_failure(kInvalidEncoding));
  }
  Signature sig;
  // The second letter alone tells the two kinds apart: "Ed" signs the archive itself, "ED" its
  // hash.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') sig.prehashed = false;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') sig.prehashed = true;
  else return Err(signature_failure("Unexpected signature algorithm"));
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, crypto_sign_BYTES, sig.signature.begin());
  // Copied into a string because the lines are views into `doc`, which ends with this function.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

// The value of the trusted comment's "version:" field, when it has one.
std::optional<std::string_view> signed_version(std::string_view comment) {
  // Fields are separated by tabs, and the first that begins with "version:" wins. In
  // "file:a.tar.gz\tversion:1.4.0" the first field ends at 13, the next starts at 14, and the
  // answer is "1.4.0", a view into the comment.
  std::size_t start = 0;
  while (start <= comment.size()) {
    std::size_t end = comment.find('\t', start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(start, end - start);
    if (field.substr(0, 8) == "version:") return field.substr(8);
    start = end + 1;
  }
  return std::nullopt;
}

// Drops each leading lower-case v, so "v1.4.0" and "1.4.0" compare as equal.
std::string_view strip_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

}  // namespace

std::string signed_version_mismatch_text(std::string_view signed_version, std::string_view announced) {
  return "The update was signed for version " + std::string(signed_version) +
         " but the update endpoint announced version " + std::string(announced) +
         ". The endpoint response may have been tampered with to force installing a different "
         "release.";
}

std::string signed_version_missing_text() {
  return "The update signature does not specify the version it was signed for, which "
         "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
         "`requireSignedVersion`.";
}

// The order matters: the archive's signature is verified first, then the one over the trusted
// comment, and only then is the version in that comment believed. Success means that each check
// which applies has passed.
Status<UpdateFailure> verify_archive(std::span<const std::uint8_t> archive, const SignatureCheck& check) {
  // sodium_init answers 1 when it has already run, so only a negative value is a failure and
  // repeated calls are fine.
  if (sodium_init() < 0) return Err(UpdateFailure{FailureKind::Shell, "libsodium could not start"});
  VELMARI_ASSIGN_OR_RETURN(const PublicKey key, read_public_key(check.pubkey_base64));
  VELMARI_ASSIGN_OR_RETURN(const Signature sig, read_signature(check.signature_base64));
  // Compared early to give a clearer message. Equal ids prove nothing by themselves; the
  // verification below does.
  if (sig.key_id != key.key_id) {
    return Err(signature_failure("The signature was created with a different key than the one provided"));
  }
  int verified = -1;
  if (sig.prehashed) {
    // The prehashed form signs the 64-byte unkeyed BLAKE2b hash, so the digest must have its full
    // length to match what was signed.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), archive.data(), archive.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                           key.key.data());
  } else {
    verified = crypto_sign_verify_detached(sig.signature.data(), archive.data(), archive.size(),
                                           key.key.data());
  }
  if (verified != 0) return Err(signature_failure("The signature verification failed"));

  // Rebuilds the signed message: the 64 signature bytes and then the comment without its prefix
  // and line end. A comment of 27 bytes makes a message of 91.
  std::vector<std::uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return Err(signature_failure("The signature verification failed"));
  }

  const auto signed_text = signed_version(sig.trusted_comment);
  if (!signed_text) {
    // A signature without a version is accepted unless the caller requires one, and then the
    // announced version is not compared with anything.
    if (check.require_signed_version) {
      return Err(UpdateFailure{FailureKind::SignedVersionMissing, signed_version_missing_text()});
    }
    return Unit{};
  }
  const std::string_view signed_v = strip_v(*signed_text);
  const std::string_view announced = strip_v(check.announced_version);
  const auto a = parse_version(signed_v);
  const auto b = parse_version(announced);
  // Compares as versions when both parse, and otherwise as plain text, so versions in another form
  // must match letter for letter.
  const bool same = (a && b) ? *a == *b : signed_v == announced;
  if (!same) {
    return Err(UpdateFailure{FailureKind::SignedVersionMismatch,
                             signed_version_mismatch_text(signed_v, announced)});
  }
  return Unit{};
}

}  // namespace velmari::update
