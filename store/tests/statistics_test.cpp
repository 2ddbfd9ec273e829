// Daily statistics: the statement texts, null never overwriting a number, fetched_at moving only
// with a number, the refused impossible day, the tables' own checks, history order and ranges,
// and the all-or-nothing deletion.
#include "store/statistics.h"

#include <gtest/gtest.h>

#include "contract/json.h"
#include "store/tests/profile_db.h"

namespace velmari::store {
namespace {

using nlohmann::json;
using velmari::testing::ProfileDb;

// Records daily counters for posts and accounts, then checks the rows with plain SQL or through
// the history calls. Recording inserts a row for an id and day or merges into the one there: a
// null counter keeps the stored number, and fetched_at moves only when some counter has a number.
// History gives the days oldest first and passes stored rows through the contract types, so a bad
// row can fail a read. The helper here leaves views and reach to the caller and sets the other
// five counters to null, which is enough to show the merging.
json post(json views, json reach, std::string fetched) {
  return {{"views", views},       {"reach", reach},     {"reactions", nullptr},
          {"comments", nullptr},  {"shares", nullptr},  {"saves", nullptr},
          {"clicks", nullptr},    {"fetchedAt", fetched}};
}

// Pins the texts byte for byte, line break and runs of spaces included, so a change to the counter
// list must change this test too.
TEST(StatisticsStatements, AreTheFixedTextsBuiltFromTheCounterList) {
  // The parameters are the post id, the day, seven counters in list order and the fetch time. On a
  // conflict, coalesce(excluded.views, views) takes the new number, or the stored one when the new
  // one is null.
  EXPECT_EQ(post_stats_record_sql(),
            "INSERT INTO post_stats (post_id, day, views, reach, reactions, comments, shares, "
            "saves, clicks, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
            "             ON CONFLICT (post_id, day) DO UPDATE SET views = coalesce(excluded.views, "
            "views), reach = coalesce(excluded.reach, reach), reactions = "
            "coalesce(excluded.reactions, reactions), comments = coalesce(excluded.comments, "
            "comments), shares = coalesce(excluded.shares, shares), saves = "
            "coalesce(excluded.saves, saves), clicks = coalesce(excluded.clicks, clicks),\n"
            "               fetched_at = CASE WHEN excluded.views IS NOT NULL OR excluded.reach IS "
            "NOT NULL OR excluded.reactions IS NOT NULL OR excluded.comments IS NOT NULL OR "
            "excluded.shares IS NOT NULL OR excluded.saves IS NOT NULL OR excluded.clicks IS NOT "
            "NULL THEN excluded.fetched_at ELSE fetched_at END");
  EXPECT_EQ(post_stats_history_sql(),
            "SELECT day, json_object('views', views, 'reach', reach, 'reactions', reactions, "
            "'comments', comments, 'shares', shares, 'saves', saves, 'clicks', clicks, "
            "'fetchedAt', fetched_at) FROM post_stats WHERE post_id = ?1 ORDER BY day");
}

// The calls of a case all hit the same post and day, so the row shows their combined effect.
struct CoalesceCase {
  const char* name;
  std::vector<json> calls;  // stats values recorded in order for post p, day 2025-03-01
  const char* row;          // views|reach|fetched_at afterwards
};

// With all counters null, the second call leaves 10|5 and even the 08:00 time, as its own 09:00
// comes with no number. On a new day there is no conflict, so the plain insert stores the time
// beside null counters.
TEST(PostStatsRecord, NullNeverOverwritesANumber) {
  const CoalesceCase cases[] = {
      {"first record inserts", {post(10, nullptr, "2025-03-01T08:00:00Z")},
       "10|NULL|2025-03-01T08:00:00Z"},
      {"null keeps the number, another number moves fetched_at",
       {post(10, nullptr, "2025-03-01T08:00:00Z"), post(nullptr, 5, "2025-03-01T09:00:00Z")},
       "10|5|2025-03-01T09:00:00Z"},
      {"all null changes nothing, fetched_at included",
       {post(10, 5, "2025-03-01T08:00:00Z"), post(nullptr, nullptr, "2025-03-01T09:00:00Z")},
       "10|5|2025-03-01T08:00:00Z"},
      {"all null on a new day inserts null counters",
       {post(nullptr, nullptr, "2025-03-01T08:00:00Z")}, "NULL|NULL|2025-03-01T08:00:00Z"},
      {"a number replaces a number", {post(10, 5, "2025-03-01T08:00:00Z"), post(3, nullptr, "2025-03-01T10:00:00Z")},
       "3|5|2025-03-01T10:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A database per case leaves one row in the table, so the query below needs no WHERE.
    ProfileDb p;
    for (const auto& stats : c.calls) {
      auto done = record_post_stats(p.db(), "p", "2025-03-01", stats);
      ASSERT_TRUE(done) << done.error().text();
    }
    // In SQL, joining anything with NULL gives NULL, so null counters are spelled out to keep the
    // rest of the row visible.
    EXPECT_EQ(p.one("SELECT coalesce(views, 'NULL') || '|' || coalesce(reach, 'NULL') || '|' || "
                    "fetched_at FROM post_stats"),
              c.row);
  }
}

// The same merge with a single counter: a null follower count also leaves the time at 08:00, while
// 120 moves both.
TEST(AccountStatsRecord, NullLeavesTheRowUnchanged) {
  ProfileDb p;
  auto rec = [&](json followers, const char* at) {
    return record_account_stats(p.db(), "c", "2025-03-01",
                                {{"followers", followers}, {"fetchedAt", at}});
  };
  ASSERT_TRUE(rec(100, "2025-03-01T08:00:00Z"));
  ASSERT_TRUE(rec(nullptr, "2025-03-01T09:00:00Z"));
  EXPECT_EQ(p.one("SELECT followers || '|' || fetched_at FROM account_stats"),
            "100|2025-03-01T08:00:00Z");
  ASSERT_TRUE(rec(120, "2025-03-01T10:00:00Z"));
  EXPECT_EQ(p.one("SELECT followers || '|' || fetched_at FROM account_stats"),
            "120|2025-03-01T10:00:00Z");
}

// The views value doubles as the follower count, so one case covers both tables.
struct RefusedCase {
  const char* name;
  const char* day;
  json views;
  const char* code;
  const char* message;  // empty: only the code is checked
};

// Two layers refuse. A day of the right shape that is not in the calendar gives "invalid"; a day
// of another shape or a negative counter is left to the table's own checks and comes back as
// "store".
TEST(StatisticsRecord, RefusesWhatWouldBreakLaterReads) {
  const RefusedCase cases[] = {
      {"impossible day 2025-02-30", "2025-02-30", 1, "invalid",
       "Daten passen nicht zum Schema aus contract: 2025-02-30 ist kein Kalendertag"},
      {"no leap day in 2025", "2025-02-29", 1, "invalid", ""},
      {"month 13", "2025-13-01", 1, "invalid", ""},
      {"day 00", "2025-01-00", 1, "invalid", ""},
      {"day of another shape is the table's", "2025-3-1", 1, "store", ""},
      {"negative counter is the table's", "2025-03-01", -1, "store", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileDb p;
    // A good row with 7 stands in each table first. The negative counter aims at this same day, so
    // it also shows that a refused update keeps the old number.
    ASSERT_TRUE(record_post_stats(p.db(), "p", "2025-03-01", post(7, 7, "2025-03-01T08:00:00Z")));
    ASSERT_TRUE(record_account_stats(p.db(), "c", "2025-03-01",
                                     {{"followers", 7}, {"fetchedAt", "2025-03-01T08:00:00Z"}}));
    auto posted = record_post_stats(p.db(), "p", c.day, post(c.views, nullptr, "2025-03-02T08:00:00Z"));
    auto counted = record_account_stats(p.db(), "c", c.day,
                                        {{"followers", c.views}, {"fetchedAt", "2025-03-02T08:00:00Z"}});
    for (auto* r : {&posted, &counted}) {
      ASSERT_FALSE(*r);
      auto e = store_error_to_command_error(r->error());
      EXPECT_EQ(e.code, c.code);
      if (*c.message) {
        EXPECT_EQ(e.message, c.message);
      }
    }
    // One row holding 7 reads as "17"; a second row or a changed number would give other text.
    EXPECT_EQ(p.one("SELECT count(*) || views FROM post_stats"), "17");
    EXPECT_EQ(p.one("SELECT count(*) || followers FROM account_stats"), "17");
  }
}

// 2000 is a leap year because 400 divides it; 1900 is not, as 100 divides it but 400 does not.
TEST(CalendarDay, KnowsLeapYears) {
  EXPECT_TRUE(is_calendar_day("2024-02-29"));
  EXPECT_TRUE(is_calendar_day("2000-02-29"));
  EXPECT_FALSE(is_calendar_day("1900-02-29"));
  EXPECT_TRUE(is_calendar_day("2025-12-31"));
  EXPECT_FALSE(is_calendar_day("2025-04-31"));
}

TEST(StatisticsHistory, OldestDayFirstWithinTheRange) {
  ProfileDb p;
  // Recorded out of order, so the sorted result cannot come from insertion order.
  for (const char* day : {"2025-03-03", "2025-03-01", "2025-03-02"}) {
    ASSERT_TRUE(record_post_stats(p.db(), "p", day, post(1, nullptr, "2025-03-04T00:00:00Z")));
    ASSERT_TRUE(record_account_stats(p.db(), "c", day,
                                     {{"followers", 1}, {"fetchedAt", "2025-03-04T00:00:00Z"}}));
  }
  // Shares a day with post p, so it would show up as a second 2025-03-01 if the history ignored
  // the post id.
  ASSERT_TRUE(record_post_stats(p.db(), "other", "2025-03-01", post(9, 9, "2025-03-04T00:00:00Z")));

  // Puts a space after each day, the last one too, so the expected texts end in a space and an
  // empty history gives "".
  auto days = [](const json& items) {
    std::string out;
    for (const auto& i : items) out += i["day"].get<std::string>() + " ";
    return out;
  };
  auto posts = post_stats_history(p.db(), "p");
  ASSERT_TRUE(posts);
  EXPECT_EQ(days(*posts), "2025-03-01 2025-03-02 2025-03-03 ");
  EXPECT_EQ((*posts)[0]["stats"]["views"], 1);
  EXPECT_TRUE((*posts)[0]["stats"]["reach"].is_null());

  struct Range { const char* from; const char* to; const char* days; };
  // Both ends belong to the range, so equal ends give that one day. A start after the end gives an
  // empty list, not an error.
  for (const Range& r : {Range{"2025-03-02", "2025-03-03", "2025-03-02 2025-03-03 "},
                         Range{"2025-03-02", "2025-03-02", "2025-03-02 "},
                         Range{"2025-03-03", "2025-03-01", ""}}) {
    auto accounts = account_stats_history(p.db(), "c", r.from, r.to);
    ASSERT_TRUE(accounts);
    EXPECT_EQ(days(*accounts), r.days) << r.from << ".." << r.to;
  }
  // An unknown post is a success with an empty array, not null.
  auto none = post_stats_history(p.db(), "nobody");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->dump(), "[]");
}

// Inserting by SQL goes past the checks made when recording. On reading, 10:30 at +01:00 becomes
// 09:30Z, while the impossible day makes the whole account history fail, not just drop out of it.
TEST(StatisticsHistory, ReadsStoredRowsThroughTheirContractTypes) {
  ProfileDb p;
  // Rows as a backup merge may have written them: an offset time, and a day recorded before
  // days were checked.
  p.exec("INSERT INTO post_stats (post_id, day, views, fetched_at) VALUES "
         "('p', '2025-03-01', 4, '2025-03-01T10:30:00+01:00');"
         "INSERT INTO account_stats VALUES ('c', '2025-02-30', 1, '2025-03-01T00:00:00Z');");
  auto posts = post_stats_history(p.db(), "p");
  ASSERT_TRUE(posts) << posts.error().text();
  // The canonical text has its keys in alphabetical order, unlike the order in the statement, so
  // one string comparison covers the whole entry.
  EXPECT_EQ(contract::write_canonical(*posts),
            R"([{"day":"2025-03-01","stats":{"clicks":null,"comments":null,)"
            R"("fetchedAt":"2025-03-01T09:30:00Z","reach":null,"reactions":null,"saves":null,)"
            R"("shares":null,"views":4}}])");
  // The range spans the year, so the row for 2025-02-30 falls inside it and has to be read.
  auto accounts = account_stats_history(p.db(), "c", "2025-01-01", "2025-12-31");
  ASSERT_FALSE(accounts);
  EXPECT_EQ(store_error_to_command_error(accounts.error()).code, "invalid");
}

// An empty list succeeds and removes nothing; unknown and repeated ids do no harm. The account row
// carries the id "a" as well, to show that only post rows go.
TEST(PostStatsDelete, RemovesEveryDayOfTheGivenPostsOnly) {
  ProfileDb p;
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_TRUE(record_post_stats(p.db(), id, "2025-03-01", post(1, 1, "2025-03-04T00:00:00Z")));
    ASSERT_TRUE(record_post_stats(p.db(), id, "2025-03-02", post(1, 1, "2025-03-04T00:00:00Z")));
  }
  ASSERT_TRUE(record_account_stats(p.db(), "a", "2025-03-01",
                                   {{"followers", 1}, {"fetchedAt", "2025-03-04T00:00:00Z"}}));
  ASSERT_TRUE(delete_post_stats(p.db(), {}));
  ASSERT_TRUE(delete_post_stats(p.db(), {"a", "missing", "a", "c"}));
  EXPECT_EQ(p.one("SELECT group_concat(post_id) FROM (SELECT DISTINCT post_id FROM post_stats)"),
            "b");
  EXPECT_EQ(p.one("SELECT count(*) FROM account_stats"), "1");
  // A transaction left open would swallow the caller's later writes on this connection.
  EXPECT_FALSE(p.db().in_transaction());
}

// Post a is deleted first, then b is refused; a count of 2 shows that the deletion of a was
// undone.
TEST(PostStatsDelete, FailureDeletesNothing) {
  ProfileDb p;
  ASSERT_TRUE(record_post_stats(p.db(), "a", "2025-03-01", post(1, 1, "2025-03-04T00:00:00Z")));
  ASSERT_TRUE(record_post_stats(p.db(), "b", "2025-03-01", post(1, 1, "2025-03-04T00:00:00Z")));
  // A trigger makes the second deletion fail after the first has run.
  p.exec("CREATE TRIGGER refuse BEFORE DELETE ON post_stats WHEN old.post_id = 'b' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  auto done = delete_post_stats(p.db(), {"a", "b"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "Datenbank: refused");
  EXPECT_EQ(p.one("SELECT count(*) FROM post_stats"), "2");
  // In SQLite, RAISE(ABORT) undoes only the failing statement and leaves a surrounding transaction
  // open, so the deletion has to roll back itself.
  EXPECT_FALSE(p.db().in_transaction());
}

}  // namespace
}  // namespace velmari::store
