// The database layer of the local store: a profile's SQLite connection and its statements.
//
// A Connection is opened read-write (created when missing), with URI file names, without SQLite's
// per-connection mutex (the open-profile lock serialises every use), with extended result codes
// and a busy timeout of 5000 ms. It keeps a cache of up to 16 prepared statements. A Connection
// and the statements taken from it are used by one thread at a time; a statement must not
// outlive its connection. Every failure is a StoreError of kind Sqlite: SQLite's message for a
// failed SQLite call, a short English text for the layer's own failures (no row, wrong column
// type, parameter count). Nothing here throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmari::store {

class Connection;
struct StatementCache;

// A prepared statement. Binding indexes count from 1, columns from 0. A cached statement goes
// back to its connection's cache when it is destroyed (reset, bindings cleared).
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Status<StoreError> bind_text(int index, std::string_view value);
  Status<StoreError> bind_int64(int index, std::int64_t value);
  Status<StoreError> bind_null(int index);
  Status<StoreError> bind_optional_text(int index, const std::optional<std::string>& value);

  // Steps once: true when a row is ready, false when the statement has finished.
  Result<bool, StoreError> step();
  // Steps to the end, ignoring any rows.
  Status<StoreError> run();
  // Resets the statement so that it can run again (bindings stay).
  void reset();

  // Column readers for the current row; a column of another type than asked is a failure.
  Result<std::string, StoreError> column_text(int column);
  // The same text without a copy; it stays valid until the next step, reset or finalize.
  Result<std::string_view, StoreError> column_text_view(int column);
  Result<std::optional<std::string>, StoreError> column_optional_text(int column);
  Result<std::int64_t, StoreError> column_int64(int column);

  int parameter_count() const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache, std::string sql);
  StoreError failure() const;

  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StatementCache> cache_;  // set when the statement came from the cache
  std::string sql_;
};

// Where a connection's view of the database stands. Two versions read from the same connection
// are equal only if no row was changed between the two readings, neither by this connection nor
// by a commit of any other; versions of different connections never compare equal.
struct ContentVersion {
  std::uint64_t connection = 0;   // a number no other connection of this process has had
  std::int64_t data_version = 0;  // PRAGMA data_version: commits of other connections
  std::int64_t own_changes = 0;   // rows this connection inserted, updated or deleted
  friend bool operator==(const ContentVersion&, const ContentVersion&) = default;
};

class Connection {
 public:
  static constexpr int kBusyTimeoutMs = 5000;
  static constexpr std::size_t kStatementCacheSize = 16;

  enum class Create { yes, no };
  // Opens (creating when missing, unless told not to) the database file with the connection
  // settings above.
  static Result<Connection, StoreError> open(const std::filesystem::path& path,
                                             Create create = Create::yes);
  // Opens an existing database file read-only as unchangeable (SQLite's "immutable"): no lock is
  // taken and no journal file is looked for or made. Only for a file nothing else changes meanwhile
  // and that has no write-ahead log beside it.
  static Result<Connection, StoreError> open_unchangeable(const std::filesystem::path& path);
  // Opens an existing database file read-only without taking any lock (SQLite's "unix-none"
  // file system layer), for a file in a folder this process may not write, where SQLite could not
  // make the shared index of a write-ahead log. Only with PRAGMA locking_mode = EXCLUSIVE set
  // before the first read, which keeps that index in the connection's own memory.
  static Result<Connection, StoreError> open_read_only_unlocked(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Empties the statement cache and closes the connection; a failure to close is ignored.
  ~Connection();

  // Runs a text of one or more statements without parameters.
  Status<StoreError> execute_batch(std::string_view sql);
  // A new statement for this call only.
  Result<Statement, StoreError> prepare(std::string_view sql);
  // A statement from the connection's cache (prepared on first use).
  Result<Statement, StoreError> prepare_cached(std::string_view sql);

  // True while a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const;
  // Runs "ROLLBACK" when a transaction is open; its own failure is ignored.
  void rollback_quietly();
  // The number of rows the last statement changed.
  std::int64_t changes() const;
  // The connection's view of the database now (one short read of the file's state).
  Result<ContentVersion, StoreError> content_version();

  sqlite3* handle() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  static Result<Connection, StoreError> open_with(const std::string& name, int flags);
  std::unique_ptr<Impl> impl_;
};

// Runs `sql` with one integer result (the first column of the first row); no row is a failure.
Result<std::int64_t, StoreError> query_int64(Connection& db, std::string_view sql);

}  // namespace velmari::store
