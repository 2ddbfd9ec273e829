// The calendar mirror's sync of 2,000 posts into Evolution Data Server, against libecal alone
// doing the same store work.
//
// BM_Sync2000/0 is a first run: the app calendar is empty and the sync (the command's argument
// text read through the contract, the plan, 2,000 saves, the commit) creates every event. Its
// anchor builds the same 2,000 VEVENTs (summary, description, URL, UTC start and end, the zone
// property, one display alarm) and creates them with one call of the calendar client.
// BM_Sync2000/1 is an unchanged run over the 2,000 events: the sync reads them in its windows
// and writes nothing. Its anchor runs the same two window queries and reads the components.
// The anchor connects its calendar client anew every iteration; our side uses the store's client of
// the calendar, kept as the application keeps it (connected anew for each fresh calendar).
//
// The benchmark runs against a private session bus in a temporary home
// (scripts/with-calendar-store.sh, which it starts itself), never against the user's calendars.
#include <benchmark/benchmark.h>

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "apple_calendar/calendar.h"
#include "contract/json.h"
#include "platform/calendar/eds_calendar_store.h"

namespace {

using namespace velmari;
using namespace velmari::apple_calendar;

constexpr int kPosts = 2000;
constexpr const char* kPrefix = "https://velmari.app/p/";
constexpr const char* kSuffix = "?k=0123456789ab";
constexpr std::int64_t kSinceMs = 1'780'000'000'000;  // 2026-05-28
constexpr std::int64_t kStepMs = 8 * 3'600'000;       // a post every 8 hours: about 667 days

std::string utc_text(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string post_url(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "0b9a3c6e-1d2f-4a5b-8c7d-%012d", n);
  return std::string(kPrefix) + id + kSuffix;
}

std::int64_t start_of(int n) { return kSinceMs + 3'600'000 + static_cast<std::int64_t>(n) * kStepMs; }

// The argument text of apple_calendar_sync's entries, as the web user interface hands it over.
const std::string& entries_text() {
  static const std::string text = [] {
    contract::Json doc = {{"enabled", true},
                          {"postUrlPrefix", kPrefix},
                          {"postUrlSuffix", kSuffix},
                          {"since", utc_text(kSinceMs)},
                          {"entries", contract::Json::array()}};
    for (int n = 0; n < kPosts; ++n) {
      char id[40];
      std::snprintf(id, sizeof id, "0b9a3c6e-1d2f-4a5b-8c7d-%012d", n);
      contract::Json entry = {{"postId", id},
                              {"title", "LinkedIn: Frühjahrsaktion " + std::to_string(n)},
                              {"titleFromText", true},
                              {"notes", "Wir starten in den Frühling mit neuen Angeboten für unsere Kunden."},
                              {"start", utc_text(start_of(n))},
                              {"end", utc_text(start_of(n) + 1'800'000)},
                              {"timeZone", "Europe/Berlin"},
                              {"url", nullptr},
                              {"reminderMinutes", 30}};
      doc["entries"].push_back({{"entry", entry}, {"postUrl", post_url(n)}});
    }
    return doc.dump();
  }();
  return text;
}

contract::CalendarOwner owner() {
  contract::CalendarOwner o;
  o.postUrlPrefix = kPrefix;
  o.postUrlSuffix = kSuffix;
  return o;
}

CalendarStore& store() {
  static std::shared_ptr<CalendarStore> s = [] {
    auto made = platform::make_eds_calendar_store();
    if (!made->available() || !enable_calendar(*made)) {
      std::fprintf(stderr, "no calendar store on the bus\n");
      std::abort();
    }
    return made;
  }();
  return *s;
}

// An empty app calendar: the old one removed with its events, a new one created.
void fresh_calendar() {
  if (auto off = disable_calendar(store(), owner()); !off) {
    std::fprintf(stderr, "disable: %s\n", to_command_error(off.error()).message.c_str());
    std::abort();
  }
  if (auto on = enable_calendar(store()); !on) {
    std::fprintf(stderr, "enable: %s\n", to_command_error(on.error()).message.c_str());
    std::abort();
  }
}

std::uint64_t run_sync() {
  auto doc = contract::parse_json(entries_text());
  if (!doc) std::abort();
  auto entries = contract::read<contract::CalendarEntries>(*doc);
  if (!entries) std::abort();
  auto result = sync_calendar(store(), *entries);
  if (!result) {
    std::fprintf(stderr, "sync: %s\n", to_command_error(result.error()).message.c_str());
    std::abort();
  }
  return result->written;
}

void BM_Sync2000(benchmark::State& state) {
  const bool first = state.range(0) == 0;
  if (!first) {
    fresh_calendar();
    run_sync();
  }
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      fresh_calendar();
      state.ResumeTiming();
    }
    const std::uint64_t written = run_sync();
    if (written != (first ? kPosts : 0)) state.SkipWithError("unexpected number of writes");
  }
}

[[noreturn]] void die(const char* what, GError* error = nullptr) {
  std::fprintf(stderr, "%s: %s\n", what, error && error->message ? error->message : "failed");
  std::abort();
}

// The app calendar's id (its source's uid), as the mirror finds it.
std::string app_calendar_id() {
  auto session = store().open();
  if (!session) die("open");
  auto calendar = find_app_calendar(**session);
  if (!calendar) die("no app calendar");
  return calendar->id;
}

// The anchor's side: the source of `uid` in the anchor's own registry, which learns of a new
// source through the bus; its messages are let in until it has it.
ESource* source_of(ESourceRegistry* registry, const std::string& uid) {
  for (int i = 0; i < 500; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (ESource* s = e_source_registry_ref_source(registry, uid.c_str())) return s;
    g_usleep(10'000);
  }
  die("source not seen by the registry");
}

ICalTime* utc_time(std::int64_t ms) {
  ICalTime* t = i_cal_time_new_from_timet_with_zone(static_cast<time_t>(ms / 1000), FALSE,
                                                   i_cal_timezone_get_utc_timezone());
  i_cal_time_set_timezone(t, i_cal_timezone_get_utc_timezone());
  return t;
}

ICalComponent* vevent(int n) {
  ICalComponent* ic = i_cal_component_new_vevent();
  gchar* uid = e_util_generate_uid();
  i_cal_component_set_uid(ic, uid);
  g_free(uid);
  const std::string title = "LinkedIn: Frühjahrsaktion " + std::to_string(n);
  i_cal_component_set_summary(ic, title.c_str());
  i_cal_component_set_description(ic, "Wir starten in den Frühling mit neuen Angeboten für unsere Kunden.");
  ICalProperty* url = i_cal_property_new_url(post_url(n).c_str());
  i_cal_component_take_property(ic, url);
  ICalTime* start = utc_time(start_of(n));
  ICalTime* end = utc_time(start_of(n) + 1'800'000);
  i_cal_component_set_dtstart(ic, start);
  i_cal_component_set_dtend(ic, end);
  g_object_unref(start);
  g_object_unref(end);
  e_cal_util_component_set_x_property(ic, "X-VELMARI-ZONE", "Europe/Berlin");
  ICalComponent* alarm = i_cal_component_new_valarm();
  i_cal_component_take_property(alarm, i_cal_property_new_action(I_CAL_ACTION_DISPLAY));
  i_cal_component_set_description(alarm, title.c_str());
  ICalTrigger* trigger = i_cal_trigger_new_from_int(-1800);
  i_cal_component_take_property(alarm, i_cal_property_new_trigger(trigger));
  g_object_unref(trigger);
  i_cal_component_take_component(ic, alarm);
  return ic;
}

void BM_Sync2000_Anchor(benchmark::State& state) {
  const bool first = state.range(0) == 0;
  store();
  GError* error = nullptr;
  ESourceRegistry* registry = e_source_registry_new_sync(nullptr, &error);
  if (!registry) die("registry", error);
  if (!first) {
    fresh_calendar();
    run_sync();
  }
  std::string uid = app_calendar_id();
  for (auto _ : state) {
    if (first) {
      state.PauseTiming();
      fresh_calendar();
      uid = app_calendar_id();
      g_object_unref(source_of(registry, uid));
      state.ResumeTiming();
    }
    ESource* source = source_of(registry, uid);
    EClient* client = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, static_cast<guint32>(-1),
                                                nullptr, &error);
    if (!client) die("connect", error);
    if (first) {
      GSList* comps = nullptr;
      for (int n = kPosts - 1; n >= 0; --n) comps = g_slist_prepend(comps, vevent(n));
      GSList* uids = nullptr;
      if (!e_cal_client_create_objects_sync(E_CAL_CLIENT(client), comps, E_CAL_OPERATION_FLAG_NONE, &uids,
                                            nullptr, &error)) {
        die("create", error);
      }
      g_slist_free_full(uids, g_free);
      g_slist_free_full(comps, g_object_unref);
    } else {
      // The sync's span, in its two windows of at most 1,460 days.
      const std::int64_t from = kSinceMs - kDayMs;
      const std::int64_t to = kSinceMs + kWindowMs + kDayMs;
      std::size_t seen = 0;
      for (std::int64_t begin = from; begin < to; begin += kWindowMs) {
        const std::int64_t end = std::min(begin + kWindowMs, to);
        auto text = [](std::int64_t ms) {
          std::string t = utc_text(ms);
          std::string out;
          for (char c : t) {
            if (c != '-' && c != ':') out += c;
          }
          return out;
        };
        const std::string sexp = "(occur-in-time-range? (make-time \"" + text(begin) + "\") (make-time \"" +
                                 text(end) + "\"))";
        GSList* comps = nullptr;
        if (!e_cal_client_get_object_list_as_comps_sync(E_CAL_CLIENT(client), sexp.c_str(), &comps, nullptr,
                                                        &error)) {
          die("query", error);
        }
        for (GSList* c = comps; c; c = c->next) {
          gchar* url = e_cal_component_get_url(E_CAL_COMPONENT(c->data));
          seen += url != nullptr;
          g_free(url);
        }
        g_slist_free_full(comps, g_object_unref);
      }
      if (seen < kPosts) state.SkipWithError("events missing");
    }
    g_object_unref(client);
    g_object_unref(source);
  }
  g_object_unref(registry);
}

BENCHMARK(BM_Sync2000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sync2000_Anchor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Outside a private bus the benchmark starts itself again inside one.
int main(int argc, char** argv) {
  if (std::getenv("VELMARI_CALENDAR_BENCH_BUS") == nullptr) {
    setenv("VELMARI_CALENDAR_BENCH_BUS", "1", 1);
    std::vector<char*> args;
    args.push_back(const_cast<char*>(VELMARI_CALENDAR_STORE_SCRIPT));
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(VELMARI_CALENDAR_STORE_SCRIPT, args.data());
    std::perror("with-calendar-store.sh");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
