// The store builder of the backup content: the byte-exact empty profile, the order of every part,
// unfit drafts normalised or left out, and the fixed query texts.
#include "backup/content.h"

#include <gtest/gtest.h>

#include "contract/json.h"
#include "store/tests/profile_db.h"

namespace velmari::backup {
namespace {

using nlohmann::json;
using store::StoreError;
using velmari::testing::ProfileDb;

TEST(BackupContent, EmptyProfileIsByteExact) {
  ProfileDb p;
  auto content = read_backup_content(p.db(), "2025-03-01T09:30:00Z");
  ASSERT_TRUE(content) << content.error().text();
  EXPECT_EQ(contract::write_canonical(*content),
            R"({"accountStats":[],"deletedDrafts":[],"drafts":[],)"
            R"("exportedAt":"2025-03-01T09:30:00Z","format":1.0,"postStats":[]})");
  // The check reads exportedAt as a timestamp and writes it in UTC.
  auto shifted = read_backup_content(p.db(), "2025-03-01T10:30:00.5+01:00");
  ASSERT_TRUE(shifted) << shifted.error().text();
  EXPECT_EQ((*shifted)["exportedAt"], "2025-03-01T09:30:00.500Z");
}

TEST(BackupContent, QueryTextsAreFixed) {
  EXPECT_EQ(kAccountStatsRowsSql,
            "SELECT json_object('channelId', channel_id, 'day', day, 'stats', "
            "json_object('followers', followers, 'fetchedAt', fetched_at))\n" +
                std::string(34, ' ') + "FROM account_stats ORDER BY channel_id, day");
  EXPECT_EQ(post_stats_rows_sql(),
            "SELECT json_object('postId', post_id, 'day', day, 'stats', json_object('views', "
            "views, 'reach', reach, 'reactions', reactions, 'comments', comments, 'shares', "
            "shares, 'saves', saves, 'clicks', clicks, 'fetchedAt', fetched_at))\n" +
                std::string(40, ' ') + "FROM post_stats ORDER BY post_id, day");
}

TEST(BackupContent, PartsInTheirOrderAndUnfitDraftsNormalisedOrLeftOut) {
  ProfileDb p;
  p.exec(R"SQL(
    INSERT INTO draft_tombstones VALUES
      ('bbbbbbbb-0000-4000-8000-000000000000', '2024-01-02T00:00:00Z'),
      ('aaaaaaaa-0000-4000-8000-000000000000', '2024-01-01T00:00:00+01:00');
    INSERT INTO account_stats VALUES ('c2', '2024-01-01', 5, '2024-01-05T00:00:00Z'),
                                     ('c1', '2024-01-02', 4, '2024-01-05T00:00:00Z'),
                                     ('c1', '2024-01-01', NULL, '2024-01-05T00:00:00Z');
    INSERT INTO post_stats (post_id, day, views, fetched_at) VALUES
      ('p2', '2024-01-01', 1, '2024-01-05T00:00:00Z'), ('p1', '2024-01-01', 2, '2024-01-05T00:00:00Z');
    INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES
      ('{ABCDEFAB-0000-4000-8000-000000000000}',
       '{"unfit":1,"id":"{ABCDEFAB-0000-4000-8000-000000000000}","createdAt":"2024-01-01T00:00:00+01:00","updatedAt":"2024-01-01T00:00:00Z"}',
       '["ABCDEFAB00004000800000000000000A"]', 'x', '2024-01-03'),
      ('draft-1', '{"unfit":1,"id":"draft-1","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}',
       '[]', 'x', '2024-01-04');
  )SQL");
  auto content = read_backup_content(p.db(), "2025-03-01T09:30:00Z");
  ASSERT_TRUE(content) << content.error().text();
  EXPECT_EQ((*content)["deletedDrafts"].dump(),
            R"([{"deletedAt":"2023-12-31T23:00:00Z","id":"aaaaaaaa-0000-4000-8000-000000000000"},)"
            R"({"deletedAt":"2024-01-02T00:00:00Z","id":"bbbbbbbb-0000-4000-8000-000000000000"}])");
  EXPECT_EQ((*content)["accountStats"].dump(),
            R"([{"channelId":"c1","day":"2024-01-01","stats":{"fetchedAt":"2024-01-05T00:00:00Z","followers":null}},)"
            R"({"channelId":"c1","day":"2024-01-02","stats":{"fetchedAt":"2024-01-05T00:00:00Z","followers":4}},)"
            R"({"channelId":"c2","day":"2024-01-01","stats":{"fetchedAt":"2024-01-05T00:00:00Z","followers":5}}])");
  EXPECT_EQ((*content)["postStats"][0]["postId"], "p1");
  EXPECT_EQ((*content)["postStats"][1]["stats"]["views"], 1);
  EXPECT_TRUE((*content)["postStats"][1]["stats"]["clicks"].is_null());
  // The draft without a UUID id is silently absent; the other comes with canonical ids and its
  // timestamps as they were.
  ASSERT_EQ((*content)["drafts"].size(), 1u);
  const json& d = (*content)["drafts"][0];
  EXPECT_EQ(d["draft"]["id"], "abcdefab-0000-4000-8000-000000000000");
  EXPECT_EQ(d["draft"]["createdAt"], "2024-01-01T00:00:00+01:00");
  EXPECT_EQ(d["postIds"].dump(), R"(["abcdefab-0000-4000-8000-00000000000a"])");
}

TEST(BackupContent, AStoredImpossibleDayFailsTheWholeRead) {
  ProfileDb p;
  // Only a file written before days were checked on recording can hold one.
  p.exec("INSERT INTO post_stats (post_id, day, views, fetched_at) "
         "VALUES ('p', '2025-02-30', 1, '2025-03-01T00:00:00Z')");
  auto content = read_backup_content(p.db(), "2025-03-01T09:30:00Z");
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().kind(), StoreError::Kind::Contract);
}

TEST(NormalizeDraftRecord, NeedsAnIdTimestampsAndUuidPostIds) {
  auto item = [](json id, json created, json post_ids) {
    return json{{"draft", {{"id", id}, {"createdAt", created}, {"updatedAt", "2024-01-01T00:00:00Z"}}},
                {"postIds", post_ids}};
  };
  const char* u = "urn:uuid:ABCDEFAB-0000-4000-8000-000000000000";
  EXPECT_TRUE(normalize_draft_record(item(u, "2024-01-01 10:00:00z", json::array())));
  EXPECT_FALSE(normalize_draft_record(item("x", "2024-01-01T00:00:00Z", json::array())));
  EXPECT_FALSE(normalize_draft_record(item(u, "gestern", json::array())));
  EXPECT_FALSE(normalize_draft_record(item(u, "2024-01-01T00:00:00Z", json::array({"p"}))));
  EXPECT_FALSE(normalize_draft_record(item(u, "2024-01-01T00:00:00Z", json::object())));
  EXPECT_FALSE(normalize_draft_record(json::array()));
}

TEST(QueryJsonRows, RefusesParametersAndTextsThatAreNotJson) {
  ProfileDb p;
  auto with_param = query_json_rows(p.db(), "SELECT ?1");
  ASSERT_FALSE(with_param);
  EXPECT_EQ(with_param.error().kind(), StoreError::Kind::Sqlite);
  auto not_json = query_json_rows(p.db(), "SELECT '{x'");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind(), StoreError::Kind::Contract);
  auto none = query_json_rows(p.db(), "SELECT body FROM drafts");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace velmari::backup
