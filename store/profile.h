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

  explicit ProfileSlot(MediaReferenceScan media_references);
  ProfileSlot(const ProfileSlot&) = delete;
  ProfileSlot& operator=(const ProfileSlot&) = delete;

  // Waits for the lock. A poisoned slot answers "lock poisoned" (code store) and stays locked by
  // no one.
  Result<Guard, CommandError> lock();
  bool poisoned() const { return poisoned_.load(); }

  const MediaReferenceScan& media_references() const { return media_references_; }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  std::optional<OpenProfile> profile_;
  MediaReferenceScan media_references_;
};

// The commands of the slot. Each takes the lock for its whole run.
//
// profile_open: nothing when `id` is already open; otherwise closes the open profile and opens
// `id`, leaving the slot empty when that fails. Codes: invalid for a bad id or a deleted account,
// store otherwise.
Status<CommandError> profile_open(ProfileSlot& slot, const std::filesystem::path& data_dir,
                                  std::string_view id);
// Closes the open profile, if any.
Status<CommandError> profile_close(ProfileSlot& slot);
// Closes `id` if it is the open profile, writes its deletion marker and removes its folder:
// true when a folder was removed, false when there was none. Codes as for profile_open.
Result<bool, CommandError> profile_delete(ProfileSlot& slot, const std::filesystem::path& data_dir,
                                          std::string_view id);
// A copy of the open profile's media folder, taken under the lock and released at once.
Result<std::filesystem::path, CommandError> open_media_dir(ProfileSlot& slot);

}  // namespace velmari::store
