// The calendar mirror against a real Evolution Data Server on a private session bus: the app
// calendar is created, the posts become events, and the calendar file that the store's local
// backend writes (read here without the store) shows their times and alarms. CTest runs it under
// scripts/with-calendar-store.sh --no-glib-faults: a GLib warning or critical of this process,
// the registry or the calendar factory fails the run.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "apple_calendar/calendar.h"
#include "contract/json.h"
#include "platform/calendar/eds_calendar_store.h"
#include "tests/support/files.h"

namespace velmari::platform {
namespace {

using namespace apple_calendar;
namespace fs = std::filesystem;

constexpr const char* kPrefix = "https://velmari.app/p/";
constexpr const char* kSuffix = "?k=00112233aabb";

std::string url(int n) { return std::string(kPrefix) + std::to_string(n) + kSuffix; }

contract::CalendarEntries entries(int count, int changed_minutes = 0) {
  contract::Json doc = {{"enabled", true},
                        {"postUrlPrefix", kPrefix},
                        {"postUrlSuffix", kSuffix},
                        {"since", "2026-01-01T00:00:00Z"},
                        {"entries", contract::Json::array()}};
  for (int n = 0; n < count; ++n) {
    char start[32], end[32];
    // 2026-10-25 holds the hour that the change from summer time repeats in Europe/Berlin.
    std::snprintf(start, sizeof start, "2026-10-%02dT%02d:%02d:00Z", 1 + n % 28, n % 24, n == 0 ? changed_minutes : 0);
    std::snprintf(end, sizeof end, "2026-10-%02dT%02d:45:00Z", 1 + n % 28, n % 24);
    contract::Json entry = {{"postId", "0b9a3c6e-1d2f-4a5b-8c7d-9e0f1a2b3c4d"},
                            {"title", "Beitrag " + std::to_string(n)},
                            {"titleFromText", true},
                            {"notes", "Text des Beitrags"},
                            {"start", start},
                            {"end", end},
                            {"timeZone", "Europe/Berlin"},
                            {"url", nullptr},
                            {"reminderMinutes", 30}};
    doc["entries"].push_back({{"entry", entry}, {"postUrl", url(n)}});
  }
  return contract::read<contract::CalendarEntries>(doc).value();
}

// The app calendar's file as the local backend keeps it, once it holds `events` events.
std::string calendar_file(const std::string& uid, int events) {
  const fs::path file = fs::path(std::getenv("XDG_DATA_HOME")) / "evolution" / "calendar" / uid / "calendar.ics";
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text = velmari::testing::read_file(file);
    int n = 0;
    for (std::size_t at = text.find("BEGIN:VEVENT"); at != std::string::npos; at = text.find("BEGIN:VEVENT", at + 1)) ++n;
    if (n == events) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return text;
}

// The VEVENT of `url_text` in a calendar file, its lines unfolded, with the values that differ from
// run to run (ids, the times of writing) as "*".
std::string event_block(const std::string& ics, const std::string& url_text) {
  std::string text;
  for (std::size_t i = 0; i < ics.size(); ++i) {
    if (ics.compare(i, 3, "\r\n ") == 0) {
      i += 2;
    } else if (ics[i] != '\r') {
      text += ics[i];
    }
  }
  const std::size_t at = text.find("URL:" + url_text + "\n");
  if (at == std::string::npos) return {};
  const std::size_t begin = text.rfind("BEGIN:VEVENT", at);
  const std::size_t end = text.find("END:VEVENT\n", at);
  std::istringstream lines(text.substr(begin, end + 11 - begin));
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    for (const char* varying : {"UID:", "DTSTAMP:", "CREATED:", "LAST-MODIFIED:", "X-EVOLUTION-ALARM-UID:"}) {
      if (line.rfind(varying, 0) == 0) line = std::string(varying) + "*";
    }
    out += line + "\n";
  }
  return out;
}

TEST(EdsCalendarStoreTest, EnableSyncChangeRemoveDisable) {
  auto store = make_eds_calendar_store();
  ASSERT_TRUE(store->available());

  auto enabled = enable_calendar(*store);
  ASSERT_TRUE(enabled) << to_command_error(enabled.error()).message;
  EXPECT_EQ(write_calendar_status(*enabled), R"({"access":"full","available":true,"calendar":true,"settingsUrl":null})");
  auto session = store->open().value();
  auto app = find_app_calendar(*session);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->source->kind, SourceKind::local);
  const std::string uid = app->id;
  session.reset();
  EXPECT_TRUE(enable_calendar(*store)) << "enabling again makes no second calendar";
  {
    auto s = store->open().value();
    int apps = 0;
    for (const auto& c : s->calendars()) apps += c.title == "velmari";
    EXPECT_EQ(apps, 1);
  }

  auto first = sync_calendar(*store, entries(50));
  ASSERT_TRUE(first) << to_command_error(first.error()).message;
  EXPECT_EQ(first->written, 50u);
  const std::string ics = calendar_file(uid, 50);
  EXPECT_NE(ics.find("URL:" + url(49)), std::string::npos);
  EXPECT_NE(ics.find("SUMMARY:Beitrag 7"), std::string::npos);
  EXPECT_NE(ics.find("DTSTART:20261008T070000Z"), std::string::npos) << ics.substr(0, 2000);
  EXPECT_NE(ics.find("-PT30M"), std::string::npos) << "a trigger 30 minutes before the start";
  EXPECT_NE(ics.find("ACTION:DISPLAY"), std::string::npos);
  // A new event, property for property as the desktop's calendars read it.
  EXPECT_EQ(event_block(ics, url(7)),
            "BEGIN:VEVENT\nUID:*\nDTSTAMP:*\nSUMMARY:Beitrag 7\nDESCRIPTION:Text des Beitrags\n"
            "URL:https://velmari.app/p/7?k=00112233aabb\nDTSTART:20261008T070000Z\nDTEND:20261008T074500Z\n"
            "X-VELMARI-ZONE:Europe/Berlin\nCREATED:*\nLAST-MODIFIED:*\nBEGIN:VALARM\nX-EVOLUTION-ALARM-UID:*\n"
            "ACTION:DISPLAY\nDESCRIPTION:Beitrag 7\nTRIGGER;RELATED=START:-PT30M\nEND:VALARM\nEND:VEVENT\n");

  auto again = sync_calendar(*store, entries(50));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->written, 0u) << "instants read back unchanged, the repeated hour too";
  EXPECT_EQ(again->removed, 0u);

  auto changed = sync_calendar(*store, entries(49, 15));
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->written, 1u);
  EXPECT_EQ(changed->removed, 1u);
  const std::string after = calendar_file(uid, 49);
  EXPECT_EQ(after.find("URL:" + url(49)), std::string::npos);
  EXPECT_NE(after.find("DTSTART:20261001T001500Z"), std::string::npos);

  auto disabled = disable_calendar(*store, contract::CalendarOwner{kPrefix, kSuffix});
  ASSERT_TRUE(disabled) << to_command_error(disabled.error()).message;
  EXPECT_FALSE(disabled->calendar);
}

constexpr std::int64_t kFromMs = 1'767'225'600'000;  // 2026-01-01T00:00:00Z

// The app calendar's events by URL, each as one line of what the mirror reads of it.
std::map<std::string, std::string> events_by_url(CalendarStore& store, const std::string& calendar) {
  auto session = store.open().value();
  std::map<std::string, std::string> out;
  const auto events = session->events(calendar, kFromMs, kFromMs + kWindowMs).value();
  for (const auto& e : events) {
    std::string line = e.id + " " + e.title + " " + e.notes.value_or("-") + " " + e.zone.value_or("-") +
                       " " + std::to_string(e.start_ms) + "-" + std::to_string(e.end_ms);
    for (auto a : e.alarm_offsets) line += " " + std::to_string(a);
    out[e.url.value_or("")] = line;
  }
  return out;
}

// A commit that the calendar factory refuses part way (an event removed by another program
// between the read and the commit) takes back the runs it had applied: nothing of it stays.
TEST(EdsCalendarStoreTest, ACommitRefusedPartWayLeavesTheCalendarAsItWas) {
  auto store = make_eds_calendar_store();
  ASSERT_TRUE(enable_calendar(*store));
  const std::string calendar = find_app_calendar(*store->open().value())->id;
  ASSERT_TRUE(sync_calendar(*store, entries(3)));

  struct Case {
    const char* name;
    int create;       // an event to create, or -1
    int rewrite;      // the event of this post to rewrite, or -1
    int remove;       // ... to remove, or -1
    int gone;         // the event another program removes before the commit
  };
  // The session queues creations, rewrites and removals in this order, one run each.
  const Case cases[] = {
      {"a creation and a rewrite taken back when the removal is refused", 10, 1, 2, 2},
      {"a removal taken back when the rewrite after it is refused", -1, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = store->open().value();
    std::map<std::string, std::string> ids;  // URL -> event id
    const auto read = session->events(calendar, kFromMs, kFromMs + kWindowMs).value();
    for (const auto& e : read) {
      ids[e.url.value_or("")] = e.id;
    }
    auto write_of = [&](int n, bool existing) {
      EventWrite w;
      if (existing) w.id = ids.at(url(n));
      w.calendar_id = calendar;
      w.title = "Geändert " + std::to_string(n);
      w.notes = "neu";
      w.url = url(n);
      w.zone = "Europe/Berlin";
      w.start_ms = 1'790'000'000'000;
      w.end_ms = 1'790'000'900'000;
      return w;
    };
    if (c.remove >= 0 && c.remove != c.gone) {
      ASSERT_TRUE(session->remove_event(ids.at(url(c.remove))));
    }
    if (c.create >= 0) {
      ASSERT_TRUE(session->save_event(write_of(c.create, false)));
    }
    if (c.rewrite >= 0) {
      ASSERT_TRUE(session->save_event(write_of(c.rewrite, true)));
    }
    if (c.remove >= 0 && c.remove == c.gone) {
      ASSERT_TRUE(session->remove_event(ids.at(url(c.remove))));
    }

    {
      auto other = store->open().value();
      (void)other->events(calendar, kFromMs, kFromMs + kWindowMs);
      ASSERT_TRUE(other->remove_event(ids.at(url(c.gone))));
      ASSERT_TRUE(other->commit());
    }
    auto before = events_by_url(*store, calendar);

    auto committed = session->commit();
    ASSERT_FALSE(committed) << "the factory refuses an event that is gone";
    EXPECT_EQ(events_by_url(*store, calendar), before);
  }
}

// The window runs the default main context on its main thread while the commands run on other
// threads, so the registry's and the clients' signals are dispatched there as they come. Turning
// the mirror on, syncing (once, or twice with a change as the posts list's timer does) and turning
// it off again, several times in one process as a user signing in and out does, each command on a
// thread of its own like the blocking pool's. The calendar must be removed only once the factory
// has closed the backend of every client the commands connected: a removal while the factory was
// still opening or closing one had the registry and the factory write to a source already gone
// (criticals and warnings of both services, e_source_unset_last_credentials_required_arguments'
// assertion among them), which fails the run under --no-glib-faults.
void on_and_off_again(int rounds) {
  auto store = make_eds_calendar_store();
  const contract::CalendarOwner owner{kPrefix, kSuffix};
  ASSERT_TRUE(disable_calendar(*store, owner)) << "no app calendar of the tests before";
  auto command = [](auto body) {
    std::thread t(body);
    t.join();
  };
  for (int syncs : {1, 2}) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(::testing::Message() << syncs << " syncs, round " << round);
      command([&] {
        auto on = enable_calendar(*store);
        ASSERT_TRUE(on) << to_command_error(on.error()).message;
      });
      for (int sync = 0; sync < syncs; ++sync) {
        command([&] {
          auto synced = sync_calendar(*store, entries(5, sync));
          ASSERT_TRUE(synced) << to_command_error(synced.error()).message;
          EXPECT_EQ(synced->written, sync == 0 ? 5u : 1u);
        });
      }
      command([&] {
        auto off = disable_calendar(*store, owner);
        ASSERT_TRUE(off) << to_command_error(off.error()).message;
        EXPECT_FALSE(off->calendar);
      });
    }
  }
  // The services' messages of the last removal reach the session's output before it ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

TEST(EdsCalendarStoreTest, OnAndOffAgainBesideARunningMainLoop) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread main_thread([loop] { g_main_loop_run(loop); });
  on_and_off_again(4);
  g_main_loop_quit(loop);
  main_thread.join();
  g_main_loop_unref(loop);
}

// The test host and the benchmark run no main loop: the store runs the default main context itself.
TEST(EdsCalendarStoreTest, OnAndOffAgainWithoutAMainLoop) { on_and_off_again(4); }

// The process id of the calendar factory on the test's session bus, 0 when none runs.
unsigned factory_pid() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 0;
  GVariant* pid = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", "org.gnome.evolution.dataserver.Calendar8"), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  g_object_unref(bus);
  if (!pid) return 0;
  unsigned out = 0;
  g_variant_get(pid, "(u)", &out);
  g_variant_unref(pid);
  return out;
}

// The calendar factory ends (it crashed, or the desktop restarted it) while the store keeps its
// client: a client is not connected again by itself, so the store lets a failed one go and the
// next sync connects anew instead of failing until the program restarts.
TEST(EdsCalendarStoreTest, ASyncAfterTheCalendarFactoryEndedConnectsAgain) {
  auto store = make_eds_calendar_store();
  ASSERT_TRUE(enable_calendar(*store));
  auto first = sync_calendar(*store, entries(5));
  ASSERT_TRUE(first) << to_command_error(first.error()).message;

  const unsigned pid = factory_pid();
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  for (int i = 0; i < 100 && factory_pid() == pid; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The first call on the old client fails; the one after it reaches a factory started anew.
  bool synced = false;
  for (int attempt = 0; attempt < 3 && !synced; ++attempt) synced = bool(sync_calendar(*store, entries(5, 1)));
  EXPECT_TRUE(synced);
  auto after = sync_calendar(*store, entries(5, 1));
  ASSERT_TRUE(after) << to_command_error(after.error()).message;
  EXPECT_EQ(after->written, 0u);
  ASSERT_TRUE(disable_calendar(*store, contract::CalendarOwner{kPrefix, kSuffix}));
}

}  // namespace
}  // namespace velmari::platform
