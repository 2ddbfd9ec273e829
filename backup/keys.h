// Backup keys: the StoredKey document kept in the login keychain, the two items that hold keys
// ("backup-key", the active key; "backup-key-pending", the key staged for a new password), and
// the command that stages a key.
//
// Invariants: the password is never stored and never part of a message; the key text of a
// StoredKey and the derived bytes are wiped before release. A key counts for an account only when
// its accountId is byte for byte that account's id; any other value in an item counts as no key
// and is left in place. Keychain work takes no lock: of two overlapping writers, the last stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backup/crypto.h"
#include "backup/failure.h"
#include "backup/secret.h"
#include "core/command_error.h"
#include "core/result.h"
#include "store/secrets.h"

namespace velmari::backup {

struct StoredKey {
  std::string account_id;  // as the caller gave it, neither checked nor normalised
  std::string salt;        // standard padded base64
  KdfParams params;
  Secret key;  // the 32-byte key in standard padded base64
};

// The compact JSON form, members in the order accountId, salt, params {memoryKib, iterations,
// parallelism}, key.
Secret write_stored_key(const StoredKey& key);
// A JSON object with the four members in any order, each once (others ignored), params with its
// three unsigned 32-bit members; none for any other text.
std::optional<StoredKey> read_stored_key(std::string_view text);

// The key in `item` if it is usable for `account_id`; none when there is none, it does not read
// or belongs to another account; code "secret" when the keychain fails.
Result<std::optional<StoredKey>, CommandError> load_stored_key(store::Secrets& secrets,
                                                               std::string_view item,
                                                               std::string_view account_id);

// The key member's 32 bytes; the decoder's text, or "Schlüssel hat nicht 32 Bytes".
Result<Secret, std::string> decode_stored_key(std::string_view key_text);

// Writes `key` into `item`. Code "secret" on a keychain failure.
Status<CommandError> store_key(store::Secrets& secrets, std::string_view item,
                               const StoredKey& key);
// Deletes `item` and its part items of generation 0, then 1. The first failure ends it (secret).
Status<CommandError> delete_key_item(store::Secrets& secrets, std::string_view item);

// backup_stage: a new key for `password` in "backup-key-pending", replacing any staged key.
// password_too_short under 10 characters (nothing written); invalid when the random source or the
// derivation fails; secret when the keychain does.
Status<CommandError> stage_backup_key(store::Secrets& secrets, KeyDerivation& kdf,
                                      RandomSource& random, std::string_view password,
                                      std::string_view account_id);

}  // namespace velmari::backup
