// The backup command bodies.
#include "backup/commands.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "backup/content.h"
#include "backup/envelope.h"
#include "backup/keys.h"
#include "backup/merge.h"
#include "contract/json.h"
#include "store/app_meta.h"
#include "store/errors.h"
#include "store/schema.h"

namespace velmari::backup {

namespace {

using store::kBackupKeyItem;
using store::kBackupKeyPendingItem;

// These commands seal a profile's content into an envelope, merge envelopes back and keep track of
// the last backup. Their state lies in two places: the secret store holds an active and a staged
// key, and the profile's database holds the revision and fingerprint marks. A staged key becomes
// active through `activate_backup`, or when `merge_backup` opens an envelope with it. The profile
// is reached through the slot's lock, and a command stops at its first failing step, so the order
// of the steps decides what is already stored by then.
constexpr std::string_view kRevisionKey = "backup_revision";
constexpr std::string_view kFingerprintKey = "backup_fingerprint";
// 2^53 - 1, the largest integer up to which a double holds every whole number exactly.
// `backup_status` reports no revision beyond it.
constexpr std::int64_t kMaxSafeInteger = 9007199254740991;

CommandError to_error(const BackupFailure& f) { return backup_failure_to_command_error(f); }

// Runs `work` on the open profile of `account_id` under the lock.
template <class F>
auto with_account(store::ProfileSlot& slot, std::string_view account_id, F&& work)
    -> decltype(work(std::declval<store::OpenProfile&>())) {
  // The guard lives until the function returns, so `work` runs entirely under the lock. It must
  // not keep the profile reference or take the lock itself.
  auto guard = slot.lock();
  if (!guard) return Err(std::move(guard).error());
  auto profile = guard->open_profile();
  if (!profile) return Err(std::move(profile).error());
  // Compared after locking, so the profile cannot be switched between this check and the work.
  // Without it, a command for one account could read or change another's data.
  if ((*profile)->account_id != account_id) {
    return Err(store::profile_error_to_command_error(store::ProfileError::other_account(account_id),
                                                     store::ProfileErrorCodes::AlwaysStore));
  }
  return work(**profile);
}

// Now in UTC with milliseconds: "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string now_text() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  // Whole seconds here, the remainder as the fraction below: 1767225600123 ms gives
  // 2026-01-01T00:00:00.123Z.
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm utc{};
  // The reentrant form writes into the local `utc` instead of a buffer shared between threads.
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms.count() % 1000));
  return text;
}

// The shared step of merge and restore: the merge under the lock of `account_id`'s profile.
Result<MergeCounts, CommandError> merge_under_lock(store::ProfileSlot& slot,
                                                   std::string_view account_id,
                                                   const Json& content) {
  return with_account(slot, account_id,
                      [&](store::OpenProfile& p) -> Result<MergeCounts, CommandError> {
                        auto counts = merge_backup_content(p.db, content);
                        if (!counts) return Err(store::store_error_to_command_error(counts.error()));
                        return *counts;
                      });
}

// Writes both marks under a held lock: the revision, then (only when that succeeded) the
// fingerprint; none deletes a mark.
Status<CommandError> write_marks(store::Connection& db, const std::optional<std::int64_t>& revision,
                                 const std::optional<std::string>& fingerprint) {
  // Stays empty when there is no revision, which makes the write below delete the mark.
  std::optional<std::string> revision_text;
  if (revision) revision_text = std::to_string(*revision);
  if (auto done = store::write_app_meta(db, kRevisionKey, revision_text); !done) {
    return Err(store::store_error_to_command_error(done.error()));
  }
  if (auto done = store::write_app_meta(db, kFingerprintKey, fingerprint); !done) {
    return Err(store::store_error_to_command_error(done.error()));
  }
  return {};
}

// Takes no account id: the marks go to whichever profile is open. With no profile open it fails
// and writes nothing.
Status<CommandError> record_marks(store::ProfileSlot& slot,
                                  const std::optional<std::int64_t>& revision,
                                  const std::optional<std::string>& fingerprint) {
  auto guard = slot.lock();
  if (!guard) return Err(std::move(guard).error());
  auto profile = guard->open_profile();
  if (!profile) return Err(std::move(profile).error());
  return write_marks((*profile)->db, revision, fingerprint);
}

// Makes `key` the active key and removes the staged item with its parts.
Status<CommandError> promote(store::Secrets& secrets, const StoredKey& key) {
  // Stored before the staged item is deleted, so a failure in between leaves the key in both
  // places and not in none.
  VELMARI_TRY(store_key(secrets, kBackupKeyItem, key));
  return delete_key_item(secrets, kBackupKeyPendingItem);
}

// The active key goes first. If that fails, the staged one is not touched and the error is
// answered.
Status<CommandError> forget_keys(store::Secrets& secrets) {
  VELMARI_TRY(delete_key_item(secrets, kBackupKeyItem));
  return delete_key_item(secrets, kBackupKeyPendingItem);
}

// A mark that was never written is an empty value, not an error; errors come from the lock, the
// account check or the read.
Result<std::optional<std::string>, CommandError> read_meta(store::ProfileSlot& slot,
                                                           std::string_view account_id,
                                                           std::string_view key) {
  return with_account(slot, account_id,
                      [&](store::OpenProfile& p) -> Result<std::optional<std::string>, CommandError> {
                        auto value = store::read_app_meta(p.db, key);
                        if (!value) return Err(store::store_error_to_command_error(value.error()));
                        return std::move(value).value();
                      });
}

// Whether no profile is open and the account's database is one the open refuses as damaged.
bool profile_is_damaged(store::ProfileSlot& slot, const std::filesystem::path& data_dir,
                        std::string_view account_id) {
  // Held through the check of the file, so that no profile can be opened through the slot
  // meanwhile.
  auto guard = slot.lock();
  if (!guard || guard->profile() != nullptr) return false;
  auto account = store::account_dir(data_dir, account_id);
  if (!account) return false;
  auto checked = store::check_database_file(*account / "velmari.db");
  // Only damage counts. A check that fails for another reason answers false, and the caller goes
  // its usual way.
  return !checked && checked.error().kind() == store::StoreError::Kind::Damaged;
}

}  // namespace

// Reads the content under the lock but encrypts after the lock is released, so a large profile
// does not block other commands during the encryption. Nothing is stored here: key and marks stay
// as they are until another command changes them.
Result<std::string, CommandError> seal_backup(BackupServices& s, std::string_view account_id,
                                              bool pending) {
  // `pending` chooses the staged key, so a backup can be sealed under a new key before that key
  // replaces the active one.
  VELMARI_ASSIGN_OR_RETURN(
      std::optional<StoredKey> key,
      load_stored_key(s.secrets, pending ? kBackupKeyPendingItem : kBackupKeyItem, account_id));
  // Answered before the profile is touched, so the caller can ask for the password first.
  if (!key) return Err(to_error(BackupFailure::password_needed()));
  const std::string exported_at = now_text();
  VELMARI_ASSIGN_OR_RETURN(
      ContentText content,
      with_account(s.slot, account_id, [&](store::OpenProfile& p) -> Result<ContentText, CommandError> {
        // The text is written into a buffer with room for the answer, which the sealing makes
        // of the same buffer.
        std::string buffer;
        buffer.reserve(sealed_string_room(backup_content_room(p.db)));
        auto read = read_backup_content_text(p.db, exported_at, std::move(buffer));
        if (!read) return Err(store::store_error_to_command_error(read.error()));
        return std::move(read).value();
      }));
  // The closing part of the answer, which becomes {"envelope":...,"fingerprint":"..."}. It is
  // built first because the sealing writes it behind the envelope in the same buffer.
  std::string after = ",\"fingerprint\":";
  contract::append_json_string(content.fingerprint, after);
  after += '}';
  auto answer = seal_envelope_string(Secret::adopt_text(content.text), *key, account_id, s.random,
                                     "{\"envelope\":", after);
  if (!answer) return Err(to_error(answer.error()));
  return std::move(answer).value();
}

// Tries the active key first and the staged one only when there is no active key or it does not
// fit. The profile is not changed until the envelope has been opened.
Result<std::string, CommandError> merge_backup(BackupServices& s, std::string_view account_id,
                                               std::string_view envelope) {
  // Both keys are loaded before anything is opened, so a failing secret store ends the command
  // while nothing has changed.
  VELMARI_ASSIGN_OR_RETURN(std::optional<StoredKey> staged,
                           load_stored_key(s.secrets, kBackupKeyPendingItem, account_id));
  VELMARI_ASSIGN_OR_RETURN(std::optional<StoredKey> active,
                           load_stored_key(s.secrets, kBackupKeyItem, account_id));
  std::optional<Json> content;
  bool use_staged = !active.has_value();
  if (active) {
    auto opened = open_with_stored_key(envelope, *active, account_id);
    if (opened) {
      content = std::move(opened).value();
    } else if (opened.error().kind() == BackupFailure::Kind::PasswordNeeded) {
      // This kind of failure means that the active key is not the envelope's, so the staged one
      // gets its turn. Any other failure is final and is answered below.
      use_staged = true;
    } else {
      return Err(to_error(opened.error()));
    }
  }
  if (use_staged) {
    if (!staged) return Err(to_error(BackupFailure::password_needed()));
    auto opened = open_with_stored_key(envelope, *staged, account_id);
    if (!opened) return Err(to_error(opened.error()));
    content = std::move(opened).value();
    // Opening the envelope has proved the staged key right, so it becomes the active one. This
    // happens before the merge and stands even if the merge fails.
    VELMARI_TRY(promote(s.secrets, *staged));
  }
  VELMARI_ASSIGN_OR_RETURN(MergeCounts counts, merge_under_lock(s.slot, account_id, *content));
  return finish_backup_merge(s.events, counts, *content).to_json_text();
}

// Needs no stored key: the key comes from the password and the envelope itself. The steps run from
// the least lasting to the most: open, merge, store the key, so a wrong password changes nothing.
Result<std::string, CommandError> restore_backup(BackupServices& s, std::string_view password,
                                                 std::string_view account_id,
                                                 std::string_view envelope) {
  auto opened = open_with_password(envelope, password, account_id, s.kdf);
  if (!opened) return Err(to_error(opened.error()));
  // Empty means not merged yet. The way back for a damaged profile fills it, and otherwise the
  // usual merge does.
  std::optional<MergeCounts> counts;
  if (s.data_dir) {
    // The way back for a profile the open refused as damaged, which merges the backup into the
    // restored database before it takes the damaged one's place; any other state is left to the
    // merge's own answer. A way back that fails answers its own error: the merge would only say
    // that no profile is open.
    VELMARI_ASSIGN_OR_RETURN(auto guard, s.slot.lock());
    // Called with the restored database. The counts leave through the captured variable, because
    // the callback itself can only answer success or an error.
    auto fill = [&](store::Connection& db) -> Status<CommandError> {
      auto merged = merge_backup_content(db, opened->content);
      if (!merged) return Err(store::store_error_to_command_error(merged.error()));
      counts = *merged;
      return {};
    };
    VELMARI_ASSIGN_OR_RETURN(std::optional<std::filesystem::path> kept,
                             store::reopen_damaged_profile(guard, *s.data_dir, account_id, fill));
    // A path is answered only when a damaged database was set aside; the message tells the user
    // where it is kept.
    if (kept) {
      std::cerr << "Lokaler Bestand: beschädigte Datenbank aufbewahrt als " << kept->string()
                << std::endl;
    }
  }
  // The guard above ended with its block, so the merge can take the lock again here.
  if (!counts) {
    VELMARI_ASSIGN_OR_RETURN(counts, merge_under_lock(s.slot, account_id, opened->content));
  }
  // Stored only after the merge has succeeded, so a failed restore leaves the earlier active key
  // in place.
  VELMARI_TRY(store_key(s.secrets, kBackupKeyItem, opened->key));
  return finish_backup_merge(s.events, *counts, opened->content).to_json_text();
}

Status<CommandError> activate_backup(store::Secrets& secrets, store::ProfileSlot& slot,
                                     std::string_view account_id, std::int64_t revision,
                                     std::string_view fingerprint) {
  // Loading checks the staged key against the account before it may replace the active one.
  VELMARI_ASSIGN_OR_RETURN(std::optional<StoredKey> staged,
                           load_stored_key(secrets, kBackupKeyPendingItem, account_id));
  if (!staged) return Err(to_error(BackupFailure::password_needed()));
  VELMARI_TRY(promote(secrets, *staged));
  // Comes after the promotion, so the new marks are written only once their key is active. Unlike
  // `record_marks`, this refuses when another account's profile is open.
  return with_account(slot, account_id, [&](store::OpenProfile& p) {
    return write_marks(p.db, revision, std::string(fingerprint));
  });
}

// Drops a staged key that was not activated; the active key and the marks stay.
Status<CommandError> discard_backup(store::Secrets& secrets) {
  return delete_key_item(secrets, kBackupKeyPendingItem);
}

// Reads a stored mark strictly: one optional sign, then digits up to the end. "+12" gives 12 and
// "-5" gives -5, while "", "+", "1x" and " 1" give nothing.
std::optional<std::int64_t> parse_revision(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // The sign is taken off by hand because `std::from_chars` does not accept a leading plus.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read with the sign so that the most negative value fits.
  std::string signed_text;
  signed_text.reserve(digits.size() + 1);
  if (negative) signed_text += '-';
  signed_text += digits;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // Catches numbers beyond 64 bits: 9223372036854775808 gives nothing, while the same digits with
  // a minus still fit.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

// Besides reporting, this tidies up: a key that is unreadable or belongs to another account is
// removed together with the marks. The checks for damage and for the key therefore come before the
// marks are read.
Result<std::string, CommandError> backup_status(store::Secrets& secrets, store::ProfileSlot& slot,
                                                std::string_view account_id,
                                                const std::optional<std::filesystem::path>& data_dir) {
  // A damaged profile cannot be opened, so reading its marks would only fail. The early answer
  // also leaves the stored keys alone.
  if (data_dir && profile_is_damaged(slot, *data_dir, account_id)) {
    return std::string("{\"configured\":false,\"revision\":null,\"fingerprint\":null}");
  }
  auto text = secrets.read_secret(kBackupKeyItem);
  if (!text) return Err(store::secret_error_to_command_error(text.error()));
  bool configured = false;
  if (*text) {
    Secret value = Secret::adopt(**text);
    auto key = read_stored_key(value.view());
    if (key && key->account_id == account_id) {
      configured = true;
    } else {
      // Another account's key, or no key at all: this computer no longer backs up anything.
      VELMARI_TRY(forget_keys(secrets));
      // With the marks deleted, the reads below find none, and the answer is not configured with
      // null for both.
      VELMARI_TRY(record_marks(slot, std::nullopt, std::nullopt));
    }
  }
  VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> revision_text,
                           read_meta(slot, account_id, kRevisionKey));
  std::optional<std::int64_t> revision;
  if (revision_text) revision = parse_revision(*revision_text);
  // A mark such as "0" or "-5" is reported as null, like a missing one, and not as an error.
  if (revision && (*revision < 1 || *revision > kMaxSafeInteger)) revision.reset();
  VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> fingerprint,
                           read_meta(slot, account_id, kFingerprintKey));
  std::string out = configured ? "{\"configured\":true" : "{\"configured\":false";
  out += ",\"revision\":";
  out += revision ? std::to_string(*revision) : "null";
  out += ",\"fingerprint\":";
  if (fingerprint) {
    // Quotes and escapes the text; appended raw, a quotation mark in it would break the JSON.
    contract::append_json_string(*fingerprint, out);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

// Writes both marks as given, so a missing fingerprint deletes the stored one instead of keeping
// it.
Status<CommandError> mark_backup(store::ProfileSlot& slot, std::int64_t revision,
                                 const std::optional<std::string>& fingerprint) {
  return record_marks(slot, revision, fingerprint);
}

// The keys go before the marks. With no profile open, the keys are already gone when the error
// about the marks is answered.
Status<CommandError> forget_backup(store::Secrets& secrets, store::ProfileSlot& slot) {
  VELMARI_TRY(forget_keys(secrets));
  return record_marks(slot, std::nullopt, std::nullopt);
}

}  // namespace velmari::backup
