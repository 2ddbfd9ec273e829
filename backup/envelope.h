// The backup envelope: the backup content encrypted with XChaCha20-Poly1305 under a key from the
// keychain or a password, with the Argon2id parameters and salt to derive that key again.
//
// The associated data binds an envelope to its account, its parameters and its salt, so that an
// envelope moved to another account or given other parameters fails its tag check. Reading checks
// everything an envelope says before any key is derived, so a hostile envelope cannot demand
// more than 256 MiB or 10 passes. Nothing here writes anything; every buffer holding a key or
// plaintext is wiped before release.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backup/crypto.h"
#include "backup/failure.h"
#include "backup/keys.h"
#include "backup/secret.h"
#include "contract/json.h"
#include "core/result.h"

namespace velmari::backup {

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;

// "velmari-backup:1:{accountId}:argon2id:19:{memoryKib}:{iterations}:{parallelism}:{salt}:xchacha20poly1305".
std::string backup_associated_data(std::string_view account_id, const KdfParams& params,
                                   std::string_view salt);

struct EnvelopeParts {
  std::string salt;        // as written in the envelope (base64)
  std::string nonce;       // 24 bytes
  std::string ciphertext;  // ciphertext and the 16-byte tag (shorter when the envelope is)
  KdfParams params;
};

// Reads an envelope text: JSON, the BackupEnvelope type, the constants this version writes, the
// nonce, the parameters' ranges, the ciphertext. The first failure's text.
Result<EnvelopeParts, std::string> read_backup_envelope(std::string_view text);

// The plaintext, or none for a key that is not 32 bytes, a ciphertext shorter than its tag or a
// failed tag check.
std::optional<Secret> open_backup_ciphertext(std::string_view key, const EnvelopeParts& parts,
                                             std::string_view account_id);

// The decrypted bytes as JSON, checked as backup content; the first failure's text.
Result<contract::Json, std::string> read_backup_plaintext(std::string_view plaintext);

// Seals `plaintext` under the stored key for `account_id`; the envelope text in its canonical
// form. The plaintext is wiped whether or not sealing succeeds.
Result<std::string, BackupFailure> seal_envelope(Secret plaintext, const StoredKey& key,
                                                 std::string_view account_id,
                                                 RandomSource& random);

// The same sealing, giving `before`, the envelope text as a JSON string (quotes and escapes, what
// contract::append_json_string writes for seal_envelope's text) and `after`, without that text
// ever being made: the plaintext is encrypted in place and its own buffer becomes the answer, so
// a plaintext held in a buffer of sealed_string_room(its size) needs no other one.
Result<std::string, BackupFailure> seal_envelope_string(Secret plaintext, const StoredKey& key,
                                                        std::string_view account_id,
                                                        RandomSource& random,
                                                        std::string_view before,
                                                        std::string_view after);
// The buffer size (at least) that seal_envelope_string fills for a plaintext of this size, with a
// few hundred bytes for `before` and `after`.
std::size_t sealed_string_room(std::size_t plaintext_size);

struct PasswordOpening {
  contract::Json content;
  StoredKey key;  // the derived key with the envelope's salt and parameters, for `account_id`
};

// Reads the envelope, derives its key from the password and opens it: wrong_password when the tag
// check fails, invalid for everything else.
Result<PasswordOpening, BackupFailure> open_with_password(std::string_view envelope,
                                                          std::string_view password,
                                                          std::string_view account_id,
                                                          KeyDerivation& kdf);

// Opens with a stored key: password_needed when its salt or parameters are not the envelope's,
// invalid otherwise ("Prüfwert passt nicht" for a failed tag check).
Result<contract::Json, BackupFailure> open_with_stored_key(std::string_view envelope,
                                                           const StoredKey& key,
                                                           std::string_view account_id);

}  // namespace velmari::backup
