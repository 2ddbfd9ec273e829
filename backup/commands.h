// The backup commands' bodies, as the command table calls them: staging, sealing, merging and
// restoring backups, activating and discarding a staged key, and the bookkeeping of which backup
// the local data matches.
//
// Order of work: keychain reads come before the open-profile lock, the lock is held only for the
// database work (reading the content, the merge, the marks), and derivation, encryption and the
// fingerprint run without it. Every failure is a command error; nothing is thrown. A failure
// before the merge leaves the database untouched; the keychain steps take no lock (the web user
// interface runs its backup flows one after another).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "backup/crypto.h"
#include "core/command_error.h"
#include "core/result.h"
#include "shell/events.h"
#include "store/profile.h"
#include "store/secrets.h"

namespace velmari::backup {

// What the commands work with, handed in by the command table (the real services) or a test.
struct BackupServices {
  store::Secrets& secrets;
  store::ProfileSlot& slot;
  shell::EventEmitter& events;
  KeyDerivation& kdf;
  RandomSource& random;
  // The app data folder: with it, a restore onto a profile whose database is damaged sets that
  // file aside and restores onto a new one.
  std::optional<std::filesystem::path> data_dir = std::nullopt;
};

// {"envelope": the envelope text, "fingerprint": the content's fingerprint}.
Result<std::string, CommandError> seal_backup(BackupServices& s, std::string_view account_id,
                                              bool pending);
// The merge summary text {"drafts","deleted","stats","skipped","fingerprint"}.
Result<std::string, CommandError> merge_backup(BackupServices& s, std::string_view account_id,
                                               std::string_view envelope);
// With no profile open and the account's database damaged (the open refused it), the restore
// merges the backup into a new database, then sets the damaged file aside, kept beside the new
// one, and opens the profile on it (store::reopen_damaged_profile: all or nothing, also when the
// process is killed); only once the password has opened the envelope. A failure on that way is
// the answer; the damaged file stays the profile's database unless the new one took its place.
Result<std::string, CommandError> restore_backup(BackupServices& s, std::string_view password,
                                                 std::string_view account_id,
                                                 std::string_view envelope);

Status<CommandError> activate_backup(store::Secrets& secrets, store::ProfileSlot& slot,
                                     std::string_view account_id, std::int64_t revision,
                                     std::string_view fingerprint);
Status<CommandError> discard_backup(store::Secrets& secrets);

// {"configured","revision","fingerprint"}. A revision that the web user interface cannot read
// (not from 1 to 2^53 - 1) is answered as null.
//
// With `data_dir`, no profile open and the account's database damaged (the open refused it), the
// answer is {"configured":false,"revision":null,"fingerprint":null} and no key is forgotten: this
// device then cannot back up until a restore with the backup's password (backup_restore) brings
// the drafts back, which is what the web user interface offers for a backup in that state.
Result<std::string, CommandError> backup_status(
    store::Secrets& secrets, store::ProfileSlot& slot, std::string_view account_id,
    const std::optional<std::filesystem::path>& data_dir = std::nullopt);
Status<CommandError> mark_backup(store::ProfileSlot& slot, std::int64_t revision,
                                 const std::optional<std::string>& fingerprint);
Status<CommandError> forget_backup(store::Secrets& secrets, store::ProfileSlot& slot);

// The stored revision text read as a signed 64-bit decimal ("+" or "-", then digits); none
// otherwise.
std::optional<std::int64_t> parse_revision(std::string_view text);

}  // namespace velmari::backup
