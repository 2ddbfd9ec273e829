// Profiles and the open-profile slot; see profile.h for the layout and the invariants.
#include "store/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>

#include "core/rename_no_replace.h"
#include "store/housekeeping.h"
#include "store/schema.h"
#include "store/stored_file.h"

namespace velmari::store {
namespace fs = std::filesystem;

namespace {

// The name a damaged database is kept under beside the new one after a restore.
constexpr std::string_view kDamagedKeptPrefix = "velmari-beschaedigt-";

void report(const std::string& line) {
  std::string text = line + "\n";
  std::fputs(text.c_str(), stderr);
}

// Whether an entry exists, following links; an entry that cannot be inspected counts as absent.
bool exists_quietly(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// Moves an earlier version's top-level velmari.db (and media/, when the account has none yet)
// into the account folder.
Status<ProfileError> adopt_earlier_data(const fs::path& data_dir, const fs::path& account,
                                        std::string_view id) {
  {
    // The truncating checkpoint folds the write-ahead log into the file, and closing this only
    // connection removes the log files, so the database file alone carries all its data.
    auto old = Connection::open(data_dir / "velmari.db");
    if (!old) return Err(ProfileError::store(std::move(old).error()));
    auto checkpoint = old->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!checkpoint) return Err(ProfileError::store(std::move(checkpoint).error()));
    auto row = checkpoint->step();
    if (!row) return Err(ProfileError::store(std::move(row).error()));
  }
  std::error_code ec;
  if (exists_quietly(data_dir / "media") && !exists_quietly(account / "media")) {
    fs::rename(data_dir / "media", account / "media", ec);
    if (ec) return Err(ProfileError::data_dir(ec));
  }
  fs::rename(data_dir / "velmari.db", account / "velmari.db", ec);
  if (ec) return Err(ProfileError::data_dir(ec));
  report("Lokaler Bestand: alte velmari.db an das Konto " + std::string(id) + " übergeben");
  return {};
}

// Writes an empty marker file, creating it or emptying an existing one.
Status<ProfileError> write_marker(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return Err(ProfileError::data_dir(std::error_code(errno, std::system_category())));
  ::close(fd);
  return {};
}

// Why the clean-ups must hold back for a damaged database that a restore kept beside the
// profile's new one, if one is there: an entry "velmari-beschaedigt-<time>.db" of any kind (the
// file, or the link or folder that stood at velmari.db), whose drafts may name any of the files.
// An account folder that cannot be read holds back too: a kept entry may be among what it hides.
std::optional<std::string> kept_damaged_database(const fs::path& account) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(account, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kDamagedKeptPrefix) && name.ends_with(".db")) {
      return "beschädigte Datenbank aufbewahrt (" + name + ")";
    }
  }
  if (ec) return "Kontoordner nicht lesbar: " + io_error_text(ec);
  return std::nullopt;
}

// Whether the open may take over an earlier version's top-level database.
enum class Adoption { allowed, never };

// The open; without a scan (a profile on a new database that a restore is about to fill) the
// media and library clean-ups are left out.
Result<OpenProfile, ProfileError> load_profile_with(const fs::path& data_dir, std::string_view id,
                                                    const MediaCleaningScan* media_references,
                                                    Adoption adoption) {
  VELMARI_ASSIGN_OR_RETURN(fs::path account, account_dir(data_dir, id));
  if (exists_quietly(deletion_marker_path(data_dir, id))) return Err(ProfileError::deleted(id));

  std::error_code ec;
  fs::create_directories(account, ec);
  if (ec) return Err(ProfileError::data_dir(ec));

  if (adoption == Adoption::allowed && !exists_quietly(account / "velmari.db") &&
      exists_quietly(data_dir / "velmari.db")) {
    VELMARI_TRY(adopt_earlier_data(data_dir, account, id));
  }

  auto db = open_profile_database(account / "velmari.db");
  if (!db) return Err(ProfileError::store(std::move(db).error()));

  upkeep_draft_ids(*db);

  fs::path media = account / "media";
  fs::path library = account / "library";
  if (media_references == nullptr) {
    return OpenProfile{std::string(id), std::move(db).value(), std::move(media), std::move(library)};
  }
  if (auto held = kept_damaged_database(account)) {
    // The kept database's drafts and library entries cannot be read here and may name any of the
    // files, so none of them is known to be unused while it stays. A folder that is a symbolic
    // link still keeps the profile closed.
    for (const fs::path* folder : {&media, &library}) {
      auto dir_fd = open_profile_folder(*folder);
      if (!dir_fd) return Err(ProfileError::file(std::move(dir_fd).error()));
      if (*dir_fd >= 0) ::close(*dir_fd);
    }
    report("Medien und Bibliothek nicht aufgeräumt: " + *held);
    return OpenProfile{std::string(id), std::move(db).value(), std::move(media), std::move(library)};
  }
  auto referenced = (*media_references)(*db);
  if (!referenced) return Err(ProfileError::store(std::move(referenced).error()));
  if (referenced->unreadable_drafts > 0 || referenced->unreadable_logo) {
    // A draft or a logo setting that cannot be read may name any of the files; none of them is
    // known to be unused. The folder is still examined: one that is a symbolic link keeps the
    // profile closed.
    auto dir_fd = open_profile_folder(media);
    if (!dir_fd) return Err(ProfileError::file(std::move(dir_fd).error()));
    if (*dir_fd >= 0) ::close(*dir_fd);
    std::string why;
    if (referenced->unreadable_drafts > 0) {
      why = std::to_string(referenced->unreadable_drafts) + " Entwürfe nicht lesbar";
    }
    if (referenced->unreadable_logo) {
      if (!why.empty()) why += ", ";
      why += "Logo-Einstellung nicht lesbar";
    }
    report("Medien nicht aufgeräumt: " + why);
  } else {
    auto media_removed = remove_unreferenced_files(media, referenced->names,
                                                   OwnNames::stored_and_leftovers);
    if (!media_removed) return Err(ProfileError::file(std::move(media_removed).error()));
    if (*media_removed > 0) report("Medien aufgeräumt: " + std::to_string(*media_removed));
  }

  VELMARI_ASSIGN_OR_RETURN(std::uint64_t library_removed, clean_library_folder(*db, library));
  if (library_removed > 0) report("Bibliothek aufgeräumt: " + std::to_string(library_removed));

  return OpenProfile{std::string(id), std::move(db).value(), std::move(media), std::move(library)};
}

}  // namespace

bool is_account_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

Result<fs::path, ProfileError> account_dir(const fs::path& data_dir, std::string_view id) {
  if (!is_account_id(id)) return Err(ProfileError::invalid_account_id(id));
  return data_dir / "accounts" / std::string(id);
}

fs::path deletion_marker_path(const fs::path& data_dir, std::string_view id) {
  return data_dir / "accounts" / (std::string(id) + ".deleted");
}

MediaCleaningScan cleaning_scan_of(MediaReferenceScan names) {
  if (!names) return {};
  return [names = std::move(names)](Connection& db) -> Result<MediaReferences, StoreError> {
    VELMARI_ASSIGN_OR_RETURN(std::set<std::string> found, names(db));
    return MediaReferences{std::move(found), 0, false};
  };
}

Result<OpenProfile, ProfileError> load_profile(const fs::path& data_dir, std::string_view id,
                                               const MediaReferenceScan& media_references) {
  return load_profile(data_dir, id, cleaning_scan_of(media_references));
}

Result<OpenProfile, ProfileError> load_profile(const fs::path& data_dir, std::string_view id,
                                               const MediaCleaningScan& media_references) {
  return load_profile_with(data_dir, id, &media_references, Adoption::allowed);
}

namespace {

// A UTC time for a file name: YYYYMMDD-HHMMSS.
std::string file_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Moves the damaged database and its journal files to a free "velmari-beschaedigt-<time>.db"
// name beside it; gives the database's new path.
Result<fs::path, CommandError> set_aside_database(const fs::path& account) {
  static constexpr const char* kSuffixes[] = {"", "-wal", "-shm", "-journal"};
  const std::string stem = std::string(kDamagedKeptPrefix) + file_time_now();
  fs::path kept;
  for (unsigned n = 1;; ++n) {
    kept = account / (stem + (n > 1 ? "-" + std::to_string(n) : std::string()) + ".db");
    bool free = true;
    for (const char* suffix : kSuffixes) free = free && !entry_exists(kept.string() + suffix);
    if (free) break;
  }
  for (const char* suffix : kSuffixes) {
    const std::string from = (account / "velmari.db").string() + suffix;
    const std::string to = kept.string() + suffix;
    // Never over a file, also where the file system has no exchange-free rename.
    auto moved = rename_no_replace(from, to);
    if (moved) continue;
    if (moved.error() == std::errc::no_such_file_or_directory && *suffix != '\0') continue;
    return Err(profile_error_to_command_error(ProfileError::data_dir(moved.error()),
                                              ProfileErrorCodes::ByKind));
  }
  return kept;
}

}  // namespace

Result<std::optional<fs::path>, CommandError> reopen_damaged_profile(ProfileSlot::Guard& guard,
                                                                     const fs::path& data_dir,
                                                                     std::string_view id) {
  auto fail = [](const ProfileError& e) {
    return profile_error_to_command_error(e, ProfileErrorCodes::ByKind);
  };
  auto in_context = [](std::string context, CommandError cause) {
    cause.message = std::move(context) + cause.message;
    return cause;
  };
  if (guard.profile() != nullptr) return std::optional<fs::path>();
  auto account = account_dir(data_dir, id);
  if (!account) return Err(fail(account.error()));
  if (exists_quietly(deletion_marker_path(data_dir, id))) return Err(fail(ProfileError::deleted(id)));
  auto checked = check_database_file(*account / "velmari.db");
  if (checked) return std::optional<fs::path>();
  // What stands in the way of a sound database, or what keeps it from being read, is answered as
  // the open answers it; only a damaged database is set aside.
  if (checked.error().kind() != StoreError::Kind::Damaged) {
    return Err(fail(ProfileError::store(std::move(checked).error())));
  }
  auto kept = set_aside_database(*account);
  if (!kept) {
    return Err(in_context("beschädigte Datenbank nicht beiseitegelegt: ", std::move(kept).error()));
  }
  // The new database starts from the backup alone: an earlier version's database at the top of
  // the data folder is never taken over here, since its drafts were in neither.
  auto loaded = load_profile_with(data_dir, id, nullptr, Adoption::never);
  if (!loaded) {
    return Err(in_context("beschädigte Datenbank aufbewahrt als " + kept->string() +
                              ", neuer Bestand nicht geöffnet: ",
                          fail(loaded.error())));
  }
  guard.content().emplace(std::move(loaded).value());
  return std::optional<fs::path>(std::move(kept).value());
}

// ---- the slot ----

ProfileSlot::Guard::Guard(ProfileSlot* slot, std::unique_lock<std::mutex> lock)
    : slot_(slot), lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

ProfileSlot::Guard::Guard(Guard&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)),
      lock_(std::move(other.lock_)),
      exceptions_at_start_(other.exceptions_at_start_) {}

ProfileSlot::Guard::~Guard() {
  // More exceptions in flight than when the lock was taken: the holder is being unwound, and
  // whatever it was doing to the profile may be half done.
  if (slot_ && std::uncaught_exceptions() > exceptions_at_start_) slot_->poisoned_.store(true);
}

std::optional<OpenProfile>& ProfileSlot::Guard::content() { return slot_->profile_; }

OpenProfile* ProfileSlot::Guard::profile() {
  return slot_->profile_ ? &*slot_->profile_ : nullptr;
}

Result<OpenProfile*, CommandError> ProfileSlot::Guard::open_profile() {
  if (OpenProfile* p = profile()) return p;
  return Err(no_open_profile_error());
}

ProfileSlot::ProfileSlot(MediaCleaningScan media_references)
    : media_references_(std::move(media_references)) {}

ProfileSlot::ProfileSlot(MediaReferenceScan media_references)
    : media_references_(cleaning_scan_of(std::move(media_references))) {}

ProfileSlot::ProfileSlot(std::nullptr_t) {}

Result<ProfileSlot::Guard, CommandError> ProfileSlot::lock() {
  std::unique_lock lock(mu_);
  if (poisoned_.load()) return Err(lock_poisoned_error());
  return Guard(this, std::move(lock));
}

Status<CommandError> profile_open(ProfileSlot& slot, const fs::path& data_dir,
                                  std::string_view id) {
  VELMARI_ASSIGN_OR_RETURN(ProfileSlot::Guard guard, slot.lock());
  OpenProfile* open = guard.profile();
  if (open && open->account_id == id) return {};
  guard.content().reset();
  auto loaded = load_profile(data_dir, id, slot.media_references());
  if (!loaded) {
    CommandError error = profile_error_to_command_error(loaded.error(), ProfileErrorCodes::ByKind);
    const StoreError* inner = loaded.error().store_error();
    if (inner && inner->kind() == StoreError::Kind::Damaged) error.message += kDamagedWayBack;
    return Err(std::move(error));
  }
  guard.content().emplace(std::move(loaded).value());
  return {};
}

Status<CommandError> profile_close(ProfileSlot& slot) {
  VELMARI_ASSIGN_OR_RETURN(ProfileSlot::Guard guard, slot.lock());
  guard.content().reset();
  return {};
}

Result<bool, CommandError> profile_delete(ProfileSlot& slot, const fs::path& data_dir,
                                          std::string_view id) {
  VELMARI_ASSIGN_OR_RETURN(ProfileSlot::Guard guard, slot.lock());
  auto fail = [](const ProfileError& e) {
    return profile_error_to_command_error(e, ProfileErrorCodes::ByKind);
  };
  auto account = account_dir(data_dir, id);
  if (!account) return Err(fail(account.error()));
  if (OpenProfile* open = guard.profile(); open && open->account_id == id) guard.content().reset();

  std::error_code ec;
  fs::create_directories(data_dir / "accounts", ec);
  if (ec) return Err(fail(ProfileError::data_dir(ec)));
  if (auto marked = write_marker(deletion_marker_path(data_dir, id)); !marked) {
    return Err(fail(marked.error()));
  }
  if (!exists_quietly(*account)) return false;
  fs::remove_all(*account, ec);
  if (ec) return Err(fail(ProfileError::data_dir(ec)));
  return true;
}

Result<fs::path, CommandError> open_media_dir(ProfileSlot& slot) {
  VELMARI_ASSIGN_OR_RETURN(ProfileSlot::Guard guard, slot.lock());
  VELMARI_ASSIGN_OR_RETURN(OpenProfile * open, guard.open_profile());
  return open->media_dir;
}

}  // namespace velmari::store
