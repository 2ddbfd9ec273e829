// Profiles and the open-profile slot.
//
// A profile is one account's local data under the app data folder: accounts/<accountId>/ with
// the database velmari.db, media/ and library/. An empty file accounts/<accountId>.deleted marks
// an account as deleted until the next start removes it; while it exists the account cannot be
// opened. At most one profile is open: the ProfileSlot holds it, and every command and the
// bridge reach a profile's database only while holding the slot's lock.
//
// Invariants:
// - An account id is exactly the lower-case hyphenated UUID form; it is never normalised, and
//   nothing outside that form ever becomes part of a path.
// - The slot is empty or holds one fully opened profile (schema current, housekeeping done); a
//   failed open leaves it empty.
// - A holder that leaves its scope by an exception poisons the slot for the rest of the process:
//   every later lock answers "lock poisoned" (code store). Nothing clears it.
// - The way back of a damaged database (reopen_damaged_profile) is all or nothing, whenever the
//   process is killed: the next open either refuses the profile with the way-back text, the
//   damaged velmari.db and its log in place byte for byte, or opens the whole restored database;
//   never an empty or half-filled one, and never a log beside a database it does not belong to.
//   The restored database is made whole and flushed under "velmari-wiederherstellung-<stem>.db"
//   before anything of the damaged one moves; the record velmari-wiederherstellung.record
//   (written whole under ".part" and renamed, flushed with the folder) first says "building
//   <stem>", then "ready <stem>". Every open settles a record before anything else: a ready one
//   is finished (the damaged -wal, -shm, -journal and then velmari.db go to
//   "velmari-beschaedigt-<stem>.db" and its suffixes, then the restored file takes the name
//   velmari.db; each step is skipped once done), one still building loses the regular files of
//   the restored name and its journals and ".new" files, and nothing else. A record that does
//   not read as one names nothing and stays.
// - Only what the way back flushed takes velmari.db's place: a regular file at the restored name,
//   not a link, with SQLite's header and as long as that header says. Anything else there, or
//   nothing (before velmari.db was moved), moves nothing: what a swap cut short had moved of the
//   damaged database goes back, the entry stays, the record is dropped and the open says on
//   standard error what it found.
// - The record and its part name are looked at before they are opened, and opened without
//   following a link or waiting for a writer: a link, folder, FIFO or other entry there is named
//   in a refusal ("Datenordner: <name> ist …, keine Datei. Bitte <name> aus <folder> an einen
//   anderen Ort verschieben; velmari.db bleibt unverändert"), of every open at the record's name,
//   of the restore at either, and nothing is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::store {

// The names of the media files the profile still uses (the logo setting's and every draft's
// fileName texts); the media pipeline provides it. Called under the slot's lock.
using MediaReferenceScan =
    std::function<Result<std::set<std::string>, StoreError>(Connection& db)>;

// What the media clean-up on opening may go by: the names still in use, how many stored drafts
// could not be read at all, and whether the logo setting could not be. While one cannot, nobody
// knows which files it names, so the clean-up deletes nothing.
struct MediaReferences {
  std::set<std::string> names;
  std::size_t unreadable_drafts = 0;
  bool unreadable_logo = false;
};
using MediaCleaningScan = std::function<Result<MediaReferences, StoreError>(Connection& db)>;

// A scan of names alone, whose drafts all count as read.
MediaCleaningScan cleaning_scan_of(MediaReferenceScan names);

struct OpenProfile {
  std::string account_id;
  Connection db;
  std::filesystem::path media_dir;
  std::filesystem::path library_dir;
};

// Whether `id` is 36 bytes with "-" at 8, 13, 18 and 23 and lower-case hex digits elsewhere.
bool is_account_id(std::string_view id);

// <data folder>/accounts/<id>, or InvalidAccountId carrying the id as passed. Touches no file.
Result<std::filesystem::path, ProfileError> account_dir(const std::filesystem::path& data_dir,
                                                        std::string_view id);

// <data folder>/accounts/<id>.deleted. Checks nothing; callers check the id first.
std::filesystem::path deletion_marker_path(const std::filesystem::path& data_dir,
                                           std::string_view id);

// Opens the profile of `id`: checks the id and the deletion marker, creates the account folder,
// adopts an earlier version's top-level velmari.db and media/ when the account has no database,
// opens and migrates the database, then runs the housekeeping (draft id upkeep, media and
// library clean-up). The first failure ends the open; what was done before it stays done.
Result<OpenProfile, ProfileError> load_profile(const std::filesystem::path& data_dir,
                                               std::string_view id,
                                               const MediaCleaningScan& media_references);
Result<OpenProfile, ProfileError> load_profile(const std::filesystem::path& data_dir,
                                               std::string_view id,
                                               const MediaReferenceScan& media_references);

class ProfileSlot {
 public:
  // Holds the slot's lock. Destroying a guard while an exception propagates poisons the slot.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

    // The slot's content, for the commands that open and close profiles.
    std::optional<OpenProfile>& content();
    // The open profile, or nullptr.
    OpenProfile* profile();
    // The open profile, or the command error "kein Konto geöffnet (profile_open)".
    Result<OpenProfile*, CommandError> open_profile();

   private:
    friend class ProfileSlot;
    Guard(ProfileSlot* slot, std::unique_lock<std::mutex> lock);
    ProfileSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
  };

  explicit ProfileSlot(MediaCleaningScan media_references);
  explicit ProfileSlot(MediaReferenceScan media_references);
  explicit ProfileSlot(std::nullptr_t);  // a slot whose profiles reference no media
  ProfileSlot(const ProfileSlot&) = delete;
  ProfileSlot& operator=(const ProfileSlot&) = delete;

  // Waits for the lock. A poisoned slot answers "lock poisoned" (code store) and stays locked by
  // no one.
  Result<Guard, CommandError> lock();
  bool poisoned() const { return poisoned_.load(); }

  const MediaCleaningScan& media_references() const { return media_references_; }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  std::optional<OpenProfile> profile_;
  MediaCleaningScan media_references_;
};

// The commands of the slot. Each takes the lock for its whole run.
//
// profile_open: nothing when `id` is already open; otherwise closes the open profile and opens
// `id`, leaving the slot empty when that fails. Codes: invalid for a bad id or a deleted account,
// store otherwise.
Status<CommandError> profile_open(ProfileSlot& slot, const std::filesystem::path& data_dir,
                                  std::string_view id);
// What profile_open adds to the text of a damaged database: the file stays as it is, and the
// drafts come back with the latest backup.
inline constexpr std::string_view kDamagedWayBack =
    ". Die Datei bleibt unverändert. Die Entwürfe kommen mit der letzten Sicherung zurück: "
    "Einstellungen › Sicherung › Passwort eingeben; die beschädigte Datei wird dabei neben der "
    "neuen aufbewahrt";

// What profile_open adds after kDamagedWayBack when the account folder cannot be written (the
// way back writes there): the folder between the two.
inline constexpr std::string_view kReadOnlyFolderStart = ". Der Ordner ";
inline constexpr std::string_view kReadOnlyFolderEnd =
    " ist schreibgeschützt; die Sicherung kann erst zurückkommen, wenn in ihn geschrieben werden "
    "kann";

// Fills the restored database (a restore merges its backup into it) and commits; a failure is
// the way back's answer, and nothing of it stays.
using RestoreFill = std::function<Status<CommandError>(Connection& db)>;
// Told the name of each step of the way back once it is done; for the tests that kill it there.
using WayBackStep = std::function<void(std::string_view step)>;

// For a restore from a backup onto a profile whose database is damaged, under the slot's lock
// and with no profile open: makes the restored database whole beside the damaged one (a new
// profile database that `fill` fills and commits), then moves <account>/velmari.db and its
// journal files aside, to "velmari-beschaedigt-<UTC time>.db" (and "-wal", "-shm", "-journal"),
// never over a file and never deleting one, puts the restored database in its place (all or
// nothing, see the head comment) and opens the profile on it into the slot, without the media
// and library clean-ups (every later open holds both clean-ups back while the kept entry stays,
// file, link or folder, since its rows may name any of them). The restored database never takes
// over an earlier version's top-level velmari.db: it starts from the backup alone. Gives the path
// the damaged file was kept under; none when a profile is open or the database is sound or absent
// (then nothing is touched and `fill` not called). A database the open refuses for another reason
// than damage (a folder where its log belongs, a file it may not read) answers the open's error,
// nothing set aside; so is a record that the open refuses. A failure of `fill` is answered as it
// is; one to make the restored database or to set the files aside "beschädigte Datenbank nicht
// beiseitegelegt: <cause>" (before the record is ready the damaged files stay where they are and
// what was made is removed, the record's part file too; after, a file moved stays under its kept
// name and the next open finishes the swap); one to open the restored database after the swap
// "beschädigte Datenbank aufbewahrt als <path>, neuer Bestand nicht geöffnet: <cause>". Both keep
// the code of their cause. A disk that fills up is said as such (kDiskFull), a read-only one too
// (kReadOnly).
Result<std::optional<std::filesystem::path>, CommandError> reopen_damaged_profile(
    ProfileSlot::Guard& guard, const std::filesystem::path& data_dir, std::string_view id,
    const RestoreFill& fill, const WayBackStep& after_step = {});

// Closes the open profile, if any.
Status<CommandError> profile_close(ProfileSlot& slot);
// Closes `id` if it is the open profile, writes its deletion marker and removes its folder:
// true when a folder was removed, false when there was none. Codes as for profile_open.
Result<bool, CommandError> profile_delete(ProfileSlot& slot, const std::filesystem::path& data_dir,
                                          std::string_view id);
// A copy of the open profile's media folder, taken under the lock and released at once.
Result<std::filesystem::path, CommandError> open_media_dir(ProfileSlot& slot);

}  // namespace velmari::store
