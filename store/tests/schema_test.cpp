// Opening a profile database: the schema steps from every earlier version, a newer database,
// a failing step, and the checks the table definitions carry.
#include "store/schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/files.h"

namespace velmari::store {
namespace {

using velmari::testing::TempDir;

// Builds a database at `version` the way an earlier application left it.
void make_database_at(const std::filesystem::path& path, std::int64_t version) {
  auto db = Connection::open(path);
  ASSERT_TRUE(db) << db.error().text();
  ASSERT_TRUE(db->execute_batch(kProfilePragmas));
  // Step n sits at index n - 1, so version 2 runs kSchemaSteps[0] and [1], and version 0 runs none
  // and leaves a file without tables. The second bound keeps the index inside the array for a
  // version above kSchemaVersion.
  for (std::int64_t step = 1; step <= version && step <= kSchemaVersion; ++step) {
    ASSERT_TRUE(db->execute_batch(kSchemaSteps[step - 1]));
  }
  ASSERT_TRUE(db->execute_batch("PRAGMA user_version = " + std::to_string(version)));
}

// Lists the schema objects of one type, sorted by name so that a whole vector can be compared at
// once. The NOT LIKE drops SQLite's own objects, such as the automatic indexes behind TEXT primary
// keys, which would otherwise appear among the expected indexes.
std::vector<std::string> names(Connection& db, const char* type) {
  auto stmt = db.prepare(std::string("SELECT name FROM sqlite_schema WHERE type = '") + type +
                         "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  std::vector<std::string> out;
  while (*stmt->step()) out.push_back(*stmt->column_text(0));
  return out;
}

// Kept in the order `names` returns, since vectors compare element by element: a new table belongs
// at its sorted place, not at the end.
const std::vector<std::string> kAllTables = {"account_stats", "app_meta",  "draft_tombstones",
                                             "drafts",        "library_images", "post_stats"};

// `start` decides two things: whether a file exists before the open (0 and up), and whether it
// holds a row that must outlive the upgrade (1 and up).
struct MigrationCase {
  const char* name;
  std::int64_t start;  // -1: no file at all; earlier versions never had library_images
};

TEST(ProfileDatabase, ReachesTheCurrentVersionFromEveryEarlierOne) {
  const MigrationCase cases[] = {
      {"fresh file", -1},
      {"version 0 file", 0},
      {"version 1", 1},
      {"version 2", 2},
      {"version 3 without library_images", 3},
  };
  for (const MigrationCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir / "velmari.db";
    if (c.start >= 0) make_database_at(path, c.start);
    // Version 0 has no tables yet, so a row can be planted only from version 1 on, where app_meta
    // exists.
    if (c.start >= 1) {
      // Data written before the upgrade survives it.
      auto db = Connection::open(path);
      ASSERT_TRUE(db->execute_batch("INSERT INTO app_meta (key, value) VALUES ('logo', 'x')"));
    }

    auto db = open_profile_database(path);
    ASSERT_TRUE(db) << db.error().text();
    // The start at 3 has no version left to gain, yet it must pass the same table and index checks
    // as the others.
    EXPECT_EQ(*read_user_version(*db), 3);
    EXPECT_EQ(names(*db, "table"), kAllTables);
    EXPECT_EQ(names(*db, "index"),
              (std::vector<std::string>{"drafts_send_at", "drafts_updated_at"}));
    auto journal = db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(*journal->step());
    EXPECT_EQ(*journal->column_text(0), "wal");
    // Unlike the WAL mode, which the file remembers, foreign_keys belongs to a connection, so it
    // has to be read on the very one that open_profile_database returned.
    EXPECT_EQ(*query_int64(*db, "PRAGMA foreign_keys"), 1);
    if (c.start >= 1) {
      // A count of exactly 1 shows that the planted row was neither lost nor doubled by the steps.
      EXPECT_EQ(*query_int64(*db, "SELECT count(*) FROM app_meta WHERE value = 'x'"), 1);
    }
  }
}

// SQLite keeps the text of a CREATE statement in sqlite_schema, line breaks and indentation
// included. Even a change of spacing inside these definitions therefore fails the comparison.
TEST(ProfileDatabase, StoresTheDefinitionsAsWritten) {
  TempDir dir;
  auto db = open_profile_database(dir / "velmari.db");
  ASSERT_TRUE(db);
  auto sql_of = [&](const char* name) {
    auto stmt = db->prepare("SELECT sql FROM sqlite_schema WHERE name = ?1");
    // EXPECT rather than ASSERT, because a failing ASSERT does a plain `return`, which does not
    // compile in a lambda that returns a value.
    EXPECT_TRUE(stmt->bind_text(1, name));
    EXPECT_TRUE(*stmt->step());
    return *stmt->column_text(0);
  };
  EXPECT_EQ(sql_of("app_meta"), "CREATE TABLE app_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT");
  EXPECT_EQ(sql_of("draft_tombstones"),
            "CREATE TABLE draft_tombstones (id TEXT PRIMARY KEY, deleted_at TEXT NOT NULL) STRICT");
  EXPECT_EQ(sql_of("drafts_send_at"),
            "CREATE INDEX drafts_send_at ON drafts (send_at) WHERE send_at IS NOT NULL");
  EXPECT_EQ(sql_of("library_images"),
            "CREATE TABLE library_images (\n    id TEXT PRIMARY KEY,\n"
            "    body TEXT NOT NULL CHECK (json_valid(body)),\n    used_at TEXT,\n"
            "    added_at TEXT NOT NULL\n) STRICT");
}

TEST(ProfileDatabase, RefusesANewerDatabaseAndLeavesItAlone) {
  TempDir dir;
  auto path = dir / "velmari.db";
  {
    auto db = Connection::open(path);
    // Version 4 is just one above the newest known, the closest case that must be refused. The
    // table `t` makes any change to the table list visible.
    ASSERT_TRUE(db->execute_batch("CREATE TABLE t (x) ; PRAGMA user_version = 4;"));
  }
  auto db = open_profile_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), StoreError::Kind::TooNew);
  EXPECT_EQ(db.error().text(), "Datenbank ist neuer als diese App (Version 4, bekannt bis 3)");

  // Opened directly, since open_profile_database would refuse the file again.
  auto raw = Connection::open(path);
  EXPECT_EQ(*read_user_version(*raw), 4);
  EXPECT_EQ(names(*raw, "table"), std::vector<std::string>{"t"});
  auto journal = raw->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(*journal->step());
  EXPECT_EQ(*journal->column_text(0), "wal");  // the pragmas ran before the version was read
}

// A table of a later step although the version says otherwise is no database of this schema:
// the open refuses it as damaged and runs no step, every time; the file keeps its version and
// its tables. Without that table it is an ordinary version 1 database again.
TEST(ProfileDatabase, ATableOfALaterStepIsDamageAndNoStepRuns) {
  TempDir dir;
  auto path = dir / "velmari.db";
  make_database_at(path, 1);
  {
    auto db = Connection::open(path);
    // The columns differ from those of the real account_stats; the name alone is enough for the
    // refusal.
    ASSERT_TRUE(db->execute_batch("CREATE TABLE account_stats (x TEXT) STRICT;"));
  }
  // The second round shows that the first refusal left nothing behind that would let a later open
  // through.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    auto db = open_profile_database(path);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), StoreError::Kind::Damaged);
    EXPECT_EQ(db.error().text(), "Datenbank beschädigt: Version 1, doch Tabelle account_stats ist da");
    auto raw = Connection::open(path);
    EXPECT_EQ(*read_user_version(*raw), 1);
    EXPECT_EQ(names(*raw, "table"), (std::vector<std::string>{"account_stats", "app_meta"}));
  }
  {
    auto raw = Connection::open(path);
    ASSERT_TRUE(raw->execute_batch("DROP TABLE account_stats"));
  }
  auto db = open_profile_database(path);
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(*read_user_version(*db), 3);
}

TEST(ProfileDatabase, AFileThatIsNoDatabaseFailsWithoutChange) {
  TempDir dir;
  auto path = dir / "velmari.db";
  std::string junk(4096, 'x');
  // The temporary stream closes at the end of this statement, so all 4096 bytes are written before
  // the open reads them.
  std::ofstream(path) << junk;
  auto db = open_profile_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), StoreError::Kind::Damaged);
  EXPECT_EQ(db.error().text(), "Datenbank beschädigt: velmari.db ist keine SQLite-Datenbank");
  EXPECT_EQ(velmari::testing::read_file(path), junk);
}

// No version of the application writes a negative user_version: such a file is damaged, and no
// step runs on it.
TEST(ProfileDatabase, ANegativeVersionIsDamageAndNoStepRuns) {
  TempDir dir;
  auto path = dir / "velmari.db";
  {
    auto db = Connection::open(path);
    ASSERT_TRUE(db->execute_batch("PRAGMA user_version = -2"));
  }
  auto db = open_profile_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().text(), "Datenbank beschädigt: Version -2 gibt es nicht");
  auto raw = Connection::open(path);
  EXPECT_EQ(*read_user_version(*raw), -2);
  // Any step that had run would have left its tables here.
  EXPECT_TRUE(names(*raw, "table").empty());
}

// `accepted` false is met by any failure of the insert, whatever its cause. A refused case should
// therefore break just one rule and be valid otherwise, or it proves nothing about the rule in its
// name.
struct CheckCase {
  const char* name;
  const char* insert;
  bool accepted;
};

TEST(ProfileDatabase, TableChecks) {
  // The day is checked for its shape, not against the calendar: '2025-1-01' lacks a digit and is
  // refused, while '2025-02-30' fits and is stored. 'many' fails because a STRICT table does not
  // keep text in an integer column.
  const CheckCase cases[] = {
      {"draft", "INSERT INTO drafts (id, body, created_at, updated_at) VALUES ('a', '{}', 'c', 'u')", true},
      {"post_ids object", "INSERT INTO drafts VALUES ('a', '{}', NULL, '{}', 'c', 'u')", false},
      {"body not JSON", "INSERT INTO drafts (id, body, created_at, updated_at) VALUES ('a', '{', 'c', 'u')", false},
      {"followers a text in STRICT", "INSERT INTO account_stats VALUES ('c', '2025-01-01', 'many', 'f')", false},
      {"short month", "INSERT INTO account_stats VALUES ('c', '2025-1-01', 1, 'f')", false},
      {"negative followers", "INSERT INTO account_stats VALUES ('c', '2025-01-01', -1, 'f')", false},
      {"impossible day passes the pattern", "INSERT INTO account_stats VALUES ('c', '2025-02-30', NULL, 'f')", true},
      {"negative views", "INSERT INTO post_stats (post_id, day, views, fetched_at) VALUES ('p', '2025-01-01', -1, 'f')", false},
      {"library body not JSON", "INSERT INTO library_images VALUES ('i', 'x', NULL, 'a')", false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database for each case, since the inserts reuse keys such as 'a' and 'c' and an
    // earlier row could cause a refusal of its own.
    TempDir dir;
    auto db = open_profile_database(dir / "velmari.db");
    ASSERT_TRUE(db);
    EXPECT_EQ(bool(db->execute_batch(c.insert)), c.accepted);
  }
  TempDir dir;
  auto db = open_profile_database(dir / "velmari.db");
  // Relies on the first case staying an accepted draft that leaves out post_ids, so that the value
  // read below is the column's default, an empty JSON array.
  ASSERT_TRUE(db->execute_batch(cases[0].insert));
  auto stmt = db->prepare("SELECT post_ids FROM drafts");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->column_text(0), "[]");
}

}  // namespace
}  // namespace velmari::store
