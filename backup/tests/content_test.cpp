// The store builder of the backup content: the byte-exact empty profile, the order of every part,
// unfit drafts normalised or left out, and the fixed query texts.
#include "backup/content.h"

#include <gtest/gtest.h>

#include "contract/json.h"
#include "shell/events.h"
#include <functional>
#include "store/tests/profile_db.h"

namespace velmari::backup {
namespace {

using nlohmann::json;
using store::StoreError;
using velmari::testing::ProfileDb;

// With no rows stored, the parts still appear as empty arrays, not as missing members. The members
// stand in alphabetical order, and the format number is written as 1.0 rather than 1. A change in
// any of these changes the sealed bytes.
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
  // 10:30:00.5 at +01:00 is 09:30:00.5 in UTC, and a fraction is written with three digits, hence
  // .500Z. The first call's whole second came back with no fraction at all.
  EXPECT_EQ((*shifted)["exportedAt"], "2025-03-01T09:30:00.500Z");
}

// The comparison covers the line break and the run of spaces before FROM, so even reindenting the
// SQL literals in the sources fails here. The ORDER BY clauses matter most: they make the order of
// rows, and so the bytes of the content, independent of the order of insertion.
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

// Rows go in against their expected order, so a read that merely followed insertion would fail.
// The two drafts differ in the point that decides their fate: one id is a UUID in an unusual
// spelling, the other is no UUID at all.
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
  // Midnight at +01:00 is 23:00 UTC of the day before, so the mark of 2024-01-01 comes out dated
  // 2023-12-31. The mark for aaaaaaaa was inserted second and comes first.
  EXPECT_EQ((*content)["deletedDrafts"].dump(),
            R"([{"deletedAt":"2023-12-31T23:00:00Z","id":"aaaaaaaa-0000-4000-8000-000000000000"},)"
            R"({"deletedAt":"2024-01-02T00:00:00Z","id":"bbbbbbbb-0000-4000-8000-000000000000"}])");
  // Sorted by channel, then by day, though c2 was inserted first. A NULL count stays null and does
  // not become 0. The query names followers before fetchedAt, yet the document holds its keys in
  // alphabetical order.
  EXPECT_EQ((*content)["accountStats"].dump(),
            R"([{"channelId":"c1","day":"2024-01-01","stats":{"fetchedAt":"2024-01-05T00:00:00Z","followers":null}},)"
            R"({"channelId":"c1","day":"2024-01-02","stats":{"fetchedAt":"2024-01-05T00:00:00Z","followers":4}},)"
            R"({"channelId":"c2","day":"2024-01-01","stats":{"fetchedAt":"2024-01-05T00:00:00Z","followers":5}}])");
  EXPECT_EQ((*content)["postStats"][0]["postId"], "p1");
  // Index 1 is p2, which was inserted first with views 1; p1 sorts before it.
  EXPECT_EQ((*content)["postStats"][1]["stats"]["views"], 1);
  // The insert named no clicks column, and the gap is reported as null, not as zero clicks.
  EXPECT_TRUE((*content)["postStats"][1]["stats"]["clicks"].is_null());
  // The draft without a UUID id is silently absent; the other comes with canonical ids and its
  // timestamps as they were.
  ASSERT_EQ((*content)["drafts"].size(), 1u);
  // A reference into content, so content has to outlive it. The size check above is a fatal
  // assertion because indexing an empty array through a const reference would be undefined.
  const json& d = (*content)["drafts"][0];
  // The braces are dropped and the letters lowered.
  EXPECT_EQ(d["draft"]["id"], "abcdefab-0000-4000-8000-000000000000");
  // Draft timestamps keep their offset here, unlike the deletedAt values above, which were turned
  // into UTC.
  EXPECT_EQ(d["draft"]["createdAt"], "2024-01-01T00:00:00+01:00");
  // A UUID of 32 digits without hyphens is accepted and gets them back: ABCDEFAB 0000 4000 8000
  // 00000000000A becomes the hyphenated form in lower case.
  EXPECT_EQ(d["postIds"].dump(), R"(["abcdefab-0000-4000-8000-00000000000a"])");
}

// The seal's text of the content is, byte for byte, the canonical text of the content document,
// and its fingerprint the document's: for a profile holding drafts in the written form, drafts
// the check normalises, unfit drafts carried or left out, tombstones and statistics; and the
// empty profile.
TEST(BackupContent, TextAndFingerprintAreThoseOfTheDocument) {
  // A body already in canonical form, with sorted keys, UTC timestamps and 60.0 as the delay. The
  // raw literal leaves \n and \" as JSON escapes. Both bodies are spliced into a quoted SQL string
  // below, so they must not contain a single quote.
  const char* kWritten =
      R"({"channelIds":["11111111-1111-4111-8111-111111111111"],"createdAt":"2024-03-01T09:00:00Z",)"
      R"("id":"6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70","media":[],"origin":{"kind":"self"},)"
      R"("sendTime":null,"text":"Zeile\nzwei \"so\"","updatedAt":"2024-03-01T09:00:00Z",)"
      R"("variants":[{"channelId":"11111111-1111-4111-8111-111111111111","reshares":[{"channelId":)"
      R"("11111111-1111-4111-8111-111111111111","delayMinutes":60.0}],"text":"v"}]})";
  // Like the body above, but with a delay of 42.5 and an updatedAt at +01:00, so it cannot be
  // copied through unchanged.
  const char* kSnapped =
      R"({"channelIds":["11111111-1111-4111-8111-111111111111"],"createdAt":"2024-03-01T09:00:00Z",)"
      R"("id":"7f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70","media":[],"origin":{"kind":"self"},)"
      R"("sendTime":null,"text":"x","updatedAt":"2024-03-01T09:00:00+01:00",)"
      R"("variants":[{"channelId":"11111111-1111-4111-8111-111111111111","reshares":[{"channelId":)"
      R"("11111111-1111-4111-8111-111111111111","delayMinutes":42.5}],"text":"v"}]})";
  ProfileDb empty;
  ProfileDb p;
  // The wrapping std::string is needed because two char pointers cannot be added. The odd channel
  // id joins a quote, a backslash, a line feed, a control character and non-ASCII letters to
  // exercise escaping; SQLite takes the backslash literally. 9007199254740991 is 2^53 - 1, the top
  // of the range in which a double holds every integer exactly. Inserts without a column list
  // depend on the table's column order and count.
  p.exec(std::string(R"SQL(
    INSERT INTO draft_tombstones VALUES ('bbbbbbbb-0000-4000-8000-000000000000', '2024-01-02T00:00:00Z'),
      ('CCCCCCCC-0000-4000-8000-000000000000', '2024-01-02T00:00:00.250Z'),
      ('dddddddd-0000-4000-8000-000000000000', '2024-01-02T01:00:00+01:00');
    INSERT INTO account_stats VALUES ('c1', '2024-01-01', NULL, '2024-01-05T00:00:00Z'),
      ('c1', '2024-01-02', 9007199254740991, '2024-01-05T00:00:00.123456789Z'),
      ('c"2\' || char(10) || char(1) || 'ä€', '2024-01-01', 0, '2024-01-05T00:00:00.000Z'),
      ('c3', '2024-01-01', 3, '2024-01-05T01:00:00+01:00');
    INSERT INTO post_stats (post_id, day, views, fetched_at) VALUES ('p1', '2024-01-01', 2, '2024-01-05T00:00:00Z'),
      ('p2', '2024-02-29', NULL, '2024-01-05T02:00:00+02:00');
    INSERT INTO post_stats VALUES ('p3', '2024-01-01', 1, 2, 3, 4, 5, 6, 7, '2024-01-05T00:00:00.5Z'),
      ('p"4', '2024-01-01', 0, 0, 0, 0, 0, 0, 0, '2024-01-05T00:00:00Z');
    INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES
      ('w', ')SQL") + kWritten + R"SQL(', '["aaaaaaaa-0000-4000-8000-000000000000"]', 'x', '2024-01-05'),
      ('s', ')SQL" + kSnapped + R"SQL(', '[]', 'x', '2024-01-04'),
      ('u', '{"unfit":1,"id":"{ABCDEFAB-0000-4000-8000-000000000000}","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}',
       '["ABCDEFAB00004000800000000000000A"]', 'x', '2024-01-03'),
      ('gone', '{"unfit":1,"id":"draft-1","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}',
       '[]', 'x', '2024-01-02');
  )SQL");
  // The empty profile runs through the same comparisons, which covers the text of parts without
  // rows.
  for (ProfileDb* db : {&empty, &p}) {
    // The offset and the half second make both reads normalise exportedAt, so the text read cannot
    // simply paste the argument.
    auto document = read_backup_content(db->db(), "2025-03-01T10:30:00.5+01:00");
    ASSERT_TRUE(document) << document.error().text();
    // Into a new buffer, and into one with room and old bytes in it.
    auto text = read_backup_content_text(db->db(), "2025-03-01T10:30:00.5+01:00");
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(text->text, contract::write_canonical(*document));
    EXPECT_EQ(text->fingerprint, fingerprint_backup_content(*document));
    // If the old bytes were kept in front of the new text, the comparison with the first text
    // would fail.
    std::string buffer = "old bytes";
    buffer.reserve(backup_content_room(db->db()));
    // The buffer is moved in and must not be read afterwards; the result is taken from again.
    auto again = read_backup_content_text(db->db(), "2025-03-01T10:30:00.5+01:00", std::move(buffer));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->text, text->text);
    EXPECT_EQ(again->fingerprint, text->fingerprint);
    // The room is an upper bound on the text's size, so a caller who reserves it has space for the
    // whole text.
    EXPECT_GE(backup_content_room(db->db()), text->text.size());
  }
  auto document = read_backup_content(p.db(), "2025-03-01T09:30:00Z");
  // Four drafts are stored and three carried. The id inside the body decides, not the id column:
  // the rows w, s and u are carried although those column values are no UUIDs, while gone is
  // dropped for its body's draft-1.
  ASSERT_EQ((*document)["drafts"].size(), 3u);
  // This is the draft stored with 42.5, now moved to 60.
  EXPECT_EQ((*document)["drafts"][1]["draft"]["variants"][0]["reshares"][0]["delayMinutes"], 60.0);
}

// What the store's tables let through only in files written before their checks (or with the
// checks switched off): the text read fails with the document read's own error.
TEST(BackupContent, TheTextReadFailsAsTheDocumentReadDoes) {
  // Each insert has a single fault: an impossible day, a negative count, an unreadable timestamp,
  // an empty post id, a month 13, negative followers, or a mark whose id is no UUID.
  const char* cases[] = {
      "INSERT INTO post_stats (post_id, day, views, fetched_at) "
      "VALUES ('p', '2025-02-30', 1, '2025-03-01T00:00:00Z')",
      "INSERT INTO post_stats (post_id, day, views, fetched_at) "
      "VALUES ('p', '2025-02-01', -1, '2025-03-01T00:00:00Z')",
      "INSERT INTO post_stats (post_id, day, views, fetched_at) VALUES ('p', '2025-02-01', 1, 'gestern')",
      "INSERT INTO post_stats (post_id, day, fetched_at) VALUES ('', '2025-02-01', '2025-03-01T00:00:00Z')",
      "INSERT INTO account_stats VALUES ('c', '2025-13-01', 1, '2025-03-01T00:00:00Z')",
      "INSERT INTO account_stats VALUES ('c', '2025-01-01', -5, '2025-03-01T00:00:00Z')",
      "INSERT INTO draft_tombstones VALUES ('keine-uuid', '2025-03-01T00:00:00Z')",
  };
  for (const char* insert : cases) {
    // A fresh profile for each case, so that a failure can only come from that case's own row.
    ProfileDb p;
    // Has to run before the inserts, since SQLite applies CHECK constraints at the moment a row is
    // written.
    p.exec("PRAGMA ignore_check_constraints = ON");
    // A good row beside the bad one. As ok sorts before p, the read of post_stats meets a valid
    // row first in the cases for p and must still fail as a whole.
    p.exec("INSERT INTO post_stats (post_id, day, views, fetched_at) "
           "VALUES ('ok', '2025-01-01', 1, '2025-03-01T00:00:00Z')");
    p.exec(insert);
    auto document = read_backup_content(p.db(), "2025-03-01T09:30:00Z");
    ASSERT_FALSE(document) << insert;
    auto text = read_backup_content_text(p.db(), "2025-03-01T09:30:00Z");
    ASSERT_FALSE(text) << insert;
    EXPECT_EQ(text.error().kind(), document.error().kind()) << insert;
    // Equal kinds alone would not do: the message must match too, so a caller sees the same error
    // whichever read it uses.
    EXPECT_EQ(text.error().text(), document.error().text()) << insert;
  }
}

// A drafts row whose body the reader cannot take stays in the profile but cannot be carried: both
// reads leave it out alike and carry the rows beside it.
TEST(BackupContent, AnUndecodableDraftIsLeftOutOfBothReads) {
  ProfileDb p;
  p.exec(R"SQL(
    PRAGMA ignore_check_constraints = ON;
    INSERT INTO drafts (id, body, post_ids, created_at, updated_at) VALUES
      ('aaaaaaaa-0000-4000-8000-000000000000', 'kein json', '[]', 'x', '2024-01-02'),
      ('bbbbbbbb-0000-4000-8000-000000000000',
       '{"unfit":1,"id":"bbbbbbbb-0000-4000-8000-000000000000","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}',
       '[]', 'x', '2024-01-01');
  )SQL");
  auto document = read_backup_content(p.db(), "2025-03-01T09:30:00Z");
  ASSERT_TRUE(document) << document.error().text();
  // Success with one draft is the point: a bad draft row is skipped, whereas a bad statistics row
  // or mark fails the whole read.
  ASSERT_EQ((*document)["drafts"].size(), 1u);
  EXPECT_EQ((*document)["drafts"][0]["draft"]["id"], "bbbbbbbb-0000-4000-8000-000000000000");
  auto text = read_backup_content_text(p.db(), "2025-03-01T09:30:00Z");
  ASSERT_TRUE(text) << text.error().text();
  // Parsing the text and comparing values checks which drafts are carried, without depending on
  // how they are spelled.
  EXPECT_EQ(json::parse(text->text)["drafts"], (*document)["drafts"]);
}

// 2025 has no 30 February. The insert runs with the table's checks left on, so it is the read that
// has to catch the day. It reports a Contract error and returns no partial content.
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
  // Builds a record in which only the id, createdAt and the post ids vary. The valid updatedAt
  // stays fixed, so it cannot be the cause of a refusal.
  auto item = [](json id, json created, json post_ids) {
    return json{{"draft", {{"id", id}, {"createdAt", created}, {"updatedAt", "2024-01-01T00:00:00Z"}}},
                {"postIds", post_ids}};
  };
  const char* u = "urn:uuid:ABCDEFAB-0000-4000-8000-000000000000";
  // Accepts the urn:uuid: prefix, upper-case digits, a space in place of the T and a lower-case z.
  // The refusals below each spoil one part of such a record.
  EXPECT_TRUE(normalize_draft_record(item(u, "2024-01-01 10:00:00z", json::array())));
  EXPECT_FALSE(normalize_draft_record(item("x", "2024-01-01T00:00:00Z", json::array())));
  EXPECT_FALSE(normalize_draft_record(item(u, "gestern", json::array())));
  // One post id that is no UUID refuses the whole record; it is not just removed from the list.
  EXPECT_FALSE(normalize_draft_record(item(u, "2024-01-01T00:00:00Z", json::array({"p"}))));
  // An empty object holds no bad id, but postIds has to be an array.
  EXPECT_FALSE(normalize_draft_record(item(u, "2024-01-01T00:00:00Z", json::object())));
  EXPECT_FALSE(normalize_draft_record(json::array()));
}

TEST(QueryJsonRows, RefusesParametersAndTextsThatAreNotJson) {
  ProfileDb p;
  // A statement with a parameter is an error, not a query run with the parameter left as NULL.
  auto with_param = query_json_rows(p.db(), "SELECT ?1");
  ASSERT_FALSE(with_param);
  EXPECT_EQ(with_param.error().kind(), StoreError::Kind::Sqlite);
  // The statement itself runs; its text fails as JSON, so the kind is Contract and not Sqlite.
  auto not_json = query_json_rows(p.db(), "SELECT '{x'");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind(), StoreError::Kind::Contract);
  // No rows is a success with an empty result, which callers must keep apart from an error.
  auto none = query_json_rows(p.db(), "SELECT body FROM drafts");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(CheckBackupContent, TheDocumentsMembersAndTheirForms) {
  // The smallest document that passes. Each case edits its own copy, so a refusal comes from that
  // one edit. The offset in exportedAt lets the passing cases show the change to UTC.
  auto base = [] {
    return json{{"accountStats", json::array()}, {"deletedDrafts", json::array()},
                {"drafts", json::array()},       {"exportedAt", "2024-05-01T10:00:00+02:00"},
                {"format", 1},                   {"postStats", json::array()}};
  };
  // The day is the leap day of 2024, which is valid, so that only the followers value under test
  // can be refused.
  auto account_item = [](json followers) {
    return json::array({{{"channelId", "c"}, {"day", "2024-02-29"},
                         {"stats", {{"fetchedAt", "2024-01-01T00:00:00Z"}, {"followers", followers}}}}});
  };
  struct Case {
    const char* label;
    // std::function, because some of the lambdas capture account_item by reference; it lives in
    // the same scope as the cases that use it.
    std::function<void(json&)> edit;
    std::string refusal;  // start of the reader's text; empty when it passes
  };
  // Drafts are treated leniently: a missing or mistyped member passes and comes out as an array.
  // The statistics are strict about presence, type, sign and date. Format must be a number, but 2
  // passes here, so this check does not settle which formats are supported.
  const Case cases[] = {
      {"as it is", [](json&) {}, ""},
      {"no drafts member", [](json& c) { c.erase("drafts"); }, ""},
      {"drafts a string", [](json& c) { c["drafts"] = "x"; }, ""},
      {"a seventh member", [](json& c) { c["extra"] = 1; }, "unknown field"},
      {"no postStats", [](json& c) { c.erase("postStats"); }, "missing field `postStats`"},
      {"format as a string", [](json& c) { c["format"] = "1"; }, "invalid type"},
      {"format 2", [](json& c) { c["format"] = 2; }, ""},
      {"followers null", [&](json& c) { c["accountStats"] = account_item(nullptr); }, ""},
      {"followers 1.5", [&](json& c) { c["accountStats"] = account_item(1.5); }, "invalid type"},
      {"followers -5", [&](json& c) { c["accountStats"] = account_item(-5); }, "invalid value: integer `-5`"},
      {"an impossible day", [&](json& c) {
         // Starts from a valid item and then spoils the day alone: even in a leap year February
         // ends on the 29th.
         c["accountStats"] = account_item(1);
         c["accountStats"][0]["day"] = "2024-02-30";
       }, "no possible date"},
      {"a mark as an array", [](json& c) {
         // A mark may also come as an array, its values by position: deletedAt first, then the id.
         c["deletedDrafts"] = json::array({json::array({"2024-01-01T00:00:00Z", "{ABCDEFAB-0000-4000-8000-000000000000}"})});
       }, ""},
      {"a mark of three elements", [](json& c) {
         c["deletedDrafts"] = json::array({json::array({"2024-01-01T00:00:00Z", "urn:uuid:abcdefab-0000-4000-8000-000000000000", 1})});
       }, "fewer elements in array"},
  };
  for (const auto& c : cases) {
    json content = base();
    c.edit(content);
    auto checked = check_backup_content(content);
    if (c.refusal.empty()) {
      ASSERT_TRUE(checked) << c.label << ": " << checked.error();
      // 10:00 at +02:00 is 08:00 UTC.
      EXPECT_EQ((*checked)["exportedAt"], "2024-05-01T08:00:00Z") << c.label;
      EXPECT_TRUE((*checked)["drafts"].is_array()) << c.label;
      // Checking a checked document gives the same bytes.
      EXPECT_EQ(contract::write_canonical(*check_backup_content(*checked)),
                contract::write_canonical(*checked))
          << c.label;
    } else {
      ASSERT_FALSE(checked) << c.label;
      // The expected words may stand anywhere in the message, so text around them does not matter.
      EXPECT_NE(checked.error().find(c.refusal), std::string::npos) << c.label << ": " << checked.error();
    }
  }
  json mark = base();
  mark["deletedDrafts"] = json::array({json::array({"2024-01-01T00:00:00Z", "{ABCDEFAB-0000-4000-8000-000000000000}"})});
  // The mark given as an array comes out as an object with named members and the id in canonical
  // spelling.
  EXPECT_EQ((*check_backup_content(mark))["deletedDrafts"][0]["id"], "abcdefab-0000-4000-8000-000000000000");
  // The integer 1 that went in is written as 1.0, the same form that a read of the profile gives.
  EXPECT_EQ(contract::write_canonical((*check_backup_content(base()))["format"]), "1.0");
  // The root must be an object; an array or a bare string is refused outright.
  EXPECT_FALSE(check_backup_content(json::array()));
  EXPECT_FALSE(check_backup_content("text"));
}

TEST(CheckBackupContent, UnfitDraftsItemsAreCarriedInPlaceWithSnappedReshares) {
  // Valid, but deliberately not canonical: an upper-case id, a createdAt with an offset and a
  // delay of 30. The extra brace levels around the variant and the reshare make one-element arrays
  // of objects.
  json fit = json{{"draft", {{"channelIds", {"11111111-1111-4111-8111-111111111111"}},
                             {"createdAt", "2024-03-01T10:00:00+01:00"},
                             {"id", "6F1C2B9E-0D3A-4C5E-9F7A-2B3C4D5E6F70"},
                             {"media", json::array()}, {"origin", {{"kind", "self"}}},
                             {"sendTime", nullptr}, {"text", "Hallo"},
                             {"updatedAt", "2024-03-01T09:00:00Z"},
                             {"variants", {{{"channelId", "11111111-1111-4111-8111-111111111111"},
                                            {"reshares", {{{"channelId", "22222222-2222-4222-8222-222222222222"},
                                                           {"delayMinutes", 30}}}}}}}}},
                  {"postIds", json::array()}};
  json unfit = fit;
  // One unknown member is enough to make a draft unfit. The copy is deep, so fit stays as it was.
  unfit["draft"]["futureMember"] = true;
  unfit["draft"]["variants"][0]["reshares"][0]["delayMinutes"] = 2000;
  // The unfit draft stands between two equal ones, so the result shows both that places are kept
  // and that duplicates are not merged.
  json content = json{{"accountStats", json::array()}, {"deletedDrafts", json::array()},
                      {"drafts", json::array({fit, unfit, fit})}, {"exportedAt", "2024-05-01T08:00:00.120Z"},
                      {"format", 1}, {"postStats", json::array()}};
  auto checked = check_backup_content(content);
  ASSERT_TRUE(checked) << checked.error();
  const json& drafts = (*checked)["drafts"];
  ASSERT_EQ(drafts.size(), 3u);
  EXPECT_EQ(drafts[0]["draft"]["id"], "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70");
  // A fit draft has its timestamps turned into UTC: 10:00 at +01:00 becomes 09:00Z.
  EXPECT_EQ(drafts[0]["draft"]["createdAt"], "2024-03-01T09:00:00Z");
  EXPECT_EQ(drafts[0]["draft"]["media"], json::array());
  EXPECT_EQ(drafts[0]["draft"]["variants"][0]["reshares"][0]["delayMinutes"], 60);
  EXPECT_EQ(drafts[1]["draft"]["id"], "6F1C2B9E-0D3A-4C5E-9F7A-2B3C4D5E6F70");  // as it came
  // The delay is the exception to carrying an unfit draft as it came: 2000 is brought down to
  // 1440, just as 30 above was raised to 60.
  EXPECT_EQ(drafts[1]["draft"]["variants"][0]["reshares"][0]["delayMinutes"], 1440);
  EXPECT_EQ(drafts[2], drafts[0]);
  EXPECT_EQ((*checked)["exportedAt"], "2024-05-01T08:00:00.120Z");
  auto conformed = conform_backup_content(content);
  ASSERT_TRUE(conformed);
  // Here document holds just the two fit drafts, while items still has an entry for the unfit one
  // at its original place, 1. Indexes into the two therefore do not line up after an unfit draft.
  EXPECT_EQ(conformed->document["drafts"].size(), 2u);
  EXPECT_FALSE(conformed->items[1].fits);
}

TEST(FinishBackupMerge, TellsTheWebViewOnlyOfDraftChanges) {
  // Stands in for the real emitter and keeps each event as its name, a space and its payload, so
  // that count, order and content can be compared at once.
  struct Recorder : shell::EventEmitter {
    Status<std::string> emit(std::string_view event, std::string payload) override {
      seen.push_back(std::string(event) + " " + payload);
      return {};
    }
    std::vector<std::string> seen;
  };
  const json content = *check_backup_content(json{{"accountStats", json::array()}, {"deletedDrafts", json::array()},
                                                  {"drafts", json::array()}, {"exportedAt", "2024-05-01T08:00:00Z"},
                                                  {"format", 1}, {"postStats", json::array()}});
  Recorder r;
  // The four numbers are drafts, deleted, stats and skipped, as the JSON below shows. Five
  // statistics rows and one skipped item raise no event.
  const MergeSummary stats_only = finish_backup_merge(r, {0, 0, 5, 1}, content);
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(stats_only.to_json_text(),
            R"({"drafts":0,"deleted":0,"stats":5,"skipped":1,"fingerprint":")" +
                fingerprint_backup_content(content) + "\"}");
  // A single deletion with no changed draft is enough for the event. The recorder was still empty,
  // so the comparison also proves that it is sent just once, with null as its payload.
  finish_backup_merge(r, {0, 1, 0, 0}, content);
  EXPECT_EQ(r.seen, std::vector<std::string>{"drafts-changed null"});
}

}  // namespace
}  // namespace velmari::backup
