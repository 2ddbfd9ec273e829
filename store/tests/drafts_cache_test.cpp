// The kept text of the unscheduled drafts: after every kind of change to the drafts table (a
// save, a raw update or delete, a rolled-back change, a commit of another connection) it answers
// what a fresh reading answers; it never answers another connection's text; a failed reading
// keeps nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/drafts.h"
#include "store/tests/sample_draft.h"
#include "store/tests/profile_db.h"

namespace velmari::store {
namespace {

using nlohmann::json;
using velmari::testing::ProfileDb;

json a_draft(int i, const std::string& text = "Hallo") { return velmari::testing::sample_draft(i, text); }

std::string fresh(Connection& db) {
  auto text = unscheduled_drafts_text(db);
  return text ? *text : "error: " + text.error().text();
}

std::string kept(UnscheduledDraftsCache& cache, Connection& db) {
  std::string out = "<";
  auto done = cache.append(db, out);
  return done ? out.substr(1) : "error: " + done.error().text();
}

void run(Connection& db, const std::string& sql) {
  auto done = db.execute_batch(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error().text();
}

TEST(UnscheduledDraftsCache, AnswersAFreshReadingAfterEveryKindOfChange) {
  ProfileDb p;
  Connection& db = p.db();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(save_draft(db, a_draft(i), std::nullopt));
  auto other = Connection::open(p.dir() / "velmari.db");
  ASSERT_TRUE(other);

  const std::string first_id = a_draft(0)["id"];
  struct Change {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Change> changes = {
      {"nothing", [] {}},
      {"a new draft saved", [&] { ASSERT_TRUE(save_draft(db, a_draft(7), std::nullopt)); }},
      {"a draft's text edited by a save",
       [&] { ASSERT_TRUE(save_draft(db, a_draft(1, "Neu"), std::nullopt)); }},
      {"post ids set by hand (scheduled)",
       [&] { run(db, "UPDATE drafts SET post_ids = '[\"p-1\"]' WHERE id = '" + first_id + "'"); }},
      {"post ids emptied again",
       [&] { run(db, "UPDATE drafts SET post_ids = '[]' WHERE id = '" + first_id + "'"); }},
      {"a body replaced by hand with the same length",
       [&] { run(db, "UPDATE drafts SET body = replace(body, 'Hallo', 'Salut')"); }},
      {"a row deleted", [&] { run(db, "DELETE FROM drafts WHERE id = '" + first_id + "'"); }},
      {"a change rolled back",
       [&] { run(db, "BEGIN; DELETE FROM drafts; ROLLBACK;"); }},
      {"a commit of another connection",
       [&] { run(*other, "UPDATE drafts SET body = replace(body, 'Neu', 'Anders')"); }},
      {"another connection deleting every row", [&] { run(*other, "DELETE FROM drafts"); }},
      {"a draft saved into the empty table", [&] { ASSERT_TRUE(save_draft(db, a_draft(9), std::nullopt)); }},
  };

  UnscheduledDraftsCache cache;
  std::string before = kept(cache, db);
  for (const auto& change : changes) {
    auto version = db.content_version();
    ASSERT_TRUE(version);
    change.apply();
    const std::string expected = fresh(db);
    EXPECT_EQ(kept(cache, db), expected) << change.name;
    EXPECT_EQ(kept(cache, db), expected) << change.name << ", asked again";
    auto after = db.content_version();
    ASSERT_TRUE(after);
    if (expected != before) {
      EXPECT_NE(*version, *after) << change.name;
    }
    before = expected;
  }
  auto once = db.content_version();
  auto twice = db.content_version();
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(*once, *twice);  // nothing changed between the two: the kept text is answered
}

TEST(UnscheduledDraftsCache, NeverAnswersTheTextOfAnotherConnection) {
  UnscheduledDraftsCache cache;
  std::string last;
  // Each profile opened after the previous one closed, with the same number of changes: equal
  // counts on a connection that may sit where the last one was must still read anew.
  for (int round = 0; round < 3; ++round) {
    ProfileDb p;
    ASSERT_TRUE(save_draft(p.db(), a_draft(round, "Runde " + std::to_string(round)), std::nullopt));
    const std::string text = kept(cache, p.db());
    EXPECT_EQ(text, fresh(p.db())) << round;
    EXPECT_NE(text, last) << round;
    last = text;
  }
}

TEST(UnscheduledDraftsCache, AFailedReadingKeepsNothing) {
  ProfileDb p;
  ASSERT_TRUE(save_draft(p.db(), a_draft(1), std::nullopt));
  UnscheduledDraftsCache cache;
  const std::string good = kept(cache, p.db());
  // A row changed and the table then gone from under the reading (a damaged file reads much the
  // same).
  run(p.db(), "UPDATE drafts SET send_at = NULL; ALTER TABLE drafts RENAME TO gone");
  const std::string failed = kept(cache, p.db());
  EXPECT_EQ(failed, fresh(p.db()));
  EXPECT_EQ(failed.rfind("error: ", 0), 0u) << failed;
  EXPECT_EQ(kept(cache, p.db()), failed) << "still failing, not an old or partial text";
  run(p.db(), "ALTER TABLE gone RENAME TO drafts");
  ASSERT_TRUE(save_draft(p.db(), a_draft(1), std::nullopt));
  EXPECT_EQ(kept(cache, p.db()), good);
}

}  // namespace
}  // namespace velmari::store
