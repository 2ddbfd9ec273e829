// The drafts store and the draft commands on a real profile database: the conflict rule, the
// cross-field rules, reshare snapping, listing order and unfit rows, reading one draft, the
// post-id statements and deletion with its tombstone.
#include "store/drafts.h"

#include <gtest/gtest.h>

#include "store/draft_commands.h"
#include "store/tests/profile_db.h"
#include "store/tests/sample_draft.h"

namespace velmari::store {
namespace {

using nlohmann::json;
using velmari::testing::ProfileDb;

// This is the lower-case hyphenated form. Other tests pass the same UUID in capitals or braces, to
// show where spelling is normalised (saving) and where it is compared exactly (draft_get).
constexpr const char* kId = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b";
constexpr const char* kChA = "11111111-1111-4111-8111-111111111111";
constexpr const char* kChB = "22222222-2222-4222-8222-222222222222";

// The defaults must be json::array(), because a default-constructed json is null and not an empty
// list. Callers pass braces such as {kChA}, which nlohmann's initializer-list constructor turns
// into a one-element array.
json draft(const char* id, const char* updated, json channels = json::array(),
           json variants = json::array()) {
  return velmari::testing::draft_json(
      {.id = id, .updated_at = updated, .channel_ids = channels, .variants = variants});
}

json variant(const char* channel, json reshares = json::array()) {
  return {{"channelId", channel}, {"reshares", reshares}, {"text", "v"}};
}

// The delay is a json value, so a test can choose the number type: reshare(kChB, 15.0) stores a
// floating-point 15.0 and reshare(kChA, 30) an integer. Snapping has to cope with both.
json reshare(const char* channel, json delay = 0) {
  return {{"channelId", channel}, {"delayMinutes", delay}};
}

// The drafts_list command's answer, its canonical text read back as a tree.
Result<json, CommandError> listing(ProfileDb& p) {
  // An error is handed on unchanged. json::parse throws on text that is not JSON, so a malformed
  // answer fails the calling test.
  auto text = drafts_list_text(p.db());
  if (!text) return Err(text.error());
  return json::parse(*text);
}

struct ConflictCase {
  const char* name;
  const char* stored;  // stored updated_at, nullptr: no row
  const char* saved;   // the saved draft's updatedAt
  // With a base, the save goes through only if the stored time is the same instant as the base.
  // With nullopt, the stored time is compared with the saved draft's own updatedAt instead.
  std::optional<std::string> base;
  const char* error;   // nullptr: the save writes
};

// Times are compared as instants, not as text: a base of 12:00+02:00 matches a stored 10:00Z. With
// a base, any difference refuses, so stored 09:00 against base 10:00 fails although the stored row
// is older; the message keeps its fixed "ist neuer als" wording. Without a base only a later
// stored time refuses, so 11:00:00.001 against 11:00:00 fails and equal instants write. An
// unreadable time ranks before every readable one and equals another unreadable one, so "gestern"
// never blocks a save without a base.
TEST(SaveDraft, ConflictRule) {
  const ConflictCase cases[] = {
      {"new id without base inserts", nullptr, "2024-05-01T10:00:00Z", std::nullopt, nullptr},
      {"gone although base given", nullptr, "2024-05-01T10:00:00Z", "2024-05-01T09:00:00Z",
       "Entwurf 0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b wurde inzwischen geändert (fehlt ist neuer "
       "als 2024-05-01T10:00:00Z)"},
      {"base the same instant in another offset", "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z",
       "2024-05-01T12:00:00+02:00", nullptr},
      {"stored one millisecond after the base", "2024-05-01T10:00:00.001Z",
       "2024-05-01T11:00:00Z", "2024-05-01T10:00:00Z",
       "Entwurf 0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b wurde inzwischen geändert "
       "(2024-05-01T10:00:00.001Z ist neuer als 2024-05-01T11:00:00Z)"},
      {"stored earlier than the base", "2024-05-01T09:00:00Z", "2024-05-01T11:00:00Z",
       "2024-05-01T10:00:00Z",
       "Entwurf 0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b wurde inzwischen geändert "
       "(2024-05-01T09:00:00Z ist neuer als 2024-05-01T11:00:00Z)"},
      {"no base, stored newer", "2024-05-01T12:00:00Z", "2024-05-01T11:00:00Z", std::nullopt,
       "Entwurf 0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b wurde inzwischen geändert "
       "(2024-05-01T12:00:00Z ist neuer als 2024-05-01T11:00:00Z)"},
      {"no base, equal instant writes", "2024-05-01T11:00:00Z", "2024-05-01T11:00:00Z",
       std::nullopt, nullptr},
      {"no base, one millisecond earlier refused", "2024-05-01T11:00:00.001Z",
       "2024-05-01T11:00:00Z", std::nullopt,
       "Entwurf 0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b wurde inzwischen geändert "
       "(2024-05-01T11:00:00.001Z ist neuer als 2024-05-01T11:00:00Z)"},
      {"unreadable stored time is earlier than any", "gestern", "2024-05-01T11:00:00Z",
       std::nullopt, nullptr},
      {"two unreadable times are equal", "gestern", "2024-05-01T11:00:00Z", "vorgestern",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own database, which is why the queries below can read the drafts table
    // without a WHERE clause.
    ProfileDb p;
    // The row goes in directly and not through save_draft, which lets a case store a time such as
    // "gestern". The post id "x" is a marker that must survive an overwrite.
    if (c.stored) p.insert_draft_row(kId, draft(kId, c.stored).dump(), c.stored, R"(["x"])");
    auto saved = save_draft(p.db(), draft(kId, c.saved), c.base);
    // This is checked for both outcomes. A refusal that left its transaction open would pull later
    // statements on the same connection into it.
    EXPECT_FALSE(p.db().in_transaction());
    if (!c.error) {
      ASSERT_TRUE(saved) << saved.error().text();
      // Comparing the text works because each saved time in the table is already in the written
      // UTC form, so the store has nothing to rewrite.
      EXPECT_EQ(p.one("SELECT updated_at FROM drafts"), c.saved);
      if (c.stored) {
        // An overwrite keeps created_at and post_ids.
        EXPECT_EQ(p.one("SELECT post_ids FROM drafts"), R"(["x"])");
      }
      // This is the createdAt of the sample draft, so in the insert case it shows that the column
      // is filled from the draft.
      EXPECT_EQ(p.one("SELECT created_at FROM drafts"), "2024-04-01T10:00:00Z");
    } else {
      // A failed ASSERT leaves the whole test, so the remaining cases are not run; the trace above
      // names the one that stopped it.
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().text(), c.error);
      EXPECT_EQ(store_error_to_command_error(saved.error()).code, "conflict");
      // A refusal must leave the table untouched. With no stored row, p.one has to answer "<no
      // row>", which proves that a save with a base does not bring a vanished draft back.
      EXPECT_EQ(p.one("SELECT updated_at FROM drafts"), c.stored ? c.stored : "<no row>");
    }
  }
}

struct FieldCase {
  const char* name;
  json draft;
  const char* rule;  // nullptr: passes
};

// Each case breaks one rule between fields that are valid on their own, or comes close to it and
// passes. Variants are checked in array order: with channel A chosen and variants A, A, B, the
// second A is met before the unchosen B, so the duplicate is reported. Reshare targets are counted
// per variant, so two variants may both reshare to B. Channel ids that differ only in capitals
// count as the same channel. A first comment with an empty channel list passes even when no
// channel is chosen.
TEST(SaveDraft, CrossFieldRules) {
  // The draft is taken by value, so the lambda changes its own copy and returns it.
  auto with_comment = [](json d, json ids) {
    d["firstComment"] = {{"channelIds", ids}, {"delayMinutes", 0.0}, {"text", "c"}};
    return d;
  };
  const FieldCase cases[] = {
      {"no channels, no variants", draft(kId, "2024-05-01T10:00:00Z"), nullptr},
      {"a channel twice", draft(kId, "2024-05-01T10:00:00Z", {kChA, kChB, kChA}), "Kanal doppelt"},
      {"a channel twice, once in capitals",
       draft(kId, "2024-05-01T10:00:00Z", {kChA, "AAAAAAAA-1111-4111-8111-111111111111", "aaaaaaaa-1111-4111-8111-111111111111"}),
       "Kanal doppelt"},
      {"no channels but a variant",
       draft(kId, "2024-05-01T10:00:00Z", json::array(), {variant(kChA)}),
       "Fassung für einen nicht gewählten Kanal"},
      {"variant for an unchosen channel",
       draft(kId, "2024-05-01T10:00:00Z", {kChA}, {variant(kChB)}),
       "Fassung für einen nicht gewählten Kanal"},
      {"array order decides: duplicate before unchosen",
       draft(kId, "2024-05-01T10:00:00Z", {kChA}, {variant(kChA), variant(kChA), variant(kChB)}),
       "zwei Fassungen für einen Kanal"},
      {"same reshare target twice in one variant",
       draft(kId, "2024-05-01T10:00:00Z", {kChA},
             {variant(kChA, {reshare(kChB), reshare(kChB)})}),
       "Konto teilt doppelt"},
      {"same reshare target once in each of two variants",
       draft(kId, "2024-05-01T10:00:00Z", {kChA, kChB},
             {variant(kChA, {reshare(kChB)}), variant(kChB, {reshare(kChB)})}),
       nullptr},
      {"comment for an unchosen channel",
       with_comment(draft(kId, "2024-05-01T10:00:00Z", {kChA}), {kChB}),
       "Kommentar für einen nicht gewählten Kanal"},
      {"comment for any channel when none is chosen",
       with_comment(draft(kId, "2024-05-01T10:00:00Z"), {kChA}),
       "Kommentar für einen nicht gewählten Kanal"},
      {"comment with an empty list", with_comment(draft(kId, "2024-05-01T10:00:00Z"), json::array()),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileDb p;
    // Without a base and without a stored row the conflict rule cannot refuse, so a failure here
    // comes from the field rules.
    auto saved = save_draft(p.db(), c.draft, std::nullopt);
    if (!c.rule) {
      EXPECT_TRUE(saved) << saved.error().text();
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().text(), std::string("Entwurf passt nicht zusammen: ") + c.rule);
      EXPECT_EQ(store_error_to_command_error(saved.error()).code, "invalid");
      // The check has to run before anything is written, so a refused draft leaves no row.
      EXPECT_EQ(p.one("SELECT count(*) FROM drafts"), "0");
    }
  }
}

// Saving normalises the id and the times: the id in braces and capitals becomes kId, and
// 12:00+02:00 becomes 10:00Z. A draft that lacks a required member is refused and the earlier row
// stays.
TEST(SaveDraft, StoresTheContractsWrittenFormAndRefusesWhatItDoesNotRead) {
  ProfileDb p;
  json d = draft("{0B6F8A9E-3C1D-4E2F-9A7B-5C6D7E8F9A0B}", "2024-05-01T12:00:00+02:00");
  ASSERT_TRUE(save_draft(p.db(), d, std::nullopt));
  EXPECT_EQ(p.one("SELECT id || ' ' || updated_at FROM drafts"),
            std::string(kId) + " 2024-05-01T10:00:00Z");
  // The body is compact JSON with its members in alphabetical order. The first 61 characters end
  // after the third digit of the id, enough to show the order, the normalised id and that no
  // firstComment member is written between createdAt and id.
  EXPECT_EQ(p.one("SELECT body FROM drafts").substr(0, 61),
            R"({"channelIds":[],"createdAt":"2024-04-01T10:00:00Z","id":"0b6)");

  // The time is later than the stored one, so the conflict rule would let this save through and
  // only the missing member can refuse it.
  json no_send_time = draft(kId, "2024-05-02T10:00:00Z");
  no_send_time.erase("sendTime");
  auto refused = save_draft(p.db(), no_send_time, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Daten passen nicht zum Schema aus contract: missing field `sendTime`");
  EXPECT_EQ(p.one("SELECT updated_at FROM drafts"), "2024-05-01T10:00:00Z");
}

// The send_at column is derived from the draft's sendTime at each save: NULL while no time is
// planned, otherwise the instant in its "at" member.
TEST(SaveDraft, SendAtFollowsTheSendTime) {
  ProfileDb p;
  ASSERT_TRUE(save_draft(p.db(), draft(kId, "2024-05-01T10:00:00Z"), std::nullopt));
  // The coalesce turns SQL NULL into a text that can be compared.
  EXPECT_EQ(p.one("SELECT coalesce(send_at, 'NULL') FROM drafts"), "NULL");
  // The later updatedAt lets this second save overwrite the first without a base.
  json d = draft(kId, "2024-05-01T11:00:00Z");
  d["sendTime"] = {{"at", "2024-06-01T08:00:00Z"}, {"timeZone", "Europe/Berlin"}};
  ASSERT_TRUE(save_draft(p.db(), d, std::nullopt));
  // The instant is stored in UTC as given. The time zone beside it does not shift it, so 08:00Z
  // stays 08:00Z for Berlin.
  EXPECT_EQ(p.one("SELECT send_at FROM drafts"), "2024-06-01T08:00:00Z");
}

// A delay is rounded up to an allowed interval, and one above all of them falls back to the
// largest: 16 gives 60, 181 gives 1440 and 5000 also gives 1440. A negative delay gives 0.
TEST(SnapReshareDelays, TakesTheFirstAllowedIntervalNotBelow) {
  const std::vector<std::int64_t> allowed = {0, 15, 60, 180, 1440};
  struct Case { double in; std::int64_t out; };
  // The value 59.2 must not be cut to an integer before the comparison. The huge values matter
  // because converting 1e300 to a 64-bit integer is undefined in C++, so the range has to be
  // settled on the double.
  for (const Case& c : {Case{0, 0}, Case{1, 15}, Case{15, 15}, Case{16, 60}, Case{59.2, 60},
                        Case{30, 60}, Case{181, 1440}, Case{5000, 1440}, Case{-3, 0},
                        Case{1e300, 1440}, Case{-1e300, 0}}) {
    EXPECT_EQ(snap_reshare_delay(c.in, allowed), c.out) << c.in;
  }
  // An empty list offers nothing to pick from and gives 0.
  EXPECT_EQ(snap_reshare_delay(7, {}), 0);
  // The list need not be sorted: 5 lies below 7, so 60 is taken.
  EXPECT_EQ(snap_reshare_delay(7, {60, 5}), 60);
  EXPECT_EQ(snap_reshare_delay(70, {60, 5}), 60);  // every entry below: the largest
}

// The walk goes through objects and arrays at any depth and changes the numeric delayMinutes in
// each entry of a "reshares" list. Entries that are no objects, and delays that are no numbers,
// stay as they are.
TEST(SnapReshareDelays, RewritesEveryReshareListAtAnyDepthAsIntegers) {
  json value = {{"variants",
                 {{{"reshares", {reshare(kChA, 30), reshare(kChB, 15.0), json("odd"),
                                 json{{"delayMinutes", "5"}}}}}}},
                {"nested", {{"deeper", {{"reshares", {reshare(kChA, 1)}}}}}}};
  snap_reshare_delays(value);
  // The dumped text is compared because nlohmann treats 60 and 60.0 as equal values; only the text
  // shows that 15.0 became the integer 15.
  EXPECT_EQ(value["variants"][0]["reshares"].dump(),
            R"([{"channelId":"11111111-1111-4111-8111-111111111111","delayMinutes":60},)"
            R"({"channelId":"22222222-2222-4222-8222-222222222222","delayMinutes":15},"odd",)"
            R"({"delayMinutes":"5"}])");
  EXPECT_EQ(value["nested"]["deeper"]["reshares"][0]["delayMinutes"].dump(), "15");
}

TEST(ListDrafts, NewestFirstTiesByIdAndUnfitRowsPassThrough) {
  ProfileDb p;
  // An empty table is a successful, empty answer and not an error.
  EXPECT_TRUE(list_drafts(p.db())->empty());
  const char* b = "bbbbbbbb-0000-4000-8000-000000000000";
  const char* a = "aaaaaaaa-0000-4000-8000-000000000000";
  const char* c = "cccccccc-0000-4000-8000-000000000000";
  // Row b goes in before a with the same time, so finding a first below proves that the id breaks
  // the tie and not the order of insertion.
  p.insert_draft_row(b, draft(b, "2024-05-01T10:00:00Z").dump(), "2024-05-01T10:00:00Z");
  p.insert_draft_row(a, draft(a, "2024-05-01T10:00:00Z").dump(), "2024-05-01T10:00:00Z");
  // The newest time puts this row first, although its id sorts last.
  json unfit = draft(c, "2024-05-02T10:00:00Z", {kChA}, {variant(kChA, {reshare(kChB, 30)})});
  unfit["unfit"] = true;  // a member this version does not know
  p.insert_draft_row(c, unfit.dump(), "2024-05-02T10:00:00Z");

  auto rows = read_draft_rows(p.db());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_TRUE((*rows)[0].unfit);
  EXPECT_EQ((*rows)[0].record["draft"]["id"], c);
  // Passed on as read, with the interval snapped; the stored body keeps 30.
  EXPECT_EQ((*rows)[0].record["draft"]["variants"][0]["reshares"][0]["delayMinutes"], 60);
  EXPECT_EQ((*rows)[1].record["draft"]["id"], a);
  EXPECT_FALSE((*rows)[1].unfit);
  EXPECT_EQ((*rows)[2].record["draft"]["id"], b);
  // Reading snaps a copy and writes nothing back.
  EXPECT_NE(p.one("SELECT body FROM drafts WHERE id = 'cccccccc-0000-4000-8000-000000000000'")
                .find("\"delayMinutes\":30"),
            std::string::npos);

  auto list = listing(p);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 3u);
}

// A row the reader cannot take is listed in its place as an unfit record, which the web user
// interface counts as unreadable; the rows beside it are listed as ever, and reading it by id
// names it.
TEST(ListDrafts, ARowThatIsNotJsonIsListedUnfitAndTheOthersStand) {
  ProfileDb p;
  // This id differs from kId in its last digit only. Its row is an hour older, so it is expected
  // second in both lists below.
  const char* other = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0c";
  p.insert_draft_row(kId, draft(kId, "2024-05-01T10:00:00Z").dump(), "2024-05-01T10:00:00Z");
  p.insert_draft_row(other, draft(other, "2024-05-01T09:00:00Z").dump(), "2024-05-01T09:00:00Z");
  // The table check refuses such texts; an older file may hold them all the same.
  p.exec(std::string("PRAGMA ignore_check_constraints = ON; UPDATE drafts SET post_ids = '[x' "
                     "WHERE id = '") + other + "'; PRAGMA ignore_check_constraints = OFF;");
  auto list = listing(p);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]["draft"]["id"], kId);
  // Post ids that cannot be parsed become null, and the row keeps its place.
  EXPECT_TRUE((*list)[1]["postIds"].is_null());

  p.exec(std::string("PRAGMA ignore_check_constraints = ON; UPDATE drafts SET body = 'kein JSON' "
                     "WHERE id = '") + other + "'; PRAGMA ignore_check_constraints = OFF;");
  list = listing(p);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  // Both members are null now: the body is no JSON, and the post ids are still broken from the
  // step above.
  EXPECT_EQ((*list)[1], json({{"draft", nullptr}, {"postIds", nullptr}}));
  auto read = get_draft(p.db(), other);
  ASSERT_FALSE(read);
  // The body yields no id here, so the message names the id that was asked for.
  EXPECT_EQ(read.error().text(),
            std::string("Entwurf ") + other + " passt nicht zum Schema dieser Version und ist ausgeblendet");
  EXPECT_EQ(p.one(std::string("SELECT body FROM drafts WHERE id = '") + other + "'"), "kein JSON");
}

// The look-up compares the id column exactly, so the capital spelling of a stored id is not found.
// For a row whose body parses but does not fit, the message takes the id from the body: row x1 is
// reported as "other-id", and x2, whose body has none, leaves the name blank with two spaces in
// the text.
TEST(GetDraft, ExactIdMissingAndHidden) {
  ProfileDb p;
  p.insert_draft_row(kId, draft(kId, "2024-05-01T10:00:00Z").dump(), "2024-05-01T10:00:00Z");
  json unfit = draft("other-id", "2024-05-01T10:00:00Z");
  unfit["unfit"] = 1;
  p.insert_draft_row("x1", unfit.dump(), "2024-05-01T10:00:00Z");
  json no_id = {{"unfit", 1}};
  p.insert_draft_row("x2", no_id.dump(), "2024-05-01T10:00:00Z");

  auto found = draft_get(p.db(), kId);
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["draft"]["id"], kId);
  EXPECT_EQ((*found)["postIds"].dump(), "[]");

  struct Case { const char* id; const char* code; const char* message; };
  for (const Case& c : {
           Case{"0B6F8A9E-3C1D-4E2F-9A7B-5C6D7E8F9A0B", "not_found",
                "Entwurf 0B6F8A9E-3C1D-4E2F-9A7B-5C6D7E8F9A0B gibt es nicht"},
           Case{"x1", "invalid",
                "Entwurf other-id passt nicht zum Schema dieser Version und ist ausgeblendet"},
           Case{"x2", "invalid",
                "Entwurf  passt nicht zum Schema dieser Version und ist ausgeblendet"},
       }) {
    auto got = draft_get(p.db(), c.id);
    ASSERT_FALSE(got) << c.id;
    EXPECT_EQ(got.error().code, c.code);
    EXPECT_EQ(got.error().message, c.message);
  }
}

TEST(GetDraft, SnapsIntervalsAndRefusesPostIdsThatAreNoUuids) {
  ProfileDb p;
  json d = draft(kId, "2024-05-01T10:00:00Z", {kChA}, {variant(kChA, {reshare(kChB, 30)})});
  p.insert_draft_row(kId, d.dump(), "2024-05-01T10:00:00Z");
  auto read = draft_get(p.db(), kId);
  ASSERT_TRUE(read) << read.error().message;
  // A single draft comes back with a floating-point delay, 60.0, unlike the integer that
  // snap_reshare_delays leaves. The dumped text pins that difference.
  EXPECT_EQ((*read)["draft"]["variants"][0]["reshares"][0]["delayMinutes"].dump(), "60.0");
  EXPECT_NE(p.one("SELECT body FROM drafts").find("\"delayMinutes\":30"), std::string::npos);

  // The new list is valid JSON, so the table check lets it through, but its entry is no UUID and
  // the whole draft is hidden.
  p.exec("UPDATE drafts SET post_ids = '[\"not-a-uuid\"]'");
  auto hidden = draft_get(p.db(), kId);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message, std::string("Entwurf ") + kId +
                                        " passt nicht zum Schema dieser Version und ist ausgeblendet");
  auto rows = read_draft_rows(p.db());
  ASSERT_TRUE(rows);
  // The list does not fail on the same row; it marks it unfit.
  EXPECT_TRUE((*rows)[0].unfit);
}

// The account named by the caller must match the open one character for character: the capitals
// here spell the same UUID and are still refused.
TEST(DraftSave, RefusesAnotherAccountAndWritesNothing) {
  ProfileDb p;
  const char* open = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  auto other = draft_save(p.db(), open, "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA",
                          draft(kId, "2024-05-01T10:00:00Z"), std::nullopt);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "store");
  EXPECT_EQ(other.error().message,
            "offen ist der Bestand eines anderen Kontos als AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
  EXPECT_EQ(p.one("SELECT count(*) FROM drafts"), "0");

  auto saved = draft_save(p.db(), open, open, draft(kId, "2024-05-01T10:00:00Z"), std::nullopt);
  ASSERT_TRUE(saved);
  // A successful save answers with JSON null.
  EXPECT_TRUE(saved->is_null());
  // The base 09:00 is not the stored 10:00, so the conflict comes through the command with its own
  // code.
  auto conflict = draft_save(p.db(), open, open, draft(kId, "2024-05-01T11:00:00Z"),
                             "2024-05-01T09:00:00Z");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "conflict");
}

TEST(DraftPostIds, MarkReplacesAndDropKeepsTheOthersInOrder) {
  ProfileDb p;
  p.insert_draft_row(kId, draft(kId, "2024-05-01T10:00:00Z").dump(), "2024-05-01T10:00:00Z");
  // The lambda queries the database at each call, so it sees the state after each step.
  auto ids = [&] { return p.one("SELECT post_ids FROM drafts"); };

  auto missing = draft_mark_scheduled(p.db(), "nope", {"a"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message, "Entwurf nope gibt es nicht");

  // An empty list is a valid replacement and is stored as "[]", not as NULL.
  ASSERT_TRUE(draft_mark_scheduled(p.db(), kId, {}));
  EXPECT_EQ(ids(), "[]");
  // Marking keeps the given order and a repeated p1. The quote inside the last id must be escaped,
  // or the stored list would no longer be JSON.
  ASSERT_TRUE(draft_mark_scheduled(p.db(), kId, {"p3", "p1", "p2", "p1", "p\"q"}));
  EXPECT_EQ(ids(), R"(["p3","p1","p2","p1","p\"q"])");

  struct Step { std::vector<std::string> drop; const char* after; };
  // The steps build on one another. Dropping p1 removes both of its occurrences, and an id that is
  // not in the list changes nothing.
  for (const Step& s : {Step{{"nothing"}, R"(["p3","p1","p2","p1","p\"q"])"},
                        Step{{"p1"}, R"(["p3","p2","p\"q"])"},
                        Step{{"p\"q", "p3"}, R"(["p2"])"},
                        Step{{"p2"}, "[]"}}) {
    ASSERT_TRUE(draft_drop_post_ids(p.db(), kId, s.drop));
    EXPECT_EQ(ids(), s.after);
  }
  // Dropping from a draft that does not exist succeeds with null, whereas marking one is an error.
  auto no_row = draft_drop_post_ids(p.db(), "nope", {"p1"});
  ASSERT_TRUE(no_row);
  EXPECT_TRUE(no_row->is_null());
}

TEST(DraftDelete, LeavesATombstoneOnlyWhenARowWent) {
  ProfileDb p;
  p.insert_draft_row(kId, draft(kId, "2024-05-01T10:00:00Z").dump(), "2024-05-01T10:00:00Z");
  // The caller passes the time of deletion, which lets the test check the mark exactly.
  ASSERT_TRUE(draft_delete(p.db(), kId, "2024-06-01T10:00:00.000Z"));
  EXPECT_EQ(p.one("SELECT count(*) FROM drafts"), "0");
  EXPECT_EQ(p.one("SELECT id || ' ' || deleted_at FROM draft_tombstones"),
            std::string(kId) + " 2024-06-01T10:00:00.000Z");

  // Deleting again changes nothing, the mark keeps its time.
  ASSERT_TRUE(draft_delete(p.db(), kId, "2024-06-02T10:00:00.000Z"));
  EXPECT_EQ(p.one("SELECT deleted_at FROM draft_tombstones"), "2024-06-01T10:00:00.000Z");
  // A re-created id deleted again moves its mark.
  p.insert_draft_row(kId, draft(kId, "2024-06-03T10:00:00Z").dump(), "2024-06-03T10:00:00Z");
  ASSERT_TRUE(draft_delete(p.db(), kId, "2024-06-04T10:00:00.000Z"));
  EXPECT_EQ(p.one("SELECT deleted_at FROM draft_tombstones"), "2024-06-04T10:00:00.000Z");
  // An id that never existed writes no mark.
  ASSERT_TRUE(draft_delete(p.db(), "never", "2024-06-05T10:00:00.000Z"));
  EXPECT_EQ(p.one("SELECT count(*) FROM draft_tombstones"), "1");
  EXPECT_FALSE(p.db().in_transaction());
}

TEST(DraftDelete, NowIsUtcWithThreeFractionDigits) {
  std::string now = utc_now_millis();
  // The width is fixed: ten characters of date, T, eight of time, a point, three digits and Z make
  // 24. Times written this way also sort correctly as text.
  ASSERT_EQ(now.size(), 24u) << now;
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], '.');
  EXPECT_EQ(now.back(), 'Z');
}

}  // namespace
}  // namespace velmari::store
