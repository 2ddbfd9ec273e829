// A real profile database in a temporary folder, opened the way a profile opens it, for tests
// of the store's tables.
#pragma once

#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "store/db.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

namespace velmari::testing {

class ProfileDb {
 public:
  ProfileDb() : db_(open(dir_ / "velmari.db")) {}

  store::Connection& db() { return db_; }
  const TempDir& dir() const { return dir_; }

  // Runs SQL that the test itself controls (fixtures and read-backs).
  void exec(std::string_view sql) {
    auto done = db_.execute_batch(sql);
    if (!done) {
      std::fprintf(stderr, "fixture SQL failed: %s\n", done.error().text().c_str());
      std::abort();
    }
  }
  // The first column of every row of `sql` as text ("NULL" for a null).
  std::vector<std::string> column(std::string_view sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_.handle(), sql.data(), static_cast<int>(sql.size()), &st, nullptr) !=
        SQLITE_OK) {
      std::fprintf(stderr, "fixture SQL failed: %s\n", sqlite3_errmsg(db_.handle()));
      std::abort();
    }
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* v = sqlite3_column_text(st, 0);
      out.push_back(v ? reinterpret_cast<const char*>(v) : "NULL");
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string one(std::string_view sql) {
    auto rows = column(sql);
    return rows.empty() ? "<no row>" : rows.front();
  }
  // Writes a drafts row as it is, past the save's checks: a row in any stored form, fit or not,
  // made on 2024-04-01T10:00:00Z.
  void insert_draft_row(const std::string& id, const std::string& body, const std::string& updated_at,
                        const std::string& post_ids = "[]") {
    auto st = db_.prepare_cached(
        "INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    const bool done = st && st->bind_text(1, id) && st->bind_text(2, body) &&
                      st->bind_text(3, post_ids) && st->bind_text(4, "2024-04-01T10:00:00Z") &&
                      st->bind_text(5, updated_at) && st->run();
    if (!done) {
      std::fprintf(stderr, "fixture row failed: %s\n", sqlite3_errmsg(db_.handle()));
      std::abort();
    }
  }

 private:
  static store::Connection open(const std::filesystem::path& path) {
    auto db = store::open_profile_database(path);
    if (!db) {
      std::fprintf(stderr, "cannot open test database: %s\n", db.error().text().c_str());
      std::abort();
    }
    return std::move(db).value();
  }
  TempDir dir_;
  store::Connection db_;
};

}  // namespace velmari::testing
