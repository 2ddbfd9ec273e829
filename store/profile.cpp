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
#include <vector>

#include "core/rename_no_replace.h"
#include "core/unique_fd.h"
#include "store/housekeeping.h"
#include "store/schema.h"
#include "store/stored_file.h"

namespace velmari::store {
namespace fs = std::filesystem;

namespace {

// The name a damaged database is kept under beside the new one after a restore.
constexpr std::string_view kDamagedKeptPrefix = "velmari-beschaedigt-";
// The way back's own names in the account folder: the restored database while it is made
// ("velmari-wiederherstellung-<stem>.db"), the record of a way back under way and the record's
// name while it is written.
constexpr std::string_view kRestoredPrefix = "velmari-wiederherstellung-";
constexpr std::string_view kWayBackRecord = "velmari-wiederherstellung.record";
constexpr std::string_view kWayBackRecordPart = "velmari-wiederherstellung.record.part";
// The files SQLite keeps beside a database, and the database itself ("").
constexpr const char* kDatabaseSuffixes[] = {"", "-wal", "-shm", "-journal"};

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

std::error_code last_error() { return {errno, std::system_category()}; }

Status<std::error_code> flush_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Err(last_error());
  }
  return {};
}

// Makes what stands at `path`, opened read-only with `flags`, durable.
Status<std::error_code> flush_path(const fs::path& path, int flags) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
  if (fd.get() < 0) return Err(last_error());
  return flush_fd(fd.get());
}

// Makes the entries of `folder` (a rename, a new or removed name) durable.
Status<std::error_code> flush_folder(const fs::path& folder) {
  return flush_path(folder, O_DIRECTORY);
}

// Makes the bytes of the regular file at `path` durable.
Status<std::error_code> flush_file(const fs::path& path) { return flush_path(path, O_NOFOLLOW); }

// What lstat finds at `path`: nothing (ENOENT), or the entry; another failure is an error.
Result<std::optional<struct stat>, std::error_code> entry_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return std::optional<struct stat>(st);
  if (errno == ENOENT) return std::optional<struct stat>();
  return Err(last_error());
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Removes the regular file at `path` if one is there; anything else at the name stays.
Status<std::error_code> remove_own_file(const fs::path& path) {
  VELMARI_ASSIGN_OR_RETURN(auto entry, entry_at(path));
  if (!entry || !S_ISREG(entry->st_mode)) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Err(last_error());
  return {};
}

// A way back under way: its state and the stem ("<YYYYMMDD-HHMMSS>" or "<...>-<n>") that both the
// restored database's name and the damaged one's kept name are made of.
struct WayBack {
  enum class State { building, ready };
  State state;
  std::string stem;

  fs::path restored(const fs::path& account) const {
    return account / (std::string(kRestoredPrefix) + stem + ".db");
  }
  fs::path kept(const fs::path& account) const {
    return account / (std::string(kDamagedKeptPrefix) + stem + ".db");
  }
};

bool digits(std::string_view text, std::size_t n) {
  if (text.size() != n) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether `stem` is of the form the way back gives: 8 digits, "-", 6 digits, then none or "-"
// and a number from 2 on without leading zero. So a record, whatever its bytes, can name nothing
// but the way back's own files.
bool is_way_back_stem(std::string_view stem) {
  if (stem.size() < 15 || !digits(stem.substr(0, 8), 8) || stem[8] != '-' ||
      !digits(stem.substr(9, 6), 6)) {
    return false;
  }
  std::string_view number = stem.substr(15);
  if (number.empty()) return true;
  if (number.size() < 2 || number.size() > 6 || number[0] != '-' || number[1] == '0') return false;
  if (!digits(number.substr(1), number.size() - 1)) return false;
  return number != "-1";
}

std::string record_text(const WayBack& way_back) {
  return std::string(way_back.state == WayBack::State::ready ? "ready " : "building ") +
         way_back.stem + "\n";
}

// The record read back: exactly "building <stem>\n" or "ready <stem>\n"; anything else reads as
// none.
std::optional<WayBack> parse_record(std::string_view text) {
  if (!text.ends_with('\n')) return std::nullopt;
  text.remove_suffix(1);
  WayBack way_back{WayBack::State::building, {}};
  if (text.starts_with("building ")) {
    text.remove_prefix(9);
  } else if (text.starts_with("ready ")) {
    way_back.state = WayBack::State::ready;
    text.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  if (!is_way_back_stem(text)) return std::nullopt;
  way_back.stem = std::string(text);
  return way_back;
}

// One of the way back's own files opened for reading, or what stands at its name instead. The
// name is looked at before it is opened, so that a FIFO is never opened (which would wake a
// program waiting to write to it); the open follows no link and waits for no writer, and a name
// swapped between the look and the open counts as what the descriptor shows.
struct OwnEntry {
  UniqueFd fd;                  // the regular file, when one stands at the name
  struct stat st {};            // its state at opening
  std::optional<mode_t> other;  // what stands there instead, by its kind
};

Result<OwnEntry, std::error_code> open_own_entry(const fs::path& path) {
  OwnEntry out;
  VELMARI_ASSIGN_OR_RETURN(auto entry, entry_at(path));
  if (!entry) return out;
  if (!S_ISREG(entry->st_mode)) {
    out.other = entry->st_mode;
    return out;
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return out;
    if (errno == ELOOP) {
      out.other = S_IFLNK;
      return out;
    }
    return Err(last_error());
  }
  if (::fstat(fd.get(), &out.st) != 0) return Err(last_error());
  if (!S_ISREG(out.st.st_mode)) {
    out.other = out.st.st_mode;
    return out;
  }
  out.fd = std::move(fd);
  return out;
}

// The failure `ec` of a step at `path`, or, when what stands there now is no file, the refusal
// that names it.
ProfileError named_failure(const fs::path& path, const std::error_code& ec) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return ProfileError::data_dir_text(entry_in_the_way_text(path, st.st_mode));
  }
  return ProfileError::data_dir(ec);
}

Status<std::error_code> write_whole(int fd, std::string_view text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_error());
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Writes the record whole and durably: under its part name first, made new, flushed, then renamed
// over the record, and the folder flushed. What stands at either name and is no file (a folder, a
// link, a FIFO) is named and nothing is written; a part file this made is removed again when the
// record does not take its name.
Status<ProfileError> write_record(const fs::path& account, const WayBack& way_back) {
  const fs::path part = account / kWayBackRecordPart;
  const fs::path record = account / kWayBackRecord;
  for (const fs::path* name : {&part, &record}) {
    auto entry = entry_at(*name);
    if (!entry) return Err(ProfileError::data_dir(entry.error()));
    if (*entry && !S_ISREG((*entry)->st_mode)) {
      return Err(ProfileError::data_dir_text(entry_in_the_way_text(*name, (*entry)->st_mode)));
    }
  }
  // A part file that stands is one a write cut short left.
  if (auto removed = remove_own_file(part); !removed) {
    return Err(ProfileError::data_dir(removed.error()));
  }
  const UniqueFd fd(
      ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Err(named_failure(part, last_error()));
  struct stat made {};
  if (::fstat(fd.get(), &made) != 0) {
    const std::error_code ec = last_error();
    ::unlink(part.c_str());  // made new just now
    return Err(ProfileError::data_dir(ec));
  }
  auto remove_made = [&] {
    struct stat st {};
    if (::lstat(part.c_str(), &st) == 0 && st.st_dev == made.st_dev && st.st_ino == made.st_ino) {
      ::unlink(part.c_str());
    }
  };
  Status<std::error_code> written = write_whole(fd.get(), record_text(way_back));
  if (written) written = flush_fd(fd.get());
  if (!written) {
    remove_made();
    return Err(ProfileError::data_dir(written.error()));
  }
  if (::rename(part.c_str(), record.c_str()) != 0) {
    const std::error_code ec = last_error();
    remove_made();
    return Err(named_failure(record, ec));
  }
  if (auto flushed = flush_folder(account); !flushed) {
    return Err(ProfileError::data_dir(flushed.error()));
  }
  return {};
}

Status<std::error_code> drop_record(const fs::path& account) {
  if (::unlink((account / kWayBackRecord).c_str()) != 0 && errno != ENOENT) {
    return Err(last_error());
  }
  return flush_folder(account);
}

// The record of a way back under way in `account`, if one reads; a record that cannot be read
// as one names nothing and is left as it is. What stands at its name and is no file is refused
// with the text that names it, and never waited on.
Result<std::optional<WayBack>, ProfileError> read_record(const fs::path& account) {
  const fs::path path = account / kWayBackRecord;
  auto entry = open_own_entry(path);
  if (!entry) {
    if (entry.error() == std::errc::not_a_directory) return std::optional<WayBack>();
    return Err(ProfileError::data_dir(entry.error()));
  }
  if (entry->other) {
    return Err(ProfileError::data_dir_text(entry_in_the_way_text(path, *entry->other)));
  }
  if (entry->fd.get() < 0) return std::optional<WayBack>();
  char text[64];
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(entry->fd.get(), text + got, sizeof text - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == sizeof text) break;
  }
  auto way_back = parse_record(std::string_view(text, got));
  if (!way_back) report("Lokaler Bestand: " + std::string(kWayBackRecord) + " nicht lesbar, bleibt");
  return way_back;
}

// Removes what a way back that did not get ready made: the restored database with its journals
// and the files of its creation (".new"), regular files of exactly those names only.
Status<std::error_code> remove_restored(const fs::path& account, const WayBack& way_back) {
  for (const char* stage : {"", ".new"}) {
    for (const char* suffix : kDatabaseSuffixes) {
      VELMARI_TRY(remove_own_file(way_back.restored(account).string() + stage + suffix));
    }
  }
  return {};
}

// Moves `from` to `to` unless that is done: nothing at `from` is done; the same file at both
// names (a move by link and removal cut short) loses its old name.
Status<std::error_code> move_once(const fs::path& from, const fs::path& to) {
  VELMARI_ASSIGN_OR_RETURN(auto source, entry_at(from));
  if (!source) return {};
  VELMARI_ASSIGN_OR_RETURN(auto target, entry_at(to));
  if (target && target->st_dev == source->st_dev && target->st_ino == source->st_ino) {
    if (::unlink(from.c_str()) != 0 && errno != ENOENT) return Err(last_error());
    return {};
  }
  return rename_no_replace(from, to);
}

std::uint32_t big_endian(const unsigned char* bytes, int n) {
  std::uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Why what stands at the restored name cannot take velmari.db's place, or none when it can: a
// regular file reached without a link, with SQLite's header, and whole by that header (its page
// size, and its number of pages where the header says that number is current; else a whole
// number of pages). The way back flushed such a file before it recorded ready; anything else at
// the name is not the way back's database.
Result<std::optional<std::string>, std::error_code> not_restorable(const fs::path& restored) {
  const std::string name = restored.filename().string();
  VELMARI_ASSIGN_OR_RETURN(const OwnEntry entry, open_own_entry(restored));
  if (entry.other) return std::optional<std::string>(not_a_file_text(name, *entry.other));
  if (entry.fd.get() < 0) return std::optional<std::string>(name + " fehlt");
  unsigned char head[100];
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::pread(entry.fd.get(), head + got, sizeof head - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_error());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  constexpr std::string_view kSqliteHeader("SQLite format 3\0", 16);
  if (got < sizeof head ||
      std::string_view(reinterpret_cast<const char*>(head), kSqliteHeader.size()) != kSqliteHeader) {
    return std::optional<std::string>(name + " ist keine SQLite-Datenbank");
  }
  std::uint64_t page_size = big_endian(head + 16, 2);
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) {
    return std::optional<std::string>(name + " ist keine SQLite-Datenbank");
  }
  const std::uint64_t pages = big_endian(head + 28, 4);
  const bool pages_current = pages > 0 && big_endian(head + 92, 4) == big_endian(head + 24, 4);
  const auto size = static_cast<std::uint64_t>(entry.st.st_size);
  const bool whole = pages_current ? size == pages * page_size
                                   : size >= page_size && size % page_size == 0;
  if (!whole) {
    return std::optional<std::string>(
        name + " ist unvollständig (" + std::to_string(size) + " Bytes" +
        (pages_current ? " von " + std::to_string(pages * page_size) : std::string()) + ")");
  }
  return std::optional<std::string>();
}

// The swap of a ready way back, each step done once whatever was done before: the damaged
// database's log, shared index and journal go to their kept names first, then the database
// itself, then the restored database takes the name velmari.db; the folder is flushed. Once the
// restored file has its name (none stands under the restored name any more and the damaged
// database has its kept name), nothing is left to do. Gives none when the restored database has
// its place, else why what stands at the restored name cannot take it; then nothing is moved.
Result<std::optional<std::string>, std::error_code> swap_in_restored(
    const fs::path& account, const WayBack& way_back, const WayBackStep& after_step) {
  VELMARI_ASSIGN_OR_RETURN(auto restored, entry_at(way_back.restored(account)));
  if (!restored && entry_exists(way_back.kept(account))) {
    VELMARI_TRY(flush_folder(account));
    return std::optional<std::string>();
  }
  VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> why_not,
                           not_restorable(way_back.restored(account)));
  if (why_not) return why_not;
  const std::string database = (account / "velmari.db").string();
  const std::string kept = way_back.kept(account).string();
  for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
    VELMARI_TRY(move_once(database + suffix, kept + suffix));
    if (after_step) after_step(std::string("moved velmari.db") + suffix);
  }
  VELMARI_TRY(rename_no_replace(way_back.restored(account), account / "velmari.db"));
  if (after_step) after_step("restored in place");
  VELMARI_TRY(flush_folder(account));
  return std::optional<std::string>();
}

// Puts back what a swap cut short had moved of the damaged database (which happens only when the
// restored file was changed from outside since), the database first; the folder is flushed.
// Gives the names put back.
Result<std::vector<std::string>, std::error_code> put_back_damaged(const fs::path& account,
                                                                   const WayBack& way_back) {
  std::vector<std::string> put_back;
  const std::string database = (account / "velmari.db").string();
  const std::string kept = way_back.kept(account).string();
  for (const char* suffix : {"", "-journal", "-shm", "-wal"}) {
    VELMARI_ASSIGN_OR_RETURN(auto moved, entry_at(kept + suffix));
    if (!moved) continue;
    VELMARI_TRY(move_once(kept + suffix, database + suffix));
    put_back.push_back(std::string("velmari.db") + suffix);
  }
  if (!put_back.empty()) VELMARI_TRY(flush_folder(account));
  return put_back;
}

// Settles a way back that a kill or a failure cut short, before anything else of the open: a
// ready one is finished (the damaged files go to their kept names, the restored database takes
// its place) when its restored database stands whole; one that was not ready loses what it made,
// and the damaged database, which it never touched, stays as it was. A ready one whose restored
// database is not there whole (something else stands at its name, or nothing) touches nothing
// for it and says so: what a cut-short swap had moved goes back. The record is dropped when its
// work is settled.
Status<ProfileError> settle_way_back(const fs::path& account) {
  auto data_dir_error = [](const std::error_code& ec) { return ProfileError::data_dir(ec); };
  VELMARI_ASSIGN_OR_RETURN(std::optional<WayBack> record, read_record(account));
  if (!record) {
    if (auto removed = remove_own_file(account / kWayBackRecordPart); !removed) {
      return Err(data_dir_error(removed.error()));
    }
    return {};
  }
  const WayBack& way_back = *record;
  std::string done;
  if (way_back.state == WayBack::State::building) {
    if (auto removed = remove_restored(account, way_back); !removed) {
      return Err(data_dir_error(removed.error()));
    }
  } else {
    auto swapped = swap_in_restored(account, way_back, {});
    if (!swapped) return Err(data_dir_error(swapped.error()));
    if (*swapped) {
      auto put_back = put_back_damaged(account, way_back);
      if (!put_back) return Err(data_dir_error(put_back.error()));
      done = "Lokaler Bestand: Wiederherstellung nicht abgeschlossen, " + **swapped + "; ";
      if (put_back->empty()) {
        done += "velmari.db bleibt unverändert";
      } else {
        done += "zurück an ihren Platz gestellt:";
        for (std::size_t i = 0; i < put_back->size(); ++i) {
          done += (i == 0 ? " " : ", ") + (*put_back)[i];
        }
      }
    } else if (entry_exists(way_back.kept(account))) {
      done = "Lokaler Bestand: Wiederherstellung abgeschlossen, beschädigte Datenbank aufbewahrt "
             "als " + way_back.kept(account).string();
    } else {
      done = "Lokaler Bestand: Wiederherstellung abgeschlossen";
    }
    // A ready way back without a database at velmari.db (moved away by hand) leaves no database
    // to open: never a new empty one in its place.
    auto database = entry_at(account / "velmari.db");
    if (!database) return Err(data_dir_error(database.error()));
    if (!*database) {
      return Err(ProfileError::data_dir_text(
          (*swapped ? "velmari.db fehlt, Wiederherstellung nicht abgeschlossen, " + **swapped
                    : std::string("velmari.db fehlt nach der Wiederherstellung")) +
          " (" + std::string(kWayBackRecord) + ")"));
    }
  }
  if (auto dropped = drop_record(account); !dropped) return Err(data_dir_error(dropped.error()));
  if (!done.empty()) report(done);
  return {};
}

// The open; without a scan (a profile on a new database that a restore is about to fill) the
// media and library clean-ups are left out.
Result<OpenProfile, ProfileError> load_profile_with(const fs::path& data_dir, std::string_view id,
                                                    const MediaCleaningScan* media_references,
                                                    Adoption adoption) {
  VELMARI_ASSIGN_OR_RETURN(fs::path account, account_dir(data_dir, id));
  if (exists_quietly(deletion_marker_path(data_dir, id))) return Err(ProfileError::deleted(id));
  VELMARI_TRY(settle_way_back(account));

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

// A stem for a new way back whose every name is free: the kept names of the damaged database and
// its journals, the restored database's with its journals and creation files.
std::string free_stem(const fs::path& account) {
  const std::string time = file_time_now();
  for (unsigned n = 1;; ++n) {
    WayBack way_back{WayBack::State::building, time + (n > 1 ? "-" + std::to_string(n) : "")};
    bool free = true;
    for (const char* suffix : kDatabaseSuffixes) {
      free = free && !entry_exists(way_back.kept(account).string() + suffix) &&
             !entry_exists(way_back.restored(account).string() + suffix) &&
             !entry_exists(way_back.restored(account).string() + ".new" + suffix);
    }
    if (free) return way_back.stem;
  }
}

// The restored database made whole under its own name: created and migrated, filled, committed,
// its log folded in and gone (the only connection closed), and its bytes flushed.
Status<CommandError> build_restored(const fs::path& path, const RestoreFill& fill) {
  auto store_failure = [](StoreError e) {
    return profile_error_to_command_error(ProfileError::store(std::move(e)),
                                          ProfileErrorCodes::ByKind);
  };
  auto file_failure = [](const std::error_code& ec) {
    return profile_error_to_command_error(ProfileError::data_dir(ec), ProfileErrorCodes::ByKind);
  };
  {
    auto db = open_profile_database(path);
    if (!db) return Err(store_failure(std::move(db).error()));
    VELMARI_TRY(fill(*db));
    auto checkpoint = db->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (!checkpoint) return Err(store_failure(std::move(checkpoint).error()));
    auto row = checkpoint->step();
    if (!row) return Err(store_failure(std::move(row).error()));
  }
  for (const char* suffix : {"-wal", "-journal"}) {
    auto log = entry_at(path.string() + suffix);
    if (!log) return Err(file_failure(log.error()));
    if (*log) return Err(file_failure(std::make_error_code(std::errc::device_or_resource_busy)));
  }
  if (auto removed = remove_own_file(path.string() + "-shm"); !removed) {
    return Err(file_failure(removed.error()));
  }
  if (auto flushed = flush_file(path); !flushed) return Err(file_failure(flushed.error()));
  return {};
}

}  // namespace

Result<std::optional<fs::path>, CommandError> reopen_damaged_profile(ProfileSlot::Guard& guard,
                                                                     const fs::path& data_dir,
                                                                     std::string_view id,
                                                                     const RestoreFill& fill,
                                                                     const WayBackStep& after_step) {
  auto fail = [](const ProfileError& e) {
    return profile_error_to_command_error(e, ProfileErrorCodes::ByKind);
  };
  auto fail_io = [&](const std::error_code& ec) { return fail(ProfileError::data_dir(ec)); };
  auto in_context = [](std::string context, CommandError cause) {
    cause.message = std::move(context) + cause.message;
    return cause;
  };
  auto step = [&](std::string_view name) {
    if (after_step) after_step(name);
  };
  if (guard.profile() != nullptr) return std::optional<fs::path>();
  auto account = account_dir(data_dir, id);
  if (!account) return Err(fail(account.error()));
  if (exists_quietly(deletion_marker_path(data_dir, id))) return Err(fail(ProfileError::deleted(id)));
  // A way back cut short before is settled first, as the open settles it.
  if (auto settled = settle_way_back(*account); !settled) return Err(fail(settled.error()));
  auto checked = check_database_file(*account / "velmari.db");
  if (checked) return std::optional<fs::path>();
  // What stands in the way of a sound database, or what keeps it from being read, is answered as
  // the open answers it; only a damaged database is set aside.
  if (checked.error().kind() != StoreError::Kind::Damaged) {
    return Err(fail(ProfileError::store(std::move(checked).error())));
  }

  // Until the record says ready, the damaged database and its journals are not touched: a kill or
  // a failure leaves them as they were, and what was made for the way back is removed (here, or
  // by the next open, which the record tells what it may remove).
  WayBack way_back{WayBack::State::building, free_stem(*account)};
  const std::string not_set_aside = "beschädigte Datenbank nicht beiseitegelegt: ";
  if (auto recorded = write_record(*account, way_back); !recorded) {
    return Err(in_context(not_set_aside, fail(recorded.error())));
  }
  step("building recorded");
  auto abandon = [&](CommandError cause) {
    if (remove_restored(*account, way_back) && drop_record(*account)) {
      step("abandoned");
    }
    return cause;
  };
  if (auto built = build_restored(way_back.restored(*account), fill); !built) {
    return Err(abandon(std::move(built).error()));
  }
  step("restored built");
  way_back.state = WayBack::State::ready;
  if (auto recorded = write_record(*account, way_back); !recorded) {
    return Err(abandon(in_context(not_set_aside, fail(recorded.error()))));
  }
  step("ready recorded");
  // From here on every open finishes the swap; a failure of it is answered, and the record stays
  // for the next open to finish. What stands at the restored name once it is changed from outside
  // is not put in place: nothing was moved for it, and the record goes, the entry stays.
  auto swapped = swap_in_restored(*account, way_back, after_step);
  if (!swapped) return Err(in_context(not_set_aside, fail_io(swapped.error())));
  if (*swapped) {
    (void)drop_record(*account);
    return Err(in_context(not_set_aside, fail(ProfileError::data_dir_text(**swapped))));
  }
  if (auto dropped = drop_record(*account); !dropped) {
    return Err(in_context(not_set_aside, fail_io(dropped.error())));
  }
  step("record dropped");
  const fs::path kept = way_back.kept(*account);
  // The restored database starts from the backup alone: an earlier version's database at the top
  // of the data folder is never taken over here, since its drafts were in neither.
  auto loaded = load_profile_with(data_dir, id, nullptr, Adoption::never);
  if (!loaded) {
    return Err(in_context("beschädigte Datenbank aufbewahrt als " + kept.string() +
                              ", neuer Bestand nicht geöffnet: ",
                          fail(loaded.error())));
  }
  guard.content().emplace(std::move(loaded).value());
  return std::optional<fs::path>(kept);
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
    if (inner && inner->kind() == StoreError::Kind::Damaged) {
      error.message += kDamagedWayBack;
      const fs::path account = data_dir / "accounts" / std::string(id);
      if (cannot_write_in(account)) {
        error.message += std::string(kReadOnlyFolderStart) + account.string() +
                         std::string(kReadOnlyFolderEnd);
      }
    }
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
