// app_meta: absent values stay absent, writes replace, deletes of absent keys succeed.
#include "store/app_meta.h"

#include <gtest/gtest.h>

#include "store/schema.h"
#include "tests/support/temp_dir.h"

namespace velmari::store {
namespace {

using Value = std::optional<std::string>;

// GoogleTest builds a new fixture for each test, so no rows carry over between them. db_ is
// declared after dir_ and therefore destroyed first, while the directory object still exists.
class AppMeta : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_profile_database(dir_ / "velmari.db");
    ASSERT_TRUE(opened) << opened.error().text();
    db_.emplace(std::move(opened).value());
  }
  // A failed read is reported and returned as "<error>", so that it cannot pass for an absent key,
  // which is nullopt.
  Value read(const char* key) {
    auto v = read_app_meta(*db_, key);
    EXPECT_TRUE(v) << v.error().text();
    return v ? *v : Value("<error>");
  }
  velmari::testing::TempDir dir_;
  std::optional<Connection> db_;
};

TEST_F(AppMeta, NeverWrittenReadsAsNothing) { EXPECT_EQ(read("logo"), std::nullopt); }

TEST_F(AppMeta, SecondWriteReplacesTheFirst) {
  ASSERT_TRUE(write_app_meta(*db_, "backup_revision", "1"));
  ASSERT_TRUE(write_app_meta(*db_, "backup_revision", "2"));
  EXPECT_EQ(read("backup_revision"), "2");
  // Reading "2" alone would not rule out a leftover first row; the count does.
  EXPECT_EQ(*query_int64(*db_, "SELECT count(*) FROM app_meta"), 1);
}

// An empty string must come back as a value, distinct from the nullopt of an absent key.
TEST_F(AppMeta, EmptyTextIsAValue) {
  ASSERT_TRUE(write_app_meta(*db_, "logo", ""));
  EXPECT_EQ(read("logo"), "");
}

TEST_F(AppMeta, DeletingWorksWithAndWithoutARow) {
  // Writing nullopt deletes. This first call runs before the key has a row.
  ASSERT_TRUE(write_app_meta(*db_, "backup_fingerprint", std::nullopt));
  ASSERT_TRUE(write_app_meta(*db_, "backup_revision", "7"));
  ASSERT_TRUE(write_app_meta(*db_, "backup_fingerprint", "ab"));
  ASSERT_TRUE(write_app_meta(*db_, "backup_revision", std::nullopt));
  ASSERT_TRUE(write_app_meta(*db_, "backup_fingerprint", std::nullopt));
  EXPECT_EQ(read("backup_revision"), std::nullopt);
  EXPECT_EQ(read("backup_fingerprint"), std::nullopt);
}

TEST_F(AppMeta, DatabaseFailuresAreStoreErrors) {
  // Without its table, both the read and the write must fail.
  ASSERT_TRUE(db_->execute_batch("DROP TABLE app_meta"));
  auto r = read_app_meta(*db_, "logo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Datenbank: no such table: app_meta");
  auto w = write_app_meta(*db_, "logo", "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(store_error_to_command_error(w.error()).code, "store");
}

}  // namespace
}  // namespace velmari::store
