// Verification of minisign signatures over an update archive.
//
// The public key setting and the manifest's signature are Base64 texts of the documents minisign
// writes: the key document is a comment line and the key line; the signature document is the
// untrusted comment, the signature line (algorithm "Ed" over the bytes or "ED" over their
// BLAKE2b-512 digest, the key id, the Ed25519 signature), the trusted comment and the global
// signature over the signature and the trusted comment. A trusted comment field "version:<v>"
// names the version the archive was signed for. Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "update/failure.h"

namespace velmari::update {

struct SignatureCheck {
  std::string_view pubkey_base64;     // the configured public key
  std::string_view signature_base64;  // the manifest's signature of this platform's archive
  std::string_view announced_version; // the manifest's version
  bool require_signed_version = true;
};

// Verifies `archive` against the check. Failure: kind Base64 (the key or signature is not Base64),
// SignatureUtf8 (the decoded signature is not text), Signature with the verifier's text ("Invalid
// encoding in minisign data", "Unexpected signature algorithm", "The signature was created with a
// different key than the one provided", "The signature verification failed"), or the signed-version
// kinds with their texts.
Status<UpdateFailure> verify_archive(std::span<const std::uint8_t> archive, const SignatureCheck& check);

// The texts of the signed-version rule.
std::string signed_version_mismatch_text(std::string_view signed_version, std::string_view announced);
std::string signed_version_missing_text();

}  // namespace velmari::update
