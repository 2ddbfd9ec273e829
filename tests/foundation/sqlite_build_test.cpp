// The profile database relies on features of SQLite 3.53 that Debian's own 3.40 lacks (aggregate
// ORDER BY in json_group_array); this proves the build links the amalgamation it compiles.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string single_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string out;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  } else {
    ADD_FAILURE() << sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  return out;
}

TEST(SqliteBuild, IsThe353SeriesWithJsonAndAggregateOrderBy) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(single_text(db, "SELECT sqlite_version()").rfind("3.53.", 0), 0u);
  EXPECT_NE(sqlite3_threadsafe(), 0);
  EXPECT_EQ(single_text(db,
                        "SELECT json_group_array(value ORDER BY key) "
                        "FROM json_each('{\"b\":2,\"c\":3,\"a\":1}')"),
            "[1,2,3]");
  // STRICT tables are what the profile schema is written in.
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t (x INTEGER) STRICT; INSERT INTO t VALUES ('no')",
                         nullptr, nullptr, nullptr),
            SQLITE_CONSTRAINT);
  sqlite3_close(db);
}

}  // namespace
