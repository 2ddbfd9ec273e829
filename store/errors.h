// The local store's errors: StoreError (database and stored documents), FileError (stored files)
// and ProfileError (the profile layer, which wraps the other two), with their German display
// texts and the command error codes they become at the command boundary.
//
// Invariants: an error's display text is built once, where the case is made, and never changes;
// every error owns its texts (copies of the ids and names it reports). Converting an error into a
// CommandError never fails. The code tables below are the only place a store error meets a
// command error code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/command_error.h"

namespace velmari::store {

// What every layer of the store says of a write that found the disk full: SQLite's failures
// ("Datenbank: …") and the folder's (ENOSPC, EDQUOT: "Datenordner: … (os error 28)").
inline constexpr std::string_view kDiskFull = "kein Platz mehr auf dem Datenträger";
// What the folder's failures say of a file system mounted read-only (EROFS).
inline constexpr std::string_view kReadOnly = "der Datenträger ist schreibgeschützt";

class StoreError {
 public:
  enum class Kind {
    Sqlite,
    TooNew,
    Damaged,
    Contract,
    Inconsistent,
    LibraryFull,
    Hidden,
    Missing,
    Conflict
  };

  // "Datenbank: {}" with the database layer's description (SQLite's message, or a short English
  // text of the layer's own, such as "query returned no rows").
  static StoreError sqlite(std::string_view description);
  // "Datenbank ist neuer als diese App (Version {}, bekannt bis {})".
  static StoreError too_new(std::int64_t found, std::int64_t known);
  // "Datenbank beschädigt: {}": a database file that exists but cannot be read as one (emptied,
  // cut short, overwritten, or failing SQLite's structure check), with what was found.
  static StoreError damaged(std::string_view finding);
  // "Daten passen nicht zum Schema aus contract: {}" with the JSON reader's text (which carries
  // " at line {} column {}" when the reader knows the position).
  static StoreError contract(std::string_view reader_text);
  // "Entwurf passt nicht zusammen: {}" with the fixed text of the cross-field rule that failed.
  static StoreError inconsistent(std::string_view rule_text);
  // "Die Bibliothek hält höchstens {} Bilder".
  static StoreError library_full(std::int64_t limit);
  // "Entwurf {} passt nicht zum Schema dieser Version und ist ausgeblendet".
  static StoreError hidden(std::string_view draft_id);
  // "Entwurf {} gibt es nicht".
  static StoreError missing(std::string_view draft_id);
  // "Entwurf {} wurde inzwischen geändert ({} ist neuer als {})": the stored updated_at as stored
  // (or "fehlt" when the row has gone) and the saved draft's updatedAt.
  static StoreError conflict(std::string_view draft_id, std::string_view stored,
                             std::string_view saved);

  Kind kind() const { return kind_; }
  // The display text, the message of the command error.
  const std::string& text() const { return text_; }
  // The inner text of the one-text kinds (the database description of Sqlite, the reader's text of
  // Contract, the rule of Inconsistent, the id of Hidden and Missing); empty for the others.
  const std::string& detail() const { return detail_; }

 private:
  StoreError(Kind kind, std::string text, std::string detail)
      : kind_(kind), text_(std::move(text)), detail_(std::move(detail)) {}
  Kind kind_;
  std::string text_;
  std::string detail_;
};

class FileError {
 public:
  enum class Kind {
    InvalidFileName,
    Missing,
    NoLogo,
    RangeTooLarge,
    ChunkOutOfOrder,
    NotRegular,
    TooLarge,
    Io
  };

  // The fixed cap of a ranged read: 64 MiB.
  static constexpr std::uint64_t kRangeLimit = 67108864;

  static FileError invalid_file_name(std::string_view name);  // "ungültiger Dateiname: {}"
  static FileError missing(std::string_view name);            // "Datei fehlt: {}"
  static FileError no_logo();                                 // "kein Logo hinterlegt"
  static FileError range_too_large(std::uint64_t asked);      // "Ausschnitt von {} Bytes ..."
  static FileError chunk_out_of_order(std::uint64_t expected, std::uint64_t came);
  // A stored name that is a symbolic link, a FIFO, a device or a folder:
  // "keine gewöhnliche Datei: {}".
  static FileError not_regular(std::string_view name);
  // A profile folder that is a symbolic link: "Ordner ist eine Verknüpfung: {}".
  static FileError linked_folder(std::string_view path);
  // "Datei {} ist mit {} Bytes größer als {} Bytes".
  static FileError too_large(std::string_view name, std::uint64_t size, std::uint64_t limit);
  // An I/O failure the operating system reported: "{} (os error {})".
  static FileError io(const std::error_code& error);
  // An I/O failure of our own I/O layer, described by a short text.
  static FileError io_text(std::string_view description);

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

 private:
  FileError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

class ProfileError {
 public:
  enum class Kind { InvalidAccountId, Store, File, DataDir, OtherAccount, Deleted };

  static ProfileError invalid_account_id(std::string_view id);  // "ungültige Kontokennung: {}"
  static ProfileError store(StoreError error);                  // the inner text unchanged
  static ProfileError file(FileError error);                    // the inner text unchanged
  // "Datenordner: {}" with io_error_text; kDiskFull for a disk that is full and kReadOnly for
  // one mounted read-only, each with " (os error {})".
  static ProfileError data_dir(const std::error_code& error);
  static ProfileError data_dir_text(std::string_view description);
  // "offen ist der Bestand eines anderen Kontos als {}" with the account id the command named.
  static ProfileError other_account(std::string_view id);
  static ProfileError deleted(std::string_view id);  // "das Konto {} ist gelöscht"

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // The wrapped error of the Store and File kinds; nullptr for the others.
  const StoreError* store_error() const { return store_ ? &*store_ : nullptr; }
  const FileError* file_error() const { return file_ ? &*file_ : nullptr; }

 private:
  ProfileError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::optional<StoreError> store_;
  std::optional<FileError> file_;
};

// The text of an I/O failure without prefix: "{} (os error {})" for an error the operating
// system reported (its description and number), the error's own description otherwise.
std::string io_error_text(const std::error_code& error);

// What stands at a name where a file was expected, by what lstat found there (`mode`): "{name}
// ist ein Ordner, keine Datei", "… ist eine Verknüpfung, keine Datei", "… ist eine benannte Pipe
// (FIFO), keine Datei", or "{name} ist keine gewöhnliche Datei" for any other kind.
std::string not_a_file_text(std::string_view name, unsigned mode);
// The refusal of such an entry where the store keeps a file of its own (a journal of the
// database, the way back's record): not_a_file_text of its name, then ". Bitte {name} aus
// {folder} an einen anderen Ort verschieben; {database} bleibt unverändert".
std::string entry_in_the_way_text(const std::filesystem::path& entry, unsigned mode,
                                  std::string_view database = "velmari.db");

std::string format_store_error(const StoreError& error);
std::string format_file_error(const FileError& error);
std::string format_profile_error(const ProfileError& error);
// The store error's display text as a new text (the bridge puts it into its answers).
std::string store_error_text(const StoreError& error);

// The command error codes of the kinds.
std::string_view store_error_code(StoreError::Kind kind);
std::string_view file_error_code(FileError::Kind kind);

CommandError store_error_to_command_error(const StoreError& error);
CommandError file_error_to_command_error(const FileError& error);

// Which table a command uses for a profile error's code.
enum class ProfileErrorCodes {
  // profile_open, profile_delete, media_remove: "invalid" for InvalidAccountId and Deleted,
  // "store" for every other kind.
  ByKind,
  // draft_save, backup_status, backup_activate, backup_seal, backup_merge, backup_restore,
  // data_export_write: "store" for every kind.
  AlwaysStore,
};
CommandError profile_error_to_command_error(const ProfileError& error, ProfileErrorCodes table);

// The two command errors of the open-profile slot, which belong to no error type.
inline constexpr std::string_view kLockPoisoned = "lock poisoned";
inline constexpr std::string_view kNoOpenProfile = "kein Konto geöffnet (profile_open)";
CommandError lock_poisoned_error();
CommandError no_open_profile_error();

}  // namespace velmari::store
