#include "platform/calendar/eds_calendar_store.h"

#include "apple_calendar/calendar.h"
#include "apple_calendar/commit_runs.h"

#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string_view>

namespace velmari::platform {

namespace {

using namespace apple_calendar;

constexpr const char* kZoneProperty = "X-VELMARI-ZONE";
constexpr const char* kLocalParent = "local-stub";

std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

template <class T>
struct GObjectRef {
  T* p = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* q) : p(q) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  GObjectRef(GObjectRef&& o) noexcept : p(o.p) { o.p = nullptr; }
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
};

SourceKind kind_of_backend(const std::string& backend) {
  if (backend == "local") return SourceKind::local;
  if (backend == "caldav") return SourceKind::caldav;
  if (backend == "webcal") return SourceKind::subscribed;
  if (backend == "contacts") return SourceKind::birthdays;
  if (backend == "ews" || backend == "exchange" || backend == "mapi" || backend == "microsoft365") {
    return SourceKind::exchange;
  }
  return SourceKind::other;
}

std::string backend_name(ESource* source) {
  if (!e_source_has_extension(source, E_SOURCE_EXTENSION_CALENDAR)) return {};
  auto* ext = E_SOURCE_BACKEND(e_source_get_extension(source, E_SOURCE_EXTENSION_CALENDAR));
  const char* name = e_source_backend_get_backend_name(ext);
  return name ? name : "";
}

std::string text_of(const char* s) { return s ? s : ""; }

// Whether the calendar factory serves `source`: a backend of it is open. Read from the registry's
// bus object of the source, whose properties the registry's own thread keeps current.
bool served(ESource* source) {
  GDBusObject* object = e_source_ref_dbus_object(source);
  if (object == nullptr) return false;
  bool open = false;
  if (GDBusInterface* iface = g_dbus_object_get_interface(object, "org.gnome.evolution.dataserver.Source")) {
    if (G_IS_DBUS_PROXY(iface)) {
      if (GVariant* v = g_dbus_proxy_get_cached_property(G_DBUS_PROXY(iface), "ConnectionStatus")) {
        open = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) &&
               std::string_view(g_variant_get_string(v, nullptr)) != "disconnected";
        g_variant_unref(v);
      }
    }
    g_object_unref(iface);
  }
  g_object_unref(object);
  return open;
}

// "YYYYMMDDTHHMMSSZ" of an instant, for the calendar factory's queries.
std::string query_time(std::int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::int64_t instant_ms(ECalComponentDateTime* dt) {
  if (dt == nullptr) return 0;
  ICalTime* value = e_cal_component_datetime_get_value(dt);
  if (value == nullptr) return 0;
  ICalTimezone* zone = nullptr;
  if (!i_cal_time_is_utc(value)) {
    const char* tzid = e_cal_component_datetime_get_tzid(dt);
    if (tzid) zone = i_cal_timezone_get_builtin_timezone_from_tzid(tzid);
    if (!zone && tzid) zone = i_cal_timezone_get_builtin_timezone(tzid);
  }
  if (!zone) zone = i_cal_timezone_get_utc_timezone();
  return static_cast<std::int64_t>(i_cal_time_as_timet_with_zone(value, zone)) * 1000;
}

// An instant as a UTC date-time ("...Z"), so that every reader of the store sees the same instant.
ICalTime* utc_time(std::int64_t ms) {
  ICalTime* t = i_cal_time_new_from_timet_with_zone(static_cast<time_t>(ms / 1000), FALSE,
                                                   i_cal_timezone_get_utc_timezone());
  i_cal_time_set_timezone(t, i_cal_timezone_get_utc_timezone());
  return t;
}

StoredEvent read_component(ECalComponent* comp) {
  StoredEvent e;
  e.id = text_of(e_cal_component_get_uid(comp));
  if (ECalComponentText* t = e_cal_component_get_summary(comp)) {
    e.title = text_of(e_cal_component_text_get_value(t));
    e_cal_component_text_free(t);
  }
  if (GSList* d = e_cal_component_get_descriptions(comp)) {
    e.notes = text_of(e_cal_component_text_get_value(static_cast<ECalComponentText*>(d->data)));
    g_slist_free_full(d, reinterpret_cast<GDestroyNotify>(e_cal_component_text_free));
  }
  if (gchar* u = e_cal_component_get_url(comp)) {
    e.url = u;
    g_free(u);
  }
  if (gchar* z = e_cal_util_component_dup_x_property(e_cal_component_get_icalcomponent(comp), kZoneProperty)) {
    e.zone = z;
    g_free(z);
  }
  ECalComponentDateTime* start = e_cal_component_get_dtstart(comp);
  ECalComponentDateTime* end = e_cal_component_get_dtend(comp);
  e.start_ms = instant_ms(start);
  e.end_ms = end ? instant_ms(end) : e.start_ms;
  if (start) e_cal_component_datetime_free(start);
  if (end) e_cal_component_datetime_free(end);
  GSList* alarms = e_cal_component_get_all_alarms(comp);
  for (GSList* a = alarms; a; a = a->next) {
    ECalComponentAlarmTrigger* trigger =
        e_cal_component_alarm_get_trigger(static_cast<ECalComponentAlarm*>(a->data));
    if (trigger && e_cal_component_alarm_trigger_get_kind(trigger) ==
                       E_CAL_COMPONENT_ALARM_TRIGGER_RELATIVE_START) {
      e.alarm_offsets.push_back(i_cal_duration_as_int(e_cal_component_alarm_trigger_get_duration(trigger)));
    } else {
      e.alarm_offsets.push_back(INT_MIN);  // an alarm of another kind: never one of ours
    }
  }
  g_slist_free_full(alarms, reinterpret_cast<GDestroyNotify>(e_cal_component_alarm_free));
  return e;
}

void write_component(ECalComponent* comp, const EventWrite& w) {
  if (w.title) {
    ECalComponentText* t = e_cal_component_text_new(w.title->c_str(), nullptr);
    e_cal_component_set_summary(comp, t);
    e_cal_component_text_free(t);
  }
  ECalComponentText* notes = e_cal_component_text_new(w.notes.c_str(), nullptr);
  GSList* list = g_slist_append(nullptr, notes);
  e_cal_component_set_descriptions(comp, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(e_cal_component_text_free));
  e_cal_component_set_url(comp, w.url.c_str());
  // Set on the iCalendar component itself, which writes a UTC time with its "Z".
  ICalComponent* ic = e_cal_component_get_icalcomponent(comp);
  ICalTime* start = utc_time(w.start_ms);
  ICalTime* end = utc_time(w.end_ms);
  i_cal_component_set_dtstart(ic, start);
  i_cal_component_set_dtend(ic, end);
  g_object_unref(start);
  g_object_unref(end);
  e_cal_util_component_set_x_property(e_cal_component_get_icalcomponent(comp), kZoneProperty, w.zone.c_str());
  e_cal_component_remove_all_alarms(comp);
  if (w.alarm_offset) {
    ECalComponentAlarm* alarm = e_cal_component_alarm_new();
    e_cal_component_alarm_set_action(alarm, E_CAL_COMPONENT_ALARM_DISPLAY);
    ECalComponentText* desc = e_cal_component_text_new(w.title ? w.title->c_str() : "velmari", nullptr);
    e_cal_component_alarm_take_description(alarm, desc);
    ICalDuration* d = i_cal_duration_new_from_int(static_cast<int>(*w.alarm_offset));
    e_cal_component_alarm_take_trigger(
        alarm, e_cal_component_alarm_trigger_new_relative(E_CAL_COMPONENT_ALARM_TRIGGER_RELATIVE_START, d));
    g_object_unref(d);
    e_cal_component_add_alarm(comp, alarm);
    e_cal_component_alarm_free(alarm);
  }
}

// A new event as write_component writes it into the component of a new ECalComponent (UID,
// DTSTAMP, SUMMARY, DESCRIPTION, URL, DTSTART, DTEND, the zone property, and the display alarm
// with its X-EVOLUTION-ALARM-UID, ACTION, DESCRIPTION and TRIGGER;RELATED=START), the same
// properties in the same order, built on libical itself: without the object wrappers that every
// call through ECalComponent makes for each property, time and text, which cost more than the
// calendar factory's work with the event.
ECalComponent* new_component(const std::string& uid, const EventWrite& w) {
  icaltimezone* utc = icaltimezone_get_utc_timezone();
  icalcomponent* ev = icalcomponent_new(ICAL_VEVENT_COMPONENT);
  icalcomponent_add_property(ev, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(ev, icalproperty_new_dtstamp(icaltime_current_time_with_zone(utc)));
  const char* title = w.title ? w.title->c_str() : "";
  if (w.title) icalcomponent_add_property(ev, icalproperty_new_summary(title));
  icalcomponent_add_property(ev, icalproperty_new_description(w.notes.c_str()));
  icalcomponent_add_property(ev, icalproperty_new_url(w.url.c_str()));
  auto utc_at = [utc](std::int64_t ms) {
    icaltimetype t = icaltime_from_timet_with_zone(static_cast<time_t>(ms / 1000), 0, utc);
    return icaltime_set_timezone(&t, utc);
  };
  icalcomponent_set_dtstart(ev, utc_at(w.start_ms));
  icalcomponent_set_dtend(ev, utc_at(w.end_ms));
  icalproperty* zone = icalproperty_new_x(w.zone.c_str());
  icalproperty_set_x_name(zone, kZoneProperty);
  icalcomponent_add_property(ev, zone);
  if (w.alarm_offset) {
    icalcomponent* alarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
    gchar* alarm_uid = e_util_generate_uid();
    icalproperty* alarm_id = icalproperty_new_x(alarm_uid);
    icalproperty_set_x_name(alarm_id, "X-EVOLUTION-ALARM-UID");
    g_free(alarm_uid);
    icalcomponent_add_property(alarm, alarm_id);
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalcomponent_add_property(alarm, icalproperty_new_description(w.title ? title : "velmari"));
    icaltriggertype trigger = icaltriggertype_from_int(static_cast<int>(*w.alarm_offset));
    icalproperty* at = icalproperty_new_trigger(trigger);
    icalproperty_add_parameter(at, icalparameter_new_related(ICAL_RELATED_START));
    icalcomponent_add_property(alarm, at);
    icalcomponent_add_component(ev, alarm);
  }
  auto* wrapped = static_cast<ICalComponent*>(i_cal_object_construct(
      I_CAL_TYPE_COMPONENT, ev, reinterpret_cast<GDestroyNotify>(icalcomponent_free), FALSE, nullptr));
  return e_cal_component_new_from_icalcomponent(wrapped);
}

// Runs what is pending in the default main context, where the clients finish closing, when no
// main loop of the program runs it (the window's main loop runs it on its own thread).
void settle_default_context() {
  GMainContext* main = g_main_context_default();
  if (!g_main_context_acquire(main)) return;
  while (g_main_context_iteration(main, FALSE)) {
  }
  g_main_context_release(main);
}

// The clients of the store's calendars: one per calendar, connected at its first use and kept for
// the store's life, so that the calendar factory opens a calendar's backend once and never has one
// of the store's clients closing while another opens. Sessions borrow references; `close` ends a
// calendar's client before the calendar is removed.
class StoreClients {
 public:
  explicit StoreClients(ESourceRegistry* registry) : registry_(registry) {}
  StoreClients(const StoreClients&) = delete;
  StoreClients& operator=(const StoreClients&) = delete;
  ~StoreClients() {
    for (auto& [id, client] : clients_) g_object_unref(client);
  }

  // A new reference to the client of `calendar_id`. A calendar that another program removed
  // has its kept client let go.
  Result<ECalClient*, StoreFailure> ref(const std::string& calendar_id) {
    std::lock_guard lock(m_);
    GObjectRef<ESource> source{e_source_registry_ref_source(registry_, calendar_id.c_str())};
    auto it = clients_.find(calendar_id);
    if (!source.p) {
      if (it != clients_.end()) {
        g_object_unref(it->second);
        clients_.erase(it);
      }
      return Err(StoreFailure{"Kalender " + calendar_id + " nicht gefunden"});
    }
    if (it != clients_.end()) return E_CAL_CLIENT(g_object_ref(it->second));
    GError* error = nullptr;
    // A local calendar has nothing to connect to, and its connected state reaches the source
    // only through the main context, which a command's thread does not run: waiting for it
    // would always last the whole wait. Other calendars get 30 s to come online.
    const guint32 wait = backend_name(source.p) == "local" ? static_cast<guint32>(-1) : 30;
    EClient* client = e_cal_client_connect_sync(source.p, E_CAL_CLIENT_SOURCE_TYPE_EVENTS, wait, nullptr, &error);
    if (!client) return Err(StoreFailure{take_error(error, "connect")});
    clients_[calendar_id] = E_CAL_CLIENT(client);
    return E_CAL_CLIENT(g_object_ref(client));
  }

  // Lets go of `client`, the kept client of `calendar_id`, after a call on it failed: the
  // calendar factory may have ended (its backend is gone with it) and a client is not connected
  // again by itself, so the next use connects a new one. Sessions holding it keep theirs.
  void forget(const std::string& calendar_id, ECalClient* client) {
    std::lock_guard lock(m_);
    if (auto it = clients_.find(calendar_id); it != clients_.end() && it->second == client) {
      g_object_unref(it->second);
      clients_.erase(it);
    }
  }

  // Ends the store's client of `source`, if it has one, and waits, at most kCloseWaitMs each,
  // until the factory has opened its backend and then closed it. The factory writes the
  // source's connection status while it opens and closes a backend; a source removed meanwhile
  // has the factory and the registry write to a source that is gone (GLib criticals and warnings
  // of both services). The status is the source's, not the backend's: it reaches the registry
  // from the factory's threads, and a "disconnected" read before the backend's "connected" came
  // says nothing of the backend. With one client of the store per calendar, the backend's
  // "connected" and then its "disconnected" are the ones that count. A session still holding a
  // reference keeps the client open; another program may keep the backend open.
  void close(ESource* source) {
    ECalClient* client = nullptr;
    {
      std::lock_guard lock(m_);
      auto it = clients_.find(text_of(e_source_get_uid(source)));
      if (it == clients_.end()) return;
      client = it->second;
      clients_.erase(it);
    }
    wait_until_served(source, true);
    g_object_unref(client);
    wait_until_served(source, false);
  }

 private:
  static constexpr int kCloseWaitMs = 3000;

  static void wait_until_served(ESource* source, bool open) {
    for (int waited = 0; waited < kCloseWaitMs && served(source) != open; waited += 5) {
      settle_default_context();
      g_usleep(5'000);
    }
  }

  ESourceRegistry* registry_;  // the store's
  std::mutex m_;
  std::map<std::string, ECalClient*> clients_;  // owned references
};

class EdsSession : public CalendarSession {
 public:
  EdsSession(ESourceRegistry* registry, std::shared_ptr<StoreClients> store_clients)
      : registry_(registry), store_clients_(std::move(store_clients)) {}
  ~EdsSession() override {
    release(pending_);
    for (auto& [id, comp] : fetched_) g_object_unref(comp);
    reset();
  }

  void reset() override {
    for (auto& [id, client] : clients_) g_object_unref(client);
    clients_.clear();
  }

  std::vector<CalendarInfo> calendars() override {
    std::vector<CalendarInfo> out;
    for (ESource* s : listed(E_SOURCE_EXTENSION_CALENDAR)) {
      const std::string backend = backend_name(s);
      CalendarInfo c;
      c.id = text_of(e_source_get_uid(s));
      c.title = text_of(e_source_get_display_name(s));
      c.subscribed = backend == "webcal";
      c.allows_modifications = backend != "webcal" && backend != "contacts" && backend != "weather";
      c.source = parent_of(s, backend);
      out.push_back(std::move(c));
    }
    return out;
  }

  std::vector<SourceInfo> sources() override {
    std::vector<SourceInfo> out;
    std::set<std::string> seen;
    if (GObjectRef<ESource> local{e_source_registry_ref_source(registry_, kLocalParent)}; local.p) {
      out.push_back({kLocalParent, SourceKind::local, text_of(e_source_get_display_name(local.p))});
      seen.insert(kLocalParent);
    }
    for (const auto& c : calendars()) {
      if (c.source && seen.insert(c.source->id).second) out.push_back(*c.source);
    }
    return out;
  }

  Result<std::string, StoreFailure> save_calendar(const std::string& title,
                                                  const std::string& source_id) override {
    if (source_id != kLocalParent) return Err(StoreFailure{"nur lokale Kalender werden angelegt"});
    GError* error = nullptr;
    GObjectRef<ESource> scratch{e_source_new(nullptr, nullptr, &error)};
    if (!scratch.p) return Err(StoreFailure{take_error(error, "ESource")});
    e_source_set_parent(scratch.p, kLocalParent);
    e_source_set_display_name(scratch.p, title.c_str());
    auto* ext = E_SOURCE_BACKEND(e_source_get_extension(scratch.p, E_SOURCE_EXTENSION_CALENDAR));
    e_source_backend_set_backend_name(ext, "local");
    if (!e_source_registry_commit_source_sync(registry_, scratch.p, nullptr, &error)) {
      return Err(StoreFailure{take_error(error, "commit")});
    }
    return text_of(e_source_get_uid(scratch.p));
  }

  Status<StoreFailure> remove_calendar(const std::string& id) override {
    GObjectRef<ESource> source{e_source_registry_ref_source(registry_, id.c_str())};
    if (!source.p) return Err(StoreFailure{"Kalender " + id + " nicht gefunden"});
    // Removed only once the factory has closed the calendar's backend (StoreClients::close).
    if (auto it = clients_.find(id); it != clients_.end()) {
      g_object_unref(it->second);
      clients_.erase(it);
    }
    store_clients_->close(source.p);
    GError* error = nullptr;
    if (!e_source_remove_sync(source.p, nullptr, &error)) return Err(StoreFailure{take_error(error, "remove")});
    return {};
  }

  Result<std::vector<StoredEvent>, StoreFailure> events(const std::string& calendar_id,
                                                        std::int64_t from_ms,
                                                        std::int64_t to_ms) override {
    if (to_ms - from_ms > kWindowMs) return Err(StoreFailure{"Zeitraum länger als 1460 Tage"});
    VELMARI_ASSIGN_OR_RETURN(ECalClient * client, client_of(calendar_id));
    const std::string sexp = "(occur-in-time-range? (make-time \"" + query_time(from_ms) +
                             "\") (make-time \"" + query_time(to_ms) + "\"))";
    GSList* comps = nullptr;
    GError* error = nullptr;
    if (!e_cal_client_get_object_list_as_comps_sync(client, sexp.c_str(), &comps, nullptr, &error)) {
      return failed(calendar_id, client, error, "query");
    }
    std::vector<StoredEvent> out;
    for (GSList* c = comps; c; c = c->next) {
      StoredEvent e = read_component(E_CAL_COMPONENT(c->data));
      // The query covers occurrences touching the range; keep the half-open overlap.
      if (e.end_ms > from_ms && e.start_ms < to_ms) {
        calendar_of_[e.id] = calendar_id;
        // Kept as read, so that a commit that fails later can bring a removed event back.
        auto [at, fresh] = fetched_.try_emplace(e.id, nullptr);
        if (!fresh) g_object_unref(at->second);
        at->second = E_CAL_COMPONENT(g_object_ref(c->data));
        out.push_back(std::move(e));
      }
    }
    g_slist_free_full(comps, g_object_unref);
    return out;
  }

  Result<std::string, StoreFailure> save_event(const EventWrite& write) override {
    Op op;
    op.calendar_id = write.calendar_id;
    if (write.id.empty()) {
      op.create = true;
      gchar* uid = e_util_generate_uid();
      op.id = uid;
      g_free(uid);
      op.comp = new_component(op.id, write);
      std::string id = op.id;
      pending_.push_back(std::move(op));
      return id;
    } else {
      op.id = write.id;
      if (auto read = fetched_.find(op.id); read != fetched_.end()) {
        // As this session read it: no round trip to the factory per rewritten event.
        op.comp = e_cal_component_clone(read->second);
      } else {
        VELMARI_ASSIGN_OR_RETURN(ECalClient * client, client_of(write.calendar_id));
        ICalComponent* icomp = nullptr;
        GError* error = nullptr;
        if (!e_cal_client_get_object_sync(client, op.id.c_str(), nullptr, &icomp, nullptr, &error)) {
          return failed(write.calendar_id, client, error, "get");
        }
        op.comp = e_cal_component_new_from_icalcomponent(icomp);
        if (!op.comp) return Err(StoreFailure{"Termin nicht lesbar"});
      }
      op.before = e_cal_component_clone(op.comp);
    }
    write_component(op.comp, write);
    std::string id = op.id;
    pending_.push_back(std::move(op));
    return id;
  }

  Status<StoreFailure> remove_event(const std::string& id) override {
    auto it = calendar_of_.find(id);
    if (it == calendar_of_.end()) return Err(StoreFailure{"Termin " + id + " nicht gefunden"});
    Op op;
    op.remove = true;
    op.id = id;
    op.calendar_id = it->second;
    op.before = E_CAL_COMPONENT(g_object_ref(fetched_.at(id)));
    pending_.push_back(std::move(op));
    return {};
  }

  // Applies the pending changes in runs of one kind and one calendar, each run in calls of at
  // most kBatch changes: one round trip to the calendar factory per call instead of per event.
  // The factory applies each call on its own; a call that fails takes back the calls before it
  // (created events removed, rewritten ones written back as they were read, removed ones made
  // again), so that a failed commit leaves the calendars as they were.
  Status<StoreFailure> commit() override {
    std::vector<Op> ops = std::move(pending_);
    pending_.clear();
    auto result = commit_in_runs(
        ops, kBatch, same_run, [this](std::span<Op> run) { return apply(run); },
        [this](std::span<Op> run) { return undo(run); });
    release(ops);
    return result;
  }

 private:
  static constexpr std::size_t kBatch = 5000;

  struct Op {
    bool create = false;
    bool remove = false;
    std::string id;
    std::string calendar_id;
    ECalComponent* comp = nullptr;    // what a save writes
    ECalComponent* before = nullptr;  // a rewritten or removed event as it was read
  };

  static bool same_run(const Op& a, const Op& b) {
    return a.create == b.create && a.remove == b.remove && a.calendar_id == b.calendar_id;
  }

  static void release(std::vector<Op>& ops) {
    for (auto& op : ops) {
      if (op.comp) g_object_unref(op.comp);
      if (op.before) g_object_unref(op.before);
      op.comp = op.before = nullptr;
    }
  }

  enum class Call { create, modify, remove };

  // One call to the calendar factory for `run`'s events, which share their calendar: the
  // components `comp` (or `before`) to create or modify, or the ids to remove.
  Status<StoreFailure> call(std::span<Op> run, Call what, bool use_before) {
    VELMARI_ASSIGN_OR_RETURN(ECalClient * client, client_of(run.front().calendar_id));
    GError* error = nullptr;
    gboolean ok = FALSE;
    GSList* list = nullptr;
    if (what == Call::remove) {
      for (std::size_t k = run.size(); k-- > 0;) {
        list = g_slist_prepend(list, e_cal_component_id_new(run[k].id.c_str(), nullptr));
      }
      ok = e_cal_client_remove_objects_sync(client, list, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                            nullptr, &error);
      g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(e_cal_component_id_free));
    } else {
      for (std::size_t k = run.size(); k-- > 0;) {
        ECalComponent* comp = use_before ? run[k].before : run[k].comp;
        list = g_slist_prepend(list, e_cal_component_get_icalcomponent(comp));
      }
      if (what == Call::create) {
        GSList* uids = nullptr;
        ok = e_cal_client_create_objects_sync(client, list, E_CAL_OPERATION_FLAG_NONE, &uids, nullptr,
                                              &error);
        g_slist_free_full(uids, g_free);
      } else {
        ok = e_cal_client_modify_objects_sync(client, list, E_CAL_OBJ_MOD_ALL, E_CAL_OPERATION_FLAG_NONE,
                                              nullptr, &error);
      }
      g_slist_free(list);  // the components belong to their ops
    }
    if (!ok) return failed(run.front().calendar_id, client, error, "write");
    return {};
  }

  Status<StoreFailure> apply(std::span<Op> run) {
    const Op& first = run.front();
    return call(run, first.remove ? Call::remove : first.create ? Call::create : Call::modify, false);
  }

  // Takes back an applied run: what it created is removed, what it rewrote or removed is
  // written as it was read.
  Status<StoreFailure> undo(std::span<Op> run) {
    const Op& first = run.front();
    if (first.create) return call(run, Call::remove, false);
    return call(run, first.remove ? Call::create : Call::modify, true);
  }

  std::vector<ESource*> listed(const char* extension) {
    std::vector<ESource*> out;
    GList* list = e_source_registry_list_sources(registry_, extension);
    for (GList* l = list; l; l = l->next) {
      if (e_source_get_enabled(E_SOURCE(l->data))) {
        out.push_back(E_SOURCE(l->data));
        keep_.emplace_back(E_SOURCE(g_object_ref(l->data)));
      }
    }
    g_list_free_full(list, g_object_unref);
    std::sort(out.begin(), out.end(), [](ESource* a, ESource* b) {
      return std::string(text_of(e_source_get_uid(a))) < std::string(text_of(e_source_get_uid(b)));
    });
    return out;
  }

  std::optional<SourceInfo> parent_of(ESource* s, const std::string& backend) {
    const char* parent = e_source_get_parent(s);
    if (!parent) return std::nullopt;
    GObjectRef<ESource> p{e_source_registry_ref_source(registry_, parent)};
    if (!p.p) return std::nullopt;
    return SourceInfo{parent, kind_of_backend(backend), text_of(e_source_get_display_name(p.p))};
  }

  // The failure of a call on the client of `calendar_id`; the store lets that client go.
  Err<StoreFailure> failed(const std::string& calendar_id, ECalClient* client, GError* error, const char* what) {
    store_clients_->forget(calendar_id, client);
    return Err(StoreFailure{take_error(error, what)});
  }

  Result<ECalClient*, StoreFailure> client_of(const std::string& calendar_id) {
    if (auto it = clients_.find(calendar_id); it != clients_.end()) return it->second;
    VELMARI_ASSIGN_OR_RETURN(ECalClient * client, store_clients_->ref(calendar_id));
    clients_[calendar_id] = client;
    return client;
  }

  ESourceRegistry* registry_;  // the store's
  std::shared_ptr<StoreClients> store_clients_;
  std::map<std::string, ECalClient*> clients_;  // references borrowed from store_clients_
  std::map<std::string, std::string> calendar_of_;
  std::map<std::string, ECalComponent*> fetched_;  // events read, by id; owned references
  std::vector<Op> pending_;
  std::vector<GObjectRef<ESource>> keep_;
};

class EdsCalendarStore : public CalendarStore {
 public:
  ~EdsCalendarStore() override {
    clients_.reset();  // sessions still open keep theirs
    if (registry_) g_object_unref(registry_);
  }

  bool available() override { return registry() != nullptr; }
  Access access() override { return registry() ? Access::Full : Access::Denied; }
  AccessAnswer request_access() override {
    if (registry()) return {AccessAnswer::Kind::granted, {}};
    return {AccessAnswer::Kind::dropped, {}};
  }
  bool knows_zone(const std::string& name) override {
    return i_cal_timezone_get_builtin_timezone(name.c_str()) != nullptr;
  }
  std::string local_zone() override {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
      std::string z = tz[0] == ':' ? tz + 1 : tz;
      if (is_zone_name(z) && knows_zone(z)) return z;
    }
    char target[PATH_MAX];
    ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (n > 0) {
      std::string path(target, static_cast<std::size_t>(n));
      auto at = path.find("zoneinfo/");
      if (at != std::string::npos) {
        std::string z = path.substr(at + 9);
        if (is_zone_name(z) && knows_zone(z)) return z;
      }
    }
    std::ifstream f("/etc/timezone");
    std::string z;
    if (std::getline(f, z) && is_zone_name(z) && knows_zone(z)) return z;
    return "UTC";
  }
  Result<std::unique_ptr<CalendarSession>, StoreFailure> open() override {
    ESourceRegistry* r = registry();
    if (!r) return Err(StoreFailure{last_error_});
    return std::unique_ptr<CalendarSession>(std::make_unique<EdsSession>(r, clients_));
  }

 private:
  ESourceRegistry* registry() {
    std::lock_guard lock(m_);
    if (registry_) return registry_;
    GError* error = nullptr;
    registry_ = e_source_registry_new_sync(nullptr, &error);
    if (!registry_) {
      last_error_ = take_error(error, "keine Kalenderablage");
    } else {
      clients_ = std::make_shared<StoreClients>(registry_);
    }
    return registry_;
  }

  std::mutex m_;
  ESourceRegistry* registry_ = nullptr;
  std::shared_ptr<StoreClients> clients_;  // for registry_
  std::string last_error_;
};

}  // namespace

std::shared_ptr<CalendarStore> make_eds_calendar_store() { return std::make_shared<EdsCalendarStore>(); }

}  // namespace velmari::platform
