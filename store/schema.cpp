// Schema steps of the profile database. The statement texts are the schema's definition: a
// database created by any version of the application holds exactly these definitions in its
// sqlite_schema, so they must never be edited once released; a change is a new step.
#include "store/schema.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <system_error>

namespace velmari::store {

const std::array<std::string_view, kSchemaVersion> kSchemaSteps = {
    // 1: the profile's key/value settings.
    "CREATE TABLE app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT;",

    // 2: drafts and the statistics history.
    "CREATE TABLE drafts (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    body TEXT NOT NULL CHECK (json_valid(body)),\n"
    "    send_at TEXT,\n"
    "    post_ids TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(post_ids) AND json_type(post_ids) = 'array'),\n"
    "    created_at TEXT NOT NULL,\n"
    "    updated_at TEXT NOT NULL\n"
    ") STRICT;\n"
    "CREATE INDEX drafts_updated_at ON drafts (updated_at DESC);\n"
    "CREATE INDEX drafts_send_at ON drafts (send_at) WHERE send_at IS NOT NULL;\n"
    "-- The statistics history keeps one state per day; a missing number (NULL) never overwrites a stored one.\n"
    "CREATE TABLE account_stats (\n"
    "    channel_id TEXT NOT NULL,\n"
    "    day TEXT NOT NULL CHECK (day GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),\n"
    "    followers INTEGER CHECK (followers >= 0),\n"
    "    fetched_at TEXT NOT NULL,\n"
    "    PRIMARY KEY (channel_id, day)\n"
    ") STRICT;\n"
    "CREATE TABLE post_stats (\n"
    "    post_id TEXT NOT NULL,\n"
    "    day TEXT NOT NULL CHECK (day GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),\n"
    "    views INTEGER CHECK (views >= 0),\n"
    "    reach INTEGER CHECK (reach >= 0),\n"
    "    reactions INTEGER CHECK (reactions >= 0),\n"
    "    comments INTEGER CHECK (comments >= 0),\n"
    "    shares INTEGER CHECK (shares >= 0),\n"
    "    saves INTEGER CHECK (saves >= 0),\n"
    "    clicks INTEGER CHECK (clicks >= 0),\n"
    "    fetched_at TEXT NOT NULL,\n"
    "    PRIMARY KEY (post_id, day)\n"
    ") STRICT;",

    // 3: deletion marks of drafts.
    "CREATE TABLE draft_tombstones (id TEXT PRIMARY KEY, deleted_at TEXT NOT NULL) STRICT;",
};

Result<std::int64_t, StoreError> read_user_version(Connection& db) {
  return query_int64(db, "PRAGMA user_version");
}

namespace {

// One step in its own transaction: the step's statements and the new version commit together.
Status<StoreError> run_step(Connection& db, std::int64_t step) {
  auto attempt = [&]() -> Status<StoreError> {
    VELMARI_TRY(db.execute_batch("BEGIN DEFERRED"));
    VELMARI_TRY(db.execute_batch(kSchemaSteps[static_cast<std::size_t>(step - 1)]));
    VELMARI_TRY(db.execute_batch("PRAGMA user_version = " + std::to_string(step)));
    VELMARI_TRY(db.execute_batch("COMMIT"));
    return {};
  };
  Status<StoreError> done = attempt();
  if (!done) db.rollback_quietly();
  return done;
}

// The first 16 bytes of every SQLite database file.
constexpr std::string_view kSqliteHeader("SQLite format 3\0", 16);
// No database file SQLite writes is shorter than its smallest page.
constexpr off_t kSmallestDatabase = 512;
// The files SQLite keeps beside a database: its write-ahead log, the log's shared index, and the
// rollback journal.
constexpr const char* kJournalSuffixes[] = {"-wal", "-shm", "-journal"};

StoreError os_failure(std::string_view what, int err) {
  return StoreError::sqlite(std::string(what) + ": " +
                            io_error_text(std::error_code(err, std::system_category())));
}

// A folder, a link or anything else but a file where SQLite keeps a journal of the database is in
// the way: SQLite cannot open the database beside it, which would look like damage although the
// database may be sound. It is named, with where to find it; nothing is moved for it.
Status<StoreError> check_journal_entries(const std::filesystem::path& path) {
  for (const char* suffix : kJournalSuffixes) {
    std::filesystem::path journal = path;
    journal += suffix;
    struct stat st {};
    if (::lstat(journal.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return Err(os_failure(journal.filename().string(), errno));
    }
    if (S_ISREG(st.st_mode)) continue;
    return Err(StoreError::sqlite(entry_in_the_way_text(journal, st.st_mode, path.filename().string())));
  }
  return {};
}

// Whether a database file stands at `path`; one that does, but that SQLite would take for a new
// empty database or cannot take at all, is Damaged.
Result<bool, StoreError> existing_database(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Err(os_failure("velmari.db", errno));
  }
  if (!S_ISREG(st.st_mode)) return Err(StoreError::damaged("velmari.db ist keine gewöhnliche Datei"));
  if (st.st_size < kSmallestDatabase) {
    return Err(StoreError::damaged("velmari.db hat nur " + std::to_string(st.st_size) + " Bytes"));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(os_failure("velmari.db", errno));
  char head[16];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  const int err = errno;
  ::close(fd);
  if (got < 0) return Err(os_failure("velmari.db", err));
  if (std::string_view(head, static_cast<std::size_t>(got)) != kSqliteHeader) {
    return Err(StoreError::damaged("velmari.db ist keine SQLite-Datenbank"));
  }
  return true;
}

// A new database is made whole under a name of its own and only then put in place: the journal
// pragma writes the file's first page, so every velmari.db that stands has its header, and an
// empty or cut-short one is damage, never a new profile.
Status<StoreError> create_database(const std::filesystem::path& path) {
  std::filesystem::path fresh = path;
  fresh += ".new";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path leftover = fresh;
    leftover += suffix;
    ::unlink(leftover.c_str());  // a creation cut short earlier
  }
  {
    VELMARI_ASSIGN_OR_RETURN(Connection db, Connection::open(fresh));
    VELMARI_TRY(db.execute_batch(kProfilePragmas));
  }
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    return Err(os_failure("velmari.db anlegen", errno));
  }
  return {};
}

// One schema object: its type ("table", "index") and the table it belongs to.
struct SchemaObject {
  std::string type;
  std::string table;
};
// Per step, the objects it creates, by name (SQLite's own, "sqlite_", left out).
using StepObjects = std::array<std::map<std::string, SchemaObject>, kSchemaVersion>;

Result<std::map<std::string, SchemaObject>, StoreError> schema_objects(Connection& db) {
  std::map<std::string, SchemaObject> out;
  VELMARI_ASSIGN_OR_RETURN(
      Statement list,
      db.prepare("SELECT type, name, tbl_name FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' "
                 "ESCAPE '\\'"));
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(bool row, list.step());
    if (!row) break;
    VELMARI_ASSIGN_OR_RETURN(std::string type, list.column_text(0));
    VELMARI_ASSIGN_OR_RETURN(std::string name, list.column_text(1));
    VELMARI_ASSIGN_OR_RETURN(std::string table, list.column_text(2));
    out.emplace(std::move(name), SchemaObject{std::move(type), std::move(table)});
  }
  return out;
}

// What each step creates, learnt once by running the steps on a database in memory, so that it
// always follows the step texts.
const Result<StepObjects, StoreError>& step_objects() {
  static const Result<StepObjects, StoreError> objects = []() -> Result<StepObjects, StoreError> {
    VELMARI_ASSIGN_OR_RETURN(Connection db, Connection::open(":memory:"));
    StepObjects steps;
    std::map<std::string, SchemaObject> before;
    for (std::size_t step = 0; step < steps.size(); ++step) {
      VELMARI_TRY(db.execute_batch(kSchemaSteps[step]));
      VELMARI_ASSIGN_OR_RETURN(auto after, schema_objects(db));
      for (auto& [name, object] : after) {
        if (!before.count(name)) steps[step].emplace(name, object);
      }
      before = std::move(after);
    }
    return steps;
  }();
  return objects;
}

// Whether a failure of SQLite is the file's own damage (a malformed page, no database at all)
// rather than the machine's (a file it may not read, a lock, memory).
bool is_damage(Connection& db) {
  const int code = sqlite3_errcode(db.handle()) & 0xff;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// The check of a database that stands: SQLite's integrity check of the whole file, pages and
// every index against its table (anything but "ok", and a check that cannot run to its end for a
// page it cannot read, is Damaged with its first finding), then the schema against the version:
// a version no file has, a table or index of a step the version says ran missing, or one of a
// step it says did not run there. A newer version's schema is its own and is left to the version
// rule. The tables' CHECK constraints are left out of it: a row that breaks one (a body that is
// not JSON) is the drafts store's to keep and pass over, never a reason to refuse the profile.
Status<StoreError> check_sound(Connection& db) {
  auto failed = [&](StoreError error) {
    return is_damage(db) ? StoreError::damaged(error.detail()) : std::move(error);
  };
  VELMARI_TRY(db.execute_batch("PRAGMA ignore_check_constraints = ON"));
  {
    auto check = db.prepare("PRAGMA integrity_check(1)");
    if (!check) return Err(failed(std::move(check).error()));
    auto row = check->step();
    if (!row) return Err(failed(std::move(row).error()));
    if (!*row) return Err(StoreError::damaged("keine Antwort der Prüfung"));
    VELMARI_ASSIGN_OR_RETURN(std::string finding, check->column_text(0));
    if (finding != "ok") return Err(StoreError::damaged(finding));
  }
  auto version = read_user_version(db);
  if (!version) return Err(failed(std::move(version).error()));
  if (*version < 0) {
    return Err(StoreError::damaged("Version " + std::to_string(*version) + " gibt es nicht"));
  }
  if (*version > kSchemaVersion) return {};
  const auto& steps = step_objects();
  if (!steps) return Err(steps.error());
  auto found = schema_objects(db);
  if (!found) return Err(failed(std::move(found).error()));
  auto kind = [](const std::string& type) {
    return type == "table" ? std::string("Tabelle ") : type == "index" ? std::string("Index ")
                                                                      : type + " ";
  };
  for (std::size_t step = 0; step < steps->size(); ++step) {
    const bool ran = static_cast<std::int64_t>(step) < *version;
    for (const auto& [name, object] : (*steps)[step]) {
      auto it = found->find(name);
      if (ran && (it == found->end() || it->second.type != object.type ||
                  it->second.table != object.table)) {
        return Err(StoreError::damaged(kind(object.type) + name + " fehlt"));
      }
      if (!ran && it != found->end()) {
        return Err(StoreError::damaged("Version " + std::to_string(*version) + ", doch " +
                                       kind(it->second.type) + name + " ist da"));
      }
    }
  }
  return {};
}

// Checks the database that stands at `path` on a connection of its own that changes none of its
// files: without a journal beside it the file is read as unchangeable, so that no journal is
// made; with one, the connection keeps the write-ahead log's index in its own memory instead of
// the shared index file, writes nothing, and never folds the log into the file when it closes.
Status<StoreError> check_standing_database(const std::filesystem::path& path) {
  bool has_journal = false;
  for (const char* suffix : {"-wal", "-journal"}) {
    std::filesystem::path journal = path;
    journal += suffix;
    struct stat st {};
    has_journal = has_journal || ::lstat(journal.c_str(), &st) == 0;
  }
  if (!has_journal) {
    VELMARI_ASSIGN_OR_RETURN(Connection db, Connection::open_unchangeable(path));
    return check_sound(db);
  }
  // Where the folder may not be written, SQLite can neither make the log's shared index nor take
  // the lock the exclusive mode below takes, so the file is read without locks: nothing can change
  // it there but through another mount, and the data folder's lock keeps other instances away.
  VELMARI_ASSIGN_OR_RETURN(Connection db, cannot_write_in(path.parent_path())
                                              ? Connection::open_read_only_unlocked(path)
                                              : Connection::open(path, Connection::Create::no));
  if (sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
    return Err(StoreError::sqlite(sqlite3_errmsg(db.handle())));
  }
  VELMARI_TRY(db.execute_batch("PRAGMA locking_mode = EXCLUSIVE; PRAGMA query_only = ON"));
  return check_sound(db);
}

// The checks of a file that stands at `path`, in order; whether one stands.
Result<bool, StoreError> check_existing(const std::filesystem::path& path) {
  VELMARI_TRY(check_journal_entries(path));
  VELMARI_ASSIGN_OR_RETURN(const bool existed, existing_database(path));
  if (existed) VELMARI_TRY(check_standing_database(path));
  return existed;
}

}  // namespace

Status<StoreError> check_database_file(const std::filesystem::path& path) {
  VELMARI_TRY(check_existing(path));
  return {};
}

bool cannot_write_in(const std::filesystem::path& folder) {
  return ::access(folder.c_str(), W_OK) != 0 &&
         (errno == EROFS || errno == EACCES || errno == EPERM);
}

Result<Connection, StoreError> open_profile_database(const std::filesystem::path& path) {
  // Checked before anything is written: a file's journal mode stays in its header.
  VELMARI_ASSIGN_OR_RETURN(const bool existed, check_existing(path));
  if (!existed) VELMARI_TRY(create_database(path));
  // Returning an error drops `db`, which closes the connection.
  VELMARI_ASSIGN_OR_RETURN(Connection db, Connection::open(path));
  VELMARI_TRY(db.execute_batch(kProfilePragmas));
  VELMARI_ASSIGN_OR_RETURN(std::int64_t version, read_user_version(db));
  if (version > kSchemaVersion) return Err(StoreError::too_new(version, kSchemaVersion));
  // The check above refuses a negative version; a new file is at 0.
  for (std::int64_t step = std::max<std::int64_t>(version, 0) + 1; step <= kSchemaVersion;
       ++step) {
    VELMARI_TRY(run_step(db, step));
  }
  VELMARI_TRY(db.execute_batch(kLibraryImagesTable));
  return db;
}

}  // namespace velmari::store
