// The database layer: the statement cache (bounded, bindings cleared on return), column type
// checks and the layer's own failure texts.
#include "store/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/support/temp_dir.h"

namespace velmari::store {
namespace {

// Walks SQLite's own list of the connection's prepared statements, so it counts every one not yet
// finalized, whether it rests in the cache or is still held by a test.
int open_statements(Connection& db) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s; s = sqlite3_next_stmt(db.handle(), s)) ++n;
  return n;
}

class Db : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_ / "t.db");
    ASSERT_TRUE(opened) << opened.error().text();
    db_.emplace(std::move(opened).value());
  }
  velmari::testing::TempDir dir_;
  // Filled in SetUp, since a Connection comes only from a successful open. Declared after dir_, so
  // it is destroyed first and the file is closed before the TempDir goes.
  std::optional<Connection> db_;
};

TEST_F(Db, ACachedStatementComesBackWithoutItsBindings) {
  {
    // The inner scope returns this statement to the cache before the same SQL is asked for again.
    // A parameter without a binding reads as NULL, so a leftover text would show below.
    auto stmt = db_->prepare_cached("SELECT ?1");
    ASSERT_TRUE(stmt->bind_text(1, "left over"));
    ASSERT_TRUE(*stmt->step());
  }
  auto again = db_->prepare_cached("SELECT ?1");
  ASSERT_TRUE(*again->step());
  auto value = again->column_optional_text(0);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, std::nullopt);
}

TEST_F(Db, TheCacheKeepsAtMostSixteenStatements) {
  // Each statement goes back at the end of its round: of 40 different texts, 24 must have been
  // finalized for the count to be 16.
  for (int i = 0; i < 40; ++i) {
    auto stmt = db_->prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
  }
  EXPECT_EQ(open_statements(*db_), 16);
  // The most recently used ones are still served.
  auto stmt = db_->prepare_cached("SELECT 39");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->column_int64(0), 39);
}

TEST_F(Db, LayerFailures) {
  auto stmt = db_->prepare("SELECT 1, 'text', NULL");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0).error().text(), "Datenbank: Invalid column type Integer at index: 0");
  EXPECT_EQ(stmt->column_int64(1).error().text(), "Datenbank: Invalid column type Text at index: 1");
  EXPECT_EQ(stmt->column_text(2).error().text(), "Datenbank: Invalid column type Null at index: 2");
  // Columns count from 0, so 3 is the first index past the three selected.
  EXPECT_EQ(stmt->column_text(3).error().text(), "Datenbank: Invalid column index: 3");
  EXPECT_EQ(query_int64(*db_, "SELECT 1 WHERE 0").error().text(), "Datenbank: Query returned no rows");
  EXPECT_EQ(db_->prepare("SELEC 1").error().text(), "Datenbank: near \"SELEC\": syntax error");
  // SQLite reports success with no statement for blank SQL, so this error has to come from the
  // layer itself.
  EXPECT_EQ(db_->prepare("  ").error().text(), "Datenbank: statement is empty");
  auto missing = Connection::open(dir_ / "no" / "such" / "folder.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Datenbank: unable to open database file");
}

TEST_F(Db, SettingsOfTheConnection) {
  EXPECT_EQ(*query_int64(*db_, "PRAGMA busy_timeout"), Connection::kBusyTimeoutMs);
  ASSERT_TRUE(db_->execute_batch("CREATE TABLE t (x INTEGER PRIMARY KEY)"));
  // Outside a transaction each INSERT commits by itself: the first row stays although the second
  // fails, which is the 1 counted at the end.
  auto dup = db_->execute_batch("INSERT INTO t VALUES (1); INSERT INTO t VALUES (1);");
  ASSERT_FALSE(dup);
  // Extended result codes are on.
  EXPECT_EQ(sqlite3_extended_errcode(db_->handle()), SQLITE_CONSTRAINT_PRIMARYKEY);
  ASSERT_TRUE(db_->execute_batch("BEGIN DEFERRED; INSERT INTO t VALUES (2);"));
  EXPECT_TRUE(db_->in_transaction());
  db_->rollback_quietly();
  EXPECT_FALSE(db_->in_transaction());
  EXPECT_EQ(*query_int64(*db_, "SELECT count(*) FROM t"), 1);
}

}  // namespace
}  // namespace velmari::store
