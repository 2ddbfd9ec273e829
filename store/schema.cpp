// Schema steps of the profile database. The statement texts are the schema's definition: a
// database created by any version of the application holds exactly these definitions in its
// sqlite_schema, so they must never be edited once released; a change is a new step.
#include "store/schema.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

StoreError os_failure(std::string_view what, int err) {
  return StoreError::sqlite(std::string(what) + ": " +
                            io_error_text(std::error_code(err, std::system_category())));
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

// SQLite's structure check of the whole file; anything but "ok", and a check that cannot run to
// its end (a page it cannot read), is Damaged with its first finding. The tables' CHECK
// constraints are left out of it: a row that breaks one (a body that is not JSON) is the drafts
// store's to keep and pass over, never a reason to refuse the whole profile.
Status<StoreError> check_structure(Connection& db) {
  VELMARI_TRY(db.execute_batch("PRAGMA ignore_check_constraints = ON"));
  auto finding = [&]() -> Result<std::string, StoreError> {
    VELMARI_ASSIGN_OR_RETURN(Statement check, db.prepare("PRAGMA quick_check(1)"));
    VELMARI_ASSIGN_OR_RETURN(bool row, check.step());
    if (!row) return std::string("keine Antwort der Prüfung");
    return check.column_text(0);
  }();
  VELMARI_TRY(db.execute_batch("PRAGMA ignore_check_constraints = OFF"));
  if (!finding) return Err(StoreError::damaged(finding.error().detail()));
  if (*finding != "ok") return Err(StoreError::damaged(*finding));
  return {};
}

}  // namespace

Status<StoreError> check_database_file(const std::filesystem::path& path) {
  VELMARI_ASSIGN_OR_RETURN(const bool existed, existing_database(path));
  if (!existed) return {};
  VELMARI_ASSIGN_OR_RETURN(Connection db, Connection::open(path));
  return check_structure(db);
}

Result<Connection, StoreError> open_profile_database(const std::filesystem::path& path) {
  VELMARI_ASSIGN_OR_RETURN(const bool existed, existing_database(path));
  if (!existed) VELMARI_TRY(create_database(path));
  // Returning an error drops `db`, which closes the connection.
  VELMARI_ASSIGN_OR_RETURN(Connection db, Connection::open(path));
  // Checked before anything is written: a file's journal mode stays in its header.
  if (existed) VELMARI_TRY(check_structure(db));
  VELMARI_TRY(db.execute_batch(kProfilePragmas));
  VELMARI_ASSIGN_OR_RETURN(std::int64_t version, read_user_version(db));
  if (version > kSchemaVersion) return Err(StoreError::too_new(version, kSchemaVersion));
  // No version of the application writes a negative user_version; such a file starts at step 1
  // like a new one (whose steps then fail on any table already there) rather than indexing
  // outside the step list.
  for (std::int64_t step = version < 0 ? 1 : version + 1; step <= kSchemaVersion; ++step) {
    VELMARI_TRY(run_step(db, step));
  }
  VELMARI_TRY(db.execute_batch(kLibraryImagesTable));
  return db;
}

}  // namespace velmari::store
