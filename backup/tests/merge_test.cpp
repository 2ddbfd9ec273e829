// The merge rules on a real profile database: marks against drafts, newest draft wins, post ids
// united, statistics where null never overwrites a number, counts, one transaction, convergence.
#include "backup/merge.h"

#include <gtest/gtest.h>

#include "backup/content.h"
#include "backup/tests/helpers.h"
#include "contract/json.h"
#include "store/drafts.h"
#include "store/tests/profile_db.h"

namespace velmari::backup {
namespace {

using testing::draft_record;
using testing::json;
using velmari::testing::ProfileDb;

// Merges hand-built backup contents into fresh profile databases and checks both the returned
// counts and the rows left behind. The stored side is prepared by save or by raw SQL, the incoming
// side by content_with or stats_content, and merge runs the two together and unwraps the result.
// MergeCounts literals are written in the order drafts, deleted, stats, skipped. The last tests
// cover a merge that fails midway and two profiles that exchange their contents.
constexpr const char* kA = "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70";
constexpr const char* kB = "7a2d3c0f-1e4b-4d6f-8a8b-3c4d5e6f7a81";
constexpr const char* kP1 = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kP2 = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kP3 = "aaaaaaaa-0000-4000-8000-000000000003";

// Stores the body through save_draft and sets the post ids by a separate UPDATE, since only the
// draft member is passed to save_draft. The ids are pasted into the SQL, so they must not contain
// a single quote. A failed ASSERT leaves this helper but not the calling test.
void save(ProfileDb& p, const json& record) {
  auto saved = store::save_draft(p.db(), record["draft"], std::nullopt);
  ASSERT_TRUE(saved) << saved.error().text();
  if (!record["postIds"].empty()) {
    p.exec("UPDATE drafts SET post_ids = '" + record["postIds"].dump() + "' WHERE id = '" +
           record["draft"]["id"].get<std::string>() + "'");
  }
}

// A failed merge is recorded and answered with zero counts, so the caller continues; tests that
// expect a failure call merge_backup_content themselves.
MergeCounts merge(ProfileDb& p, const json& content) {
  auto counts = merge_backup_content(p.db(), content);
  EXPECT_TRUE(counts) << counts.error().text();
  return counts ? *counts : MergeCounts{};
}

// Leaves both statistics lists empty, so the stats count stays zero in tests built on this.
json content_with(json drafts, json marks = json::array()) {
  json c = testing::empty_content();
  c["drafts"] = std::move(drafts);
  c["deletedDrafts"] = std::move(marks);
  return c;
}

TEST(Merge, EmptyBackupCountsNothing) {
  ProfileDb p;
  EXPECT_EQ(merge(p, testing::empty_content()), (MergeCounts{0, 0, 0, 0}));
}

TEST(Merge, DraftsByTheirTimesAndPostIdsUnited) {
  struct Case {
    const char* label;
    json stored;    // or null
    json incoming;  // the backup's item
    MergeCounts counts;
    std::string text;      // stored text afterwards
    std::string post_ids;  // stored post ids afterwards
  };
  // The drafts count means a stored draft was added or changed, not that an item was read. In the
  // offset case 10:00+02:00 is 08:00Z, the stored instant, so the body stays, but the united post
  // ids still count as 1. Stored P2, P3 and incoming P1, P2 become P1, P2, P3: P2 appears once,
  // and P1 stands first although it came from the backup. With equal ids nothing changes and the
  // count is 0.
  const Case cases[] = {
      {"new draft", nullptr, draft_record(kA, "2024-03-01T09:00:00Z", "neu"), {1, 0, 0, 0}, "neu", "[]"},
      {"newer backup wins", draft_record(kA, "2024-03-01T09:00:00Z", "alt"),
       draft_record(kA, "2024-03-02T09:00:00Z", "neu"), {1, 0, 0, 0}, "neu", "[]"},
      {"older backup keeps the body", draft_record(kA, "2024-03-02T09:00:00Z", "lokal"),
       draft_record(kA, "2024-03-01T09:00:00Z", "alt"), {0, 0, 0, 0}, "lokal", "[]"},
      {"same instant in another offset: body stays, post ids appended",
       draft_record(kA, "2024-05-01T08:00:00Z", "lokal", {kP2, kP3}),
       draft_record(kA, "2024-05-01T10:00:00+02:00", "fern", {kP1, kP2}), {1, 0, 0, 0}, "lokal",
       std::string("[\"") + kP1 + "\",\"" + kP2 + "\",\"" + kP3 + "\"]"},
      {"same instant and the same post ids: nothing", draft_record(kA, "2024-05-01T08:00:00Z", "lokal", {kP1}),
       draft_record(kA, "2024-05-01T08:00:00Z", "fern", {kP1}), {0, 0, 0, 0}, "lokal",
       std::string("[\"") + kP1 + "\"]"},
  };
  for (const auto& c : cases) {
    ProfileDb p;
    // A null `stored` means the profile has no such draft before the merge.
    if (!c.stored.is_null()) save(p, c.stored);
    EXPECT_EQ(merge(p, content_with(json::array({c.incoming}))), c.counts) << c.label;
    const json body = json::parse(p.one(std::string("SELECT body FROM drafts WHERE id = '") + kA + "'"));
    EXPECT_EQ(body["text"], c.text) << c.label;
    EXPECT_EQ(p.one(std::string("SELECT post_ids FROM drafts WHERE id = '") + kA + "'"), c.post_ids)
        << c.label;
  }
}

TEST(Merge, DeletionMarksAgainstDrafts) {
  struct Case {
    const char* label;
    const char* stored_updated;  // a stored draft kA with this updatedAt, or none
    const char* stored_mark;     // a stored mark for kA, or none
    const char* incoming_mark;
    MergeCounts counts;
    bool draft_left;
    const char* mark_after;
  };
  // A mark deletes a draft that is not newer than it. 11:00+02:00 equals 09:00Z, so the first case
  // deletes, and the mark is stored in its UTC form. At 08:59:59Z the draft survives, yet the mark
  // is still recorded. In the third case the later stored mark of April stays, while the incoming
  // one of 2 March still deletes the draft of 1 March. The last case has no draft, so nothing
  // counts as deleted.
  const Case cases[] = {
      {"mark at the same instant deletes", "2024-03-01T09:00:00Z", nullptr,
       "2024-03-01T11:00:00+02:00", {0, 1, 0, 0}, false, "2024-03-01T09:00:00Z"},
      {"mark one second older keeps the draft", "2024-03-01T09:00:00Z", nullptr,
       "2024-03-01T08:59:59Z", {0, 0, 0, 0}, true, "2024-03-01T08:59:59Z"},
      {"newer stored mark kept, the incoming one still deletes", "2024-03-01T09:00:00Z",
       "2024-04-01T00:00:00Z", "2024-03-02T00:00:00Z", {0, 1, 0, 0}, false, "2024-04-01T00:00:00Z"},
      {"unreadable stored mark replaced", nullptr, "gestern", "2024-03-02T00:00:00Z",
       {0, 0, 0, 0}, false, "2024-03-02T00:00:00Z"},
  };
  for (const auto& c : cases) {
    ProfileDb p;
    if (c.stored_updated) save(p, draft_record(kA, c.stored_updated));
    if (c.stored_mark) {
      // Written by raw SQL so that the column can hold text that is no time, such as "gestern".
      p.exec(std::string("INSERT INTO draft_tombstones VALUES ('") + kA + "', '" + c.stored_mark + "')");
    }
    // The braces nest as array, object, then member pairs; dropping a level would change the JSON
    // that comes out.
    json marks = json::array({{{"deletedAt", c.incoming_mark}, {"id", kA}}});
    EXPECT_EQ(merge(p, content_with(json::array(), marks)), c.counts) << c.label;
    EXPECT_EQ(p.one(std::string("SELECT count(*) FROM drafts WHERE id = '") + kA + "'"),
              c.draft_left ? "1" : "0")
        << c.label;
    EXPECT_EQ(p.one("SELECT deleted_at FROM draft_tombstones"), c.mark_after) << c.label;
  }
  // A backup with a draft and its own mark that is not older: the draft is passed over.
  ProfileDb p;
  json marks = json::array({{{"deletedAt", "2024-03-01T09:00:00Z"}, {"id", kA}}});
  // The draft and the mark carry the same instant, so the mark wins. The draft is neither written
  // nor counted, not even as deleted or skipped.
  EXPECT_EQ(merge(p, content_with(json::array({draft_record(kA, "2024-03-01T09:00:00Z")}), marks)),
            (MergeCounts{0, 0, 0, 0}));
  EXPECT_EQ(p.one("SELECT count(*) FROM drafts"), "0");
}

TEST(Merge, UnreadableItemsAreMergedAsTheyCameOrSkipped) {
  ProfileDb p;
  json unknown = draft_record(kA, "2024-03-01T09:00:00Z");
  unknown["draft"]["futureMember"] = 7;
  json no_uuid = draft_record("entwurf-1", "2024-03-01T09:00:00Z");
  json null_ids = draft_record(kB, "2024-03-01T09:00:00Z");
  null_ids["postIds"] = nullptr;
  // The draft with an unknown member is taken and counted; the id that is no UUID and the null
  // postIds make the two skipped items. One bad item does not stop the others.
  EXPECT_EQ(merge(p, content_with(json::array({unknown, no_uuid, null_ids}))),
            (MergeCounts{1, 0, 0, 2}));
  // The unknown member has to survive in the stored body, or merging would lose data it does not
  // understand.
  EXPECT_EQ(json::parse(p.one("SELECT body FROM drafts"))["futureMember"], 7);
}

// Builds one account row and one post row with the same fetch time. Apart from reach and views the
// post figures are null, so a test can tell filled columns from untouched ones.
json stats_content(json followers, const char* fetched, json views = 1) {
  json c = testing::empty_content();
  c["accountStats"] = json::array(
      {{{"channelId", "c"}, {"day", "2024-01-01"}, {"stats", {{"fetchedAt", fetched}, {"followers", followers}}}}});
  c["postStats"] = json::array({{{"day", "2024-01-01"},
                                 {"postId", "p"},
                                 {"stats", {{"clicks", nullptr}, {"comments", nullptr}, {"fetchedAt", fetched},
                                            {"reach", 3}, {"reactions", nullptr}, {"saves", nullptr},
                                            {"shares", nullptr}, {"views", views}}}}});
  return c;
}

TEST(Merge, StatisticsWhereNullNeverOverwritesANumber) {
  struct Case {
    const char* label;
    json followers;
    const char* fetched;
    std::string followers_after;
    std::string fetched_after;
  };
  // The stored row is 120, fetched on 10 January. A later null moves the fetch time to 1 February
  // but leaves 120; a later 130 replaces it; an earlier 130 changes neither value.
  const Case cases[] = {
      {"null, later", nullptr, "2024-02-01T00:00:00Z", "120", "2024-02-01T00:00:00Z"},
      {"null, earlier", nullptr, "2023-12-01T00:00:00Z", "120", "2024-01-10T00:00:00Z"},
      {"130, earlier", 130, "2023-12-01T00:00:00Z", "120", "2024-01-10T00:00:00Z"},
      {"130, later", 130, "2024-02-01T00:00:00Z", "130", "2024-02-01T00:00:00Z"},
      {"130, unreadable time", 130, "bald", "120", "2024-01-10T00:00:00Z"},
  };
  for (const auto& c : cases) {
    ProfileDb p;
    p.exec("INSERT INTO account_stats VALUES ('c', '2024-01-01', 120, '2024-01-10T00:00:00Z');"
           "INSERT INTO post_stats (post_id, day, views, fetched_at) VALUES ('p', '2024-01-01', NULL, '2024-01-10T00:00:00Z')");
    json content = stats_content(c.followers, "2024-01-01T00:00:00Z");
    content["accountStats"][0]["stats"]["fetchedAt"] = c.fetched;
    content["postStats"][0]["stats"]["fetchedAt"] = "2024-01-01T00:00:00Z";
    // Here the stored time is the unreadable one and the incoming time is valid. The stored 120
    // still wins over 130, unlike an unreadable deletion mark, which is replaced. The expectations
    // are written out in this branch, so the case's own two result columns are not used.
    if (std::string(c.fetched) == "bald") {
      // The check refuses an unreadable time; the rule is for stored ones.
      p.exec("UPDATE account_stats SET fetched_at = 'bald'");
      content["accountStats"][0]["stats"]["fetchedAt"] = "2024-02-01T00:00:00Z";
      EXPECT_EQ(merge(p, content).stats, 2u) << c.label;
      EXPECT_EQ(p.one("SELECT followers FROM account_stats"), "120") << c.label;
      continue;
    }
    // Stats counts the rows handled, not those changed: it is 2 even for "130, earlier", where the
    // account row stays as it was.
    EXPECT_EQ(merge(p, content).stats, 2u) << c.label;
    EXPECT_EQ(p.one("SELECT followers FROM account_stats"), c.followers_after) << c.label;
    EXPECT_EQ(p.one("SELECT fetched_at FROM account_stats"), c.fetched_after) << c.label;
    // An earlier fetch still fills a stored null.
    EXPECT_EQ(p.one("SELECT views FROM post_stats"), "1") << c.label;
    EXPECT_EQ(p.one("SELECT reach FROM post_stats"), "3") << c.label;
  }
}

TEST(Merge, FailuresLeaveNothingOfTheBackup) {
  ProfileDb p;
  save(p, draft_record(kB, "2024-01-01T00:00:00Z", "bleibt"));
  // All draft bodies in one string, so an added, lost or altered draft shows up in the comparison
  // at the end.
  const std::string before = p.one("SELECT group_concat(body) FROM drafts");
  // A negative statistic and an impossible day are refused by the check, before the transaction.
  json negative = stats_content(1, "2024-01-01T00:00:00Z", -1);
  // A valid draft travels with the bad statistic; it must not be stored either, because the
  // content is refused as a whole.
  negative["drafts"] = json::array({draft_record(kA, "2024-03-01T09:00:00Z")});
  auto refused = merge_backup_content(p.db(), negative);
  ASSERT_FALSE(refused);
  EXPECT_EQ(store::store_error_code(refused.error().kind()), "invalid");
  json bad_day = stats_content(1, "2024-01-01T00:00:00Z");
  // 2024 is a leap year, but its February ends on the 29th.
  bad_day["postStats"][0]["day"] = "2024-02-30";
  EXPECT_FALSE(merge_backup_content(p.db(), bad_day));
  // Stored post ids that do not read end the merge after drafts were written: all rolled back.
  p.exec(std::string("UPDATE drafts SET post_ids = '[1]' WHERE id = '") + kB + "'");
  // kA is new and would be written. kB is older than the stored draft, so its body would stay, but
  // uniting the post ids means reading the stored '[1]', which is no list of id strings.
  json both = content_with(json::array({draft_record(kA, "2024-03-01T09:00:00Z"),
                                        draft_record(kB, "2023-01-01T00:00:00Z")}));
  auto failed = merge_backup_content(p.db(), both);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), store::StoreError::Kind::Contract);
  EXPECT_EQ(p.one("SELECT group_concat(body) FROM drafts"), before);
  // The connection must be out of the transaction after the failure, not just show the old rows.
  EXPECT_FALSE(p.db().in_transaction());
}

TEST(Merge, TwoOverlappingProfilesConverge) {
  ProfileDb a, b;
  save(a, draft_record(kA, "2024-03-01T09:00:00Z", "A alt"));
  save(b, draft_record(kA, "2024-03-02T09:00:00Z", "A neu", {kP1}));
  save(a, draft_record(kB, "2024-03-03T09:00:00Z", "nur A", {kP2}));
  a.exec("INSERT INTO draft_tombstones VALUES ('bbbbbbbb-0000-4000-8000-000000000000', '2024-01-01T00:00:00Z');"
         "INSERT INTO account_stats VALUES ('c', '2024-01-01', NULL, '2024-01-05T00:00:00Z')");
  b.exec("INSERT INTO account_stats VALUES ('c', '2024-01-01', 7, '2024-01-04T00:00:00Z');"
         "INSERT INTO post_stats (post_id, day, views, fetched_at) VALUES ('p', '2024-01-01', 9, '2024-01-05T00:00:00Z')");
  // A fixed export time keeps the two contents from differing by the moment they were read.
  auto content_of = [](ProfileDb& p) { return *read_backup_content(p.db(), "2025-01-01T00:00:00Z"); };
  // The order matters: b first takes in a's rows, so the content read from b for the second merge
  // already holds the union. For example, b keeps 7 followers against a's later null, and a then
  // receives that 7.
  merge(b, content_of(a));  // A → B
  merge(a, content_of(b));  // B → A
  EXPECT_EQ(fingerprint_backup_content(content_of(a)), fingerprint_backup_content(content_of(b)));
  EXPECT_EQ(a.one("SELECT followers FROM account_stats"), "7");
  // Merging the same content again changes nothing and counts no draft.
  const MergeCounts again = merge(a, content_of(b));
  // The stats count is left out of the sum because it also counts rows that do not change.
  EXPECT_EQ(again.drafts + again.deleted + again.skipped, 0u);
}

}  // namespace
}  // namespace velmari::backup
