// SQLite connection and statements of the local store. See db.h for the settings and the
// promises; this file keeps the statement cache: at most kStatementCacheSize idle statements,
// the least recently used one finalized first, all of them finalized before the connection
// closes.
#include "store/db.h"

#include <sqlite3.h>

#include <cerrno>
#include <atomic>
#include <list>
#include <utility>

namespace velmari::store {

struct StatementCache {
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt;
  };
  std::list<Entry> idle;  // most recently returned first
  bool closed = false;

  sqlite3_stmt* take(std::string_view sql) {
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if (it->sql == sql) {
        sqlite3_stmt* stmt = it->stmt;
        idle.erase(it);
        return stmt;
      }
    }
    return nullptr;
  }

  void give_back(std::string sql, sqlite3_stmt* stmt) {
    if (closed) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    idle.push_front({std::move(sql), stmt});
    while (idle.size() > Connection::kStatementCacheSize) {
      sqlite3_finalize(idle.back().stmt);
      idle.pop_back();
    }
  }

  void clear() {
    for (auto& e : idle) sqlite3_finalize(e.stmt);
    idle.clear();
    closed = true;
  }
};

// Numbers the connections of the process, so that a version is never mistaken for one of an
// earlier connection (which may have had the same address and the same counts).
std::uint64_t next_serial() {
  static std::atomic<std::uint64_t> serials{0};
  return ++serials;
}

struct Connection::Impl {
  sqlite3* db = nullptr;
  std::uint64_t serial = next_serial();
  std::shared_ptr<StatementCache> cache = std::make_shared<StatementCache>();

  ~Impl() {
    cache->clear();
    // close_v2 leaves the handle to be freed with the last outstanding statement; a failure to
    // close is of no use to anyone at this point.
    if (db) sqlite3_close_v2(db);
  }
};

namespace {

// The description of the connection's last failure, `message` (SQLite's) as it stands unless the
// disk is full: SQLite says "database or disk is full" when a write finds no room and "disk I/O
// error" when the shared index of its log cannot grow, and neither says what to do.
std::string failure_text(sqlite3* db, std::string_view message) {
  const int code = sqlite3_extended_errcode(db) & 0xff;
  const int err = sqlite3_system_errno(db);
  if (code == SQLITE_FULL || (code == SQLITE_IOERR && (err == ENOSPC || err == EDQUOT))) {
    return std::string(kDiskFull);
  }
  return std::string(message);
}

StoreError sqlite_failure(sqlite3* db, int rc) {
  if (db) return StoreError::sqlite(failure_text(db, sqlite3_errmsg(db)));
  return StoreError::sqlite(sqlite3_errstr(rc));
}

}  // namespace

// ---- Statement ----

Statement::Statement(sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache, std::string sql)
    : stmt_(stmt), cache_(std::move(cache)), sql_(std::move(sql)) {}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)),
      sql_(std::move(other.sql_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    Statement old(std::move(other));
    std::swap(stmt_, old.stmt_);
    std::swap(cache_, old.cache_);
    std::swap(sql_, old.sql_);
  }
  return *this;
}

Statement::~Statement() {
  if (!stmt_) return;
  if (cache_) {
    cache_->give_back(std::move(sql_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

StoreError Statement::failure() const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  return StoreError::sqlite(failure_text(db, sqlite3_errmsg(db)));
}

Status<StoreError> Statement::bind_text(int index, std::string_view value) {
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) return Err(failure());
  return {};
}

Status<StoreError> Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return Err(failure());
  return {};
}

Status<StoreError> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return Err(failure());
  return {};
}

Status<StoreError> Statement::bind_optional_text(int index,
                                                 const std::optional<std::string>& value) {
  return value ? bind_text(index, *value) : bind_null(index);
}

Result<bool, StoreError> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  StoreError error = failure();
  sqlite3_reset(stmt_);
  return Err(std::move(error));
}

Status<StoreError> Statement::run() {
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(bool row, step());
    if (!row) return {};
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

StoreError column_type_failure(int column, int type) {
  return StoreError::sqlite("Invalid column type " + std::string(type_name(type)) +
                            " at index: " + std::to_string(column));
}

}  // namespace

Result<std::string, StoreError> Statement::column_text(int column) {
  VELMARI_ASSIGN_OR_RETURN(std::string_view text, column_text_view(column));
  return std::string(text);
}

Result<std::string_view, StoreError> Statement::column_text_view(int column) {
  if (column < 0 || column >= sqlite3_column_count(stmt_)) {
    return Err(StoreError::sqlite("Invalid column index: " + std::to_string(column)));
  }
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return Err(column_type_failure(column, type));
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (!text) return Err(failure());  // out of memory while converting
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

Result<std::optional<std::string>, StoreError> Statement::column_optional_text(int column) {
  if (column >= 0 && column < sqlite3_column_count(stmt_) &&
      sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
    return std::optional<std::string>();
  }
  VELMARI_ASSIGN_OR_RETURN(std::string text, column_text(column));
  return std::optional<std::string>(std::move(text));
}

Result<std::int64_t, StoreError> Statement::column_int64(int column) {
  if (column < 0 || column >= sqlite3_column_count(stmt_)) {
    return Err(StoreError::sqlite("Invalid column index: " + std::to_string(column)));
  }
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) return Err(column_type_failure(column, type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

// ---- Connection ----

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

namespace {

// A path as the path of a "file:" URI: every byte but the unreserved ones and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : path.string()) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
        c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

Result<Connection, StoreError> Connection::open(const std::filesystem::path& path, Create create) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (create == Create::yes) flags |= SQLITE_OPEN_CREATE;
  return open_with(path.string(), flags);
}

Result<Connection, StoreError> Connection::open_unchangeable(const std::filesystem::path& path) {
  return open_with(file_uri(path) + "?immutable=1",
                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection, StoreError> Connection::open_read_only_unlocked(const std::filesystem::path& path) {
  return open_with(file_uri(path) + "?mode=ro&vfs=unix-none",
                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

Result<Connection, StoreError> Connection::open_with(const std::string& name, int flags) {
  auto impl = std::make_unique<Impl>();
  int rc = sqlite3_open_v2(name.c_str(), &impl->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A handle is usually given even on failure; it carries the message and must be closed.
    StoreError error = sqlite_failure(impl->db, rc);
    return Err(std::move(error));
  }
  sqlite3_extended_result_codes(impl->db, 1);
  if (sqlite3_busy_timeout(impl->db, kBusyTimeoutMs) != SQLITE_OK) {
    return Err(sqlite_failure(impl->db, rc));
  }
  return Connection(std::move(impl));
}

Status<StoreError> Connection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated text; the statements are ours, never user input.
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(impl_->db, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string why = failure_text(impl_->db, message ? message : sqlite3_errmsg(impl_->db));
    sqlite3_free(message);
    return Err(StoreError::sqlite(why));
  }
  return {};
}

Result<Statement, StoreError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(impl_->db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return Err(sqlite_failure(impl_->db, rc));
  if (!stmt) return Err(StoreError::sqlite("statement is empty"));
  return Statement(stmt, nullptr, std::string(sql));
}

Result<Statement, StoreError> Connection::prepare_cached(std::string_view sql) {
  if (sqlite3_stmt* stmt = impl_->cache->take(sql)) {
    return Statement(stmt, impl_->cache, std::string(sql));
  }
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(impl_->db, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return Err(sqlite_failure(impl_->db, rc));
  if (!stmt) return Err(StoreError::sqlite("statement is empty"));
  return Statement(stmt, impl_->cache, std::string(sql));
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(impl_->db) == 0; }

void Connection::rollback_quietly() {
  if (in_transaction()) sqlite3_exec(impl_->db, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(impl_->db); }

Result<ContentVersion, StoreError> Connection::content_version() {
  // This connection's own writes first: a change made between the two readings then shows in
  // the next version read, never in this one only.
  const std::int64_t own = sqlite3_total_changes64(impl_->db);
  VELMARI_ASSIGN_OR_RETURN(Statement st, prepare_cached("PRAGMA data_version"));
  VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return Err(StoreError::sqlite("PRAGMA data_version returned no row"));
  VELMARI_ASSIGN_OR_RETURN(std::int64_t data_version, st.column_int64(0));
  return ContentVersion{impl_->serial, data_version, own};
}

sqlite3* Connection::handle() const { return impl_->db; }

Result<std::int64_t, StoreError> query_int64(Connection& db, std::string_view sql) {
  VELMARI_ASSIGN_OR_RETURN(Statement stmt, db.prepare(sql));
  VELMARI_ASSIGN_OR_RETURN(bool row, stmt.step());
  if (!row) return Err(StoreError::sqlite("Query returned no rows"));
  return stmt.column_int64(0);
}

}  // namespace velmari::store
