// The calendar mirror over the scripted store: status, enabling, the sync's plan and its one
// commit, disabling.
#include <gtest/gtest.h>

#include "apple_calendar/calendar.h"
#include "apple_calendar/testing/memory_calendar_store.h"
#include "contract/json.h"
#include "contract/timestamp.h"

namespace velmari::apple_calendar {
namespace {

using testing::MemoryCalendarStore;

// The tests run the calendar mirror against a scripted store and judge it by the events left
// behind, the store's counters and the command errors. The fixture starts with one writable
// calendar in a local source; `entries` builds the wanted list as JSON and reads it through the
// contract, `sync` runs it, and `event` finds the result by its post URL. Several tests change
// stored events or set a refusal between two syncs, so the second sync's plan is what they check.
// Tests of enabling and of the calendar rule build stores of their own.
constexpr const char* kPrefix = "https://velmari.app/p/";
// An event belongs to the owner when its URL starts with the prefix, ends with this suffix and has
// something in between. The tests below try a different suffix and an empty middle, and both
// events must stay untouched.
constexpr const char* kSuffix = "?k=0123456789ab";

// Goes through whole seconds, so the result is a multiple of 1000: 2026-02-01T09:00:00Z gives
// 1769936400000.
std::int64_t ms(const char* rfc3339) {
  return contract::parse_timestamp(rfc3339).value().unix_seconds() * 1000;
}

// The number is the identity of a test event: `url(1)` and `url(2)` differ only in the part
// between prefix and suffix.
std::string url(int n) { return std::string(kPrefix) + "post-" + std::to_string(n) + kSuffix; }

// The tests fill this by position, so a new field belongs at the end, with a default, or the lists
// below shift.
struct Entry {
  int n;
  const char* start;
  const char* end;
  // Minutes before the start. 15 becomes an alarm offset of -900 seconds, 0 an alarm at the start
  // itself, and no value means no alarm.
  std::optional<std::uint64_t> reminder = 15;
  const char* title = "Beitrag";
  // With false, the title is written at creation only, and a name the user gives the event later
  // survives the sync.
  bool title_from_text = true;
  const char* zone = "Europe/Berlin";
  const char* notes = "Notiz";
};

// Builds the document as JSON and reads it with the contract's reader, so the entries pass the
// same reading rules as a real document. `since` is the lower bound of the sync and lies before
// most of the events used here.
contract::CalendarEntries entries(std::vector<Entry> list, const char* since = "2026-01-01T00:00:00Z") {
  contract::Json doc = {{"enabled", true},
                        {"postUrlPrefix", kPrefix},
                        {"postUrlSuffix", kSuffix},
                        {"since", since},
                        {"entries", contract::Json::array()}};
  for (const auto& e : list) {
    // Each entry carries the same post id, so the tests can tell events apart only by `postUrl`.
    contract::Json entry = {{"postId", "0b9a3c6e-1d2f-4a5b-8c7d-9e0f1a2b3c4d"},
                            {"title", e.title},
                            {"titleFromText", e.title_from_text},
                            {"notes", e.notes},
                            {"start", e.start},
                            {"end", e.end},
                            {"timeZone", e.zone},
                            {"url", nullptr},
                            {"reminderMinutes", e.reminder ? contract::Json(*e.reminder) : contract::Json()}};
    // The post URL stands beside the entry, not inside it; the entry's own `url` field is null.
    doc["entries"].push_back({{"entry", entry}, {"postUrl", url(e.n)}});
  }
  return contract::read<contract::CalendarEntries>(doc).value();
}

// Holds ids instead of pointers, because the store keeps its calendars and events in vectors,
// whose elements move when they grow.
class CalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = store_.add_source(SourceKind::local, "Auf diesem Computer");
    app_ = store_.add_calendar("velmari", local_);
  }
  // Looks the calendar up afresh on each call and dereferences the answer, so it must not be
  // called once a test has had the calendar removed.
  MemoryCalendarStore::Calendar& app() { return *store_.calendar(app_); }
  // A failed sync is recorded with its message and answered with an empty result, so the test goes
  // on to its other checks. Tests that expect a failure call `sync_calendar` directly.
  contract::AppleCalendarSyncResult sync(const contract::CalendarEntries& e) {
    auto r = sync_calendar(store_, e);
    EXPECT_TRUE(r) << (r ? "" : to_command_error(r.error()).message);
    return r ? *r : contract::AppleCalendarSyncResult{};
  }
  // Answers the first match in the store's order, or null. The pointer goes into the event vector,
  // so fetch it again after a sync or a `push_back`.
  StoredEvent* event(int n) {
    for (auto& e : app().events) {
      if (e.url == url(n)) return &e;
    }
    return nullptr;
  }

  MemoryCalendarStore store_;
  std::string local_;
  std::string app_;
};

TEST_F(CalendarTest, StatusTextAndErrorMessages) {
  // The calendar exists throughout this test, so `calendar` being false comes from the access
  // state alone: without full access it is not looked for.
  store_.access_state = Access::Denied;
  EXPECT_EQ(write_calendar_status(build_calendar_status(store_).value()),
            R"({"access":"denied","available":true,"calendar":false,"settingsUrl":null})");
  store_.access_state = Access::WriteOnly;
  EXPECT_FALSE(build_calendar_status(store_)->calendar) << "write-only access never looks";
  store_.access_state = Access::Full;
  EXPECT_EQ(write_calendar_status(build_calendar_status(store_).value()),
            R"({"access":"full","available":true,"calendar":true,"settingsUrl":null})");
  store_.is_available = false;
  EXPECT_FALSE(build_calendar_status(store_)->available);
  EXPECT_EQ(to_command_error(enable_calendar(store_).error()),
            (CommandError{"unsupported", "Desktop-Kalender (Evolution Data Server) gibt es auf diesem System nicht"}));

  EXPECT_EQ(to_command_error({CalendarError::Kind::not_enabled, {}}).message,
            "kein Zugriff auf den Kalender \"velmari\"");
  EXPECT_EQ(to_command_error({CalendarError::Kind::no_account, {}}),
            (CommandError{"calendar_no_account", "kein Konto für den Kalender \"velmari\""}));
  EXPECT_EQ(to_command_error(CalendarError::failed("abgelehnt")),
            (CommandError{"calendar_failed", "Kalender: abgelehnt"}));
}

// A calendar counts when its title is exactly "velmari", it is writable and not subscribed, and
// its source is local or the CalDAV source titled iCloud. Each refused row breaks one of these
// conditions.
TEST(AppCalendarRuleTest, OnlyTheFirstFittingCalendarCounts) {
  struct Case {
    const char* label;
    const char* title;
    SourceKind kind;
    const char* source_title;
    bool allows;
    bool subscribed;
    bool app;
  };
  const Case cases[] = {
      {"local", "velmari", SourceKind::local, "Lokal", true, false, true},
      {"iCloud CalDAV", "velmari", SourceKind::caldav, "iCloud", true, false, true},
      {"other CalDAV", "velmari", SourceKind::caldav, "Nextcloud", true, false, false},
      {"Exchange", "velmari", SourceKind::exchange, "Firma", true, false, false},
      {"subscribed", "velmari", SourceKind::local, "Lokal", true, true, false},
      {"read-only", "velmari", SourceKind::local, "Lokal", false, false, false},
      {"capital letter", "Velmari", SourceKind::local, "Lokal", true, false, false},
      {"trailing blank", "velmari ", SourceKind::local, "Lokal", true, false, false},
  };
  for (const auto& c : cases) {
    // A fresh store for each row, so that a fitting calendar of an earlier row cannot answer for a
    // later one.
    MemoryCalendarStore store;
    store.add_calendar(c.title, store.add_source(c.kind, c.source_title), c.allows, c.subscribed);
    EXPECT_EQ(build_calendar_status(store)->calendar, c.app) << c.label;
  }
  // With two calendars that both fit, the first in the store's order is taken, so repeated runs
  // work on the same one.
  MemoryCalendarStore two;
  const std::string s = two.add_source(SourceKind::local, "Lokal");
  const std::string first = two.add_calendar("velmari", s);
  two.add_calendar("velmari", s);
  auto session = two.open().value();
  EXPECT_EQ(find_app_calendar(*session)->id, first);
}

TEST(EnableCalendarTest, Outcomes) {
  {  // access full and the calendar present: nothing asked, nothing made
    MemoryCalendarStore store;
    store.add_calendar("velmari", store.add_source(SourceKind::local, "Lokal"));
    EXPECT_TRUE(enable_calendar(store)->calendar);
    EXPECT_EQ(store.access_requests, 0);
    EXPECT_EQ(store.calendar_list.size(), 1u);
  }
  {  // iCloud first; when it refuses, the local source
    MemoryCalendarStore store;
    // The local source is added first, so that choosing iCloud shows a preference and not just the
    // order of the list.
    const std::string local = store.add_source(SourceKind::local, "Lokal");
    const std::string icloud = store.add_source(SourceKind::caldav, "iCloud");
    auto made = enable_calendar(store);
    ASSERT_TRUE(made);
    EXPECT_EQ(store.calendar_titled("velmari")->info.source->id, icloud);
    MemoryCalendarStore again;
    const std::string l2 = again.add_source(SourceKind::local, "Lokal");
    const std::string i2 = again.add_source(SourceKind::caldav, "iCloud");
    // Only the iCloud source refuses; enabling must then go on to the next source instead of
    // failing.
    again.refuse_calendar_in_source = {i2};
    EXPECT_TRUE(enable_calendar(again)->calendar);
    EXPECT_EQ(again.calendar_titled("velmari")->info.source->id, l2);
    (void)local;
  }
  {  // a subscribed "velmari" does not count: a new one is made beside it
    MemoryCalendarStore store;
    const std::string s = store.add_source(SourceKind::local, "Lokal");
    store.add_calendar("velmari", s, true, true);
    EXPECT_TRUE(enable_calendar(store)->calendar);
    EXPECT_EQ(store.calendar_list.size(), 2u);
  }
  // One row is a store state and the error that enabling must give. The rows with full access
  // leave the answer at its default, because no request is made then.
  struct Failing {
    const char* label;
    Access access;
    AccessAnswer answer;
    std::vector<std::pair<SourceKind, const char*>> sources;
    bool refuse_all;
    CommandError expected;
  };
  // A refusal passes its text on, an empty text is replaced by "abgelehnt", and a dropped answer
  // is reported as missing access. In the last row iCloud is tried before the local source, so the
  // text that remains names source-2, the one added second.
  const Failing failing[] = {
      {"refused with a text", Access::NotDetermined, {AccessAnswer::Kind::refused, "Nicht erlaubt"},
       {{SourceKind::local, "Lokal"}}, false, {"calendar_failed", "Kalender: Nicht erlaubt"}},
      {"refused without a text", Access::Denied, {AccessAnswer::Kind::refused, ""},
       {{SourceKind::local, "Lokal"}}, false, {"calendar_failed", "Kalender: abgelehnt"}},
      {"no answer at all", Access::NotDetermined, {AccessAnswer::Kind::dropped, ""},
       {{SourceKind::local, "Lokal"}}, false,
       {"calendar_not_enabled", "kein Zugriff auf den Kalender \"velmari\""}},
      {"only Exchange", Access::Full, {}, {{SourceKind::exchange, "Firma"}}, false,
       {"calendar_no_account", "kein Konto für den Kalender \"velmari\""}},
      {"every source refuses: the last text", Access::Full, {},
       {{SourceKind::caldav, "iCloud"}, {SourceKind::local, "Lokal"}}, true,
       {"calendar_failed", "Kalender: Quelle source-2 nimmt keinen Kalender an"}},
  };
  for (const auto& c : failing) {
    MemoryCalendarStore store;
    store.access_state = c.access;
    store.answer = c.answer;
    for (const auto& [kind, title] : c.sources) {
      const std::string id = store.add_source(kind, title);
      if (c.refuse_all) store.refuse_calendar_in_source.insert(id);
    }
    auto r = enable_calendar(store);
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(to_command_error(r.error()), c.expected) << c.label;
  }
}

// The three entries cover the reminder cases: 15 minutes, none, and 0.
TEST_F(CalendarTest, SyncCreatesOnceAndASecondRunChangesNothing) {
  auto want = entries({{1, "2026-02-01T09:00:00Z", "2026-02-01T09:30:00Z"},
                       {2, "2026-02-02T09:00:00.750Z", "2026-02-02T09:30:00Z", std::nullopt},
                       {3, "2026-02-03T09:00:00Z", "2026-02-03T09:30:00Z", 0}});
  auto first = sync(want);
  EXPECT_EQ(first.written, 3u);
  EXPECT_EQ(first.removed, 0u);
  EXPECT_EQ(store_.commits, 1);
  // Offsets are in seconds and negative before the start: 15 * 60 = 900.
  EXPECT_EQ(event(1)->alarm_offsets, (std::vector<std::int64_t>{-900}));
  EXPECT_TRUE(event(2)->alarm_offsets.empty());
  EXPECT_EQ(event(2)->start_ms, ms("2026-02-02T09:00:00Z")) << "a fraction of a second is dropped";
  EXPECT_EQ(event(3)->alarm_offsets, (std::vector<std::int64_t>{0}));

  // Entry 2 asks for a start at .750 s while its event holds the whole second. The comparison must
  // drop the fraction too, or this run would rewrite the event.
  auto second = sync(want);
  EXPECT_EQ(second.written, 0u);
  EXPECT_EQ(second.removed, 0u);
  EXPECT_EQ(store_.commits, 1) << "nothing changed, nothing committed";
  EXPECT_LE(store_.longest_query_ms, kWindowMs);
}

TEST_F(CalendarTest, SyncRewritesWhatTheUserChangedAndRemovesWhatIsGone) {
  sync(entries({{1, "2026-02-01T09:00:00Z", "2026-02-01T09:30:00Z"},
                {2, "2026-02-02T09:00:00Z", "2026-02-02T09:30:00Z", 15, "Alt", false},
                {3, "2026-02-03T09:00:00Z", "2026-02-03T09:30:00Z"}}));
  // Times are in milliseconds, so this is one hour later.
  event(1)->start_ms += 3'600'000;                 // moved in the calendar
  event(2)->title = "Mein Titel";                  // renamed, title not kept in step
  // Offsets are in seconds, so this alarm is one hour before the start, beside the wanted one at
  // -900. It is the reason event 2 is rewritten; the new title is not.
  event(2)->alarm_offsets.push_back(-3600);        // a second alarm
  // Event 3 is missing from the second list, so it must count as a removal and not also as a
  // rewrite.
  event(3)->zone.reset();                          // no zone: always changed
  app().events.push_back({"user", "Eigener Termin", {}, {}, {}, ms("2026-02-05T10:00:00Z"), ms("2026-02-05T11:00:00Z"), {}});
  // The prefix fits but the suffix does not, which makes it another owner's event.
  app().events.push_back({"other", "Anderer", {}, std::string(kPrefix) + "x?k=ffffffffffff", {}, ms("2026-02-05T10:00:00Z"), ms("2026-02-05T11:00:00Z"), {}});
  // Prefix and suffix with nothing between them name no post, so the event is not the owner's.
  app().events.push_back({"bare", "Leer", {}, std::string(kPrefix) + kSuffix, {}, ms("2026-02-05T10:00:00Z"), ms("2026-02-05T11:00:00Z"), {}});

  auto r = sync(entries({{1, "2026-02-01T09:00:00Z", "2026-02-01T09:30:00Z"},
                         {2, "2026-02-02T09:00:00Z", "2026-02-02T09:30:00Z", 15, "Neu", false}}));
  EXPECT_EQ(r.written, 2u);  // 1 moved back, 2 down to one alarm
  EXPECT_EQ(r.removed, 1u);  // 3 is no longer asked for
  EXPECT_EQ(event(1)->start_ms, ms("2026-02-01T09:00:00Z"));
  EXPECT_EQ(event(2)->title, "Mein Titel");
  EXPECT_EQ(event(2)->alarm_offsets.size(), 1u);
  EXPECT_EQ(event(3), nullptr);
  // Two of the three synced events are left, plus the three pushed in by hand.
  EXPECT_EQ(app().events.size(), 5u) << "the user's, another owner's and the bare-URL events stay";
}

TEST_F(CalendarTest, SinceDuplicatesAndUnknownZones) {
  // Not in the wanted list, but it ended before `since` (2026-01-01), so the sync must not take it
  // for a leftover.
  app().events.push_back({"old", "Alt", {}, url(7), "Europe/Berlin", ms("2025-12-31T09:00:00Z"), ms("2025-12-31T10:00:00Z"), {}});
  // Equal to entry 8 in title, times and zone, with no alarm and no notes, so that only the
  // duplicate beside it needs work.
  app().events.push_back({"dup-a", "A", {}, url(8), "Europe/Berlin", ms("2026-03-01T09:00:00Z"), ms("2026-03-01T10:00:00Z"), {}});
  // Later means later in the store's order, not in time: this one starts two months before dup-a
  // and is still the one removed.
  app().events.push_back({"dup-b", "B", {}, url(8), "Europe/Berlin", ms("2025-12-31T11:00:00Z"), ms("2025-12-31T12:00:00Z"), {}});
  // Two kinds of unknown zone: "Mars/Olympus" has the shape of a zone name but is not among the
  // store's zones, while the path has not even the shape.
  auto r = sync(entries({{8, "2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z", std::nullopt, "A", true, "Europe/Berlin", ""},
                         {9, "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z", 15, "Z", true, "Mars/Olympus"},
                         {10, "2026-03-03T09:00:00Z", "2026-03-03T10:00:00Z", 15, "Y", true, "../../etc/passwd"}}));
  EXPECT_EQ(r.removed, 1u) << "the later duplicate goes, even before since; the old event stays";
  EXPECT_NE(event(7), nullptr);
  EXPECT_EQ(event(9)->zone, "Europe/Berlin") << "an unknown zone becomes the current one";
  EXPECT_EQ(event(10)->zone, "Europe/Berlin");
  // The same list again. The comparison must use the replaced zone; held against "Mars/Olympus",
  // the stored "Europe/Berlin" would look changed on every run.
  auto again = sync(entries({{8, "2026-03-01T09:00:00Z", "2026-03-01T10:00:00Z", std::nullopt, "A", true, "Europe/Berlin", ""},
                             {9, "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z", 15, "Z", true, "Mars/Olympus"},
                             {10, "2026-03-03T09:00:00Z", "2026-03-03T10:00:00Z", 15, "Y", true, "../../etc/passwd"}}));
  EXPECT_EQ(again.written, 0u) << "and is found unchanged next time";
  EXPECT_EQ(again.removed, 0u);
}

TEST_F(CalendarTest, AnEntryOutsideTheOwnersUrlsIsNotCreatedOnEveryRun) {
  auto e = entries({{1, "2026-02-01T09:00:00Z", "2026-02-01T09:30:00Z"}});
  // Changed after reading. An event with this URL would not be recognised as the owner's on the
  // next run, so each run would add another copy.
  e.entries[0].postUrl = "https://elsewhere.example/p/1";
  EXPECT_EQ(sync(e).written, 0u);
  EXPECT_EQ(sync(e).written, 0u);
  EXPECT_TRUE(app().events.empty());
}

TEST_F(CalendarTest, ARefusalCommitsNothing) {
  sync(entries({{1, "2026-02-01T09:00:00Z", "2026-02-01T09:30:00Z"}}));
  // A copy, because the vector itself is what the refused syncs might change.
  const auto before = app().events;
  const int commits = store_.commits;
  struct Case {
    const char* label;
    // A pointer to a member, so that one loop can set and clear a different refusal of the same
    // store in each row.
    std::optional<std::string> MemoryCalendarStore::*refusal;
  };
  // The sync below creates event 2 (the commit's first run) and removes event 1 (its second).
  const Case cases[] = {{"save", &MemoryCalendarStore::refuse_event_save},
                        {"removal", &MemoryCalendarStore::refuse_event_removal},
                        {"commit", &MemoryCalendarStore::refuse_commit},
                        {"the commit's second run", &MemoryCalendarStore::refuse_second_run}};
  for (const auto& c : cases) {
    store_.*c.refusal = "Speicher voll";
    auto r = sync_calendar(store_, entries({{2, "2026-02-02T09:00:00Z", "2026-02-02T09:30:00Z"}}));
    // Cleared before the checks, so that the refusal does not reach into the next row.
    store_.*c.refusal = std::nullopt;
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(to_command_error(r.error()), (CommandError{"calendar_failed", "Kalender: Speicher voll"})) << c.label;
    EXPECT_EQ(store_.commits, commits) << c.label;
    ASSERT_EQ(app().events.size(), before.size()) << c.label;
    // The same id shows that event 1 was left alone and not removed and made again.
    EXPECT_EQ(app().events[0].id, before[0].id) << c.label;
    // In the row of the second run the creation had already been applied when the refusal came, so
    // this holds only if it was undone.
    EXPECT_EQ(event(2), nullptr) << c.label;
  }
  store_.access_state = Access::WriteOnly;
  EXPECT_EQ(to_command_error(sync_calendar(store_, entries({})).error()).code, "calendar_not_enabled");
}

TEST_F(CalendarTest, AnEmptyListAndLongSpansStayWithinTheStoresWindow) {
  // From `since` to the second event are 1,977 days, more than one query may cover.
  sync(entries({{1, "2026-02-01T09:00:00Z", "2026-02-01T09:30:00Z"},
                {2, "2031-06-01T09:00:00Z", "2031-06-01T09:30:00Z"}}));
  EXPECT_EQ(app().events.size(), 2u);
  EXPECT_GT(store_.queries, 1) << "a span of more than 1460 days is fetched in windows";
  EXPECT_LE(store_.longest_query_ms, kWindowMs);
  // With no entries the search ends 1,461 days after `since`, on 2030-01-01. Event 1 lies inside
  // and is removed.
  auto r = sync(entries({}));
  EXPECT_EQ(r.removed, 1u) << "the 2031 event lies outside since plus 1461 days and stays";
  EXPECT_EQ(r.written, 0u);
}

// A name starts with a letter and has no empty part around a slash. Digits, underscores, plus
// signs and hyphens are allowed further in; blanks and line ends are not, even at the very end.
TEST(ZoneNameTest, OnlyZoneShapedNamesAreLookedUp) {
  for (const char* ok : {"Europe/Berlin", "UTC", "America/Argentina/Buenos_Aires", "Etc/GMT+5", "America/Port-au-Prince"}) {
    EXPECT_TRUE(is_zone_name(ok)) << ok;
  }
  for (const char* bad : {"", "/etc/passwd", "../x", "Europe//Berlin", "Europe/", "Europe/Berlin\n", "Zone with space", "1Europe"}) {
    EXPECT_FALSE(is_zone_name(bad)) << bad;
  }
}

TEST_F(CalendarTest, DisableRemovesTheOwnersEventsOrTheWholeCalendar) {
  const contract::CalendarOwner owner{kPrefix, kSuffix};
  sync(entries({{1, "2026-02-01T09:00:00Z", "2026-02-01T09:30:00Z"}}));
  // Far before any sync's `since`: disabling must find the owner's events at any time, not only
  // within the window of a sync.
  app().events.push_back({"1950", "Alt", {}, url(5), {}, ms("1950-05-01T09:00:00Z"), ms("1950-05-01T10:00:00Z"), {}});
  // One event that is not the owner's is enough to keep the calendar.
  app().events.push_back({"user", "Eigener", {}, {}, {}, ms("2026-02-05T10:00:00Z"), ms("2026-02-05T11:00:00Z"), {}});
  auto kept = disable_calendar(store_, owner);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->calendar);
  ASSERT_EQ(app().events.size(), 1u);
  EXPECT_EQ(app().events[0].id, "user");

  // Takes the user's event away, so that only an owner's event is left and the other outcome is
  // reached.
  app().events.clear();
  app().events.push_back({"2150", "Spät", {}, url(6), {}, ms("2150-05-01T09:00:00Z"), ms("2150-05-01T10:00:00Z"), {}});
  auto gone = disable_calendar(store_, owner);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->calendar) << "nothing but the owner's events: the calendar goes";
  EXPECT_EQ(store_.calendar_titled("velmari"), nullptr);

  // Without full access, disabling answers with the status instead of an error.
  MemoryCalendarStore denied;
  denied.access_state = Access::WriteOnly;
  EXPECT_EQ(disable_calendar(denied, owner)->access, Access::WriteOnly);
}

}  // namespace
}  // namespace velmari::apple_calendar
