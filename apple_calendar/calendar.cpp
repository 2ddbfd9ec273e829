/*
 * Keeps one calendar in the system's store in step with a list of posts, and switches that
 * mirroring on and off. Sync reads first (zones, the app calendar, the events in range), then
 * matches events to posts by URL, and hands the resulting saves and removals to the session before
 * a single commit. The same URL test decides in sync and in disabling which events may be changed.
 * Enabling and disabling finish by building the status through a second session, so it shows the
 * store as their own changes left it.
 */
#include "apple_calendar/calendar.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "contract/conform.h"
#include "contract/json.h"

namespace velmari::apple_calendar {

namespace {

// Enabling gives this title to a new calendar and the lookup compares it exactly, so changing it
// would leave calendars created earlier unfound.
constexpr std::string_view kAppCalendarTitle = "velmari";

// 1900-01-01T00:00:00Z to 2200-01-01T00:00:00Z: the span disabling searches.
constexpr std::int64_t kDisableFromMs = -2'208'988'800'000;
// The span is 109,573 days long, so disabling reads it in 76 windows of at most 1,460 days.
constexpr std::int64_t kDisableToMs = 7'258'118'400'000;

std::int64_t millis(const contract::Timestamp& t) {
  // Whole seconds times 1000: a fraction of a second is dropped.
  return t.unix_seconds() * 1000;
}

// Halves move away from zero on both sides: 1.5 becomes 2 and -1.5 becomes -2.
std::int64_t round_half_away(double v) {
  return static_cast<std::int64_t>(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5));
}

// Turns the store's failure into a `CalendarError`, so that the commands can return it unchanged
// as their own error.
Result<std::unique_ptr<CalendarSession>, CalendarError> open_session(CalendarStore& store) {
  auto session = store.open();
  if (!session) return Err(CalendarError::failed(std::move(session).error().text));
  return std::move(session).value();
}

CalendarError from_store(StoreFailure f) { return CalendarError::failed(std::move(f.text)); }

}  // namespace

CommandError to_command_error(const CalendarError& error) {
  switch (error.kind) {
    case CalendarError::Kind::unsupported:
      return {"unsupported", "Desktop-Kalender (Evolution Data Server) gibt es auf diesem System nicht"};
    case CalendarError::Kind::not_enabled:
      return {"calendar_not_enabled", "kein Zugriff auf den Kalender \"velmari\""};
    case CalendarError::Kind::no_account:
      return {"calendar_no_account", "kein Konto für den Kalender \"velmari\""};
    // Leaves the switch for the one answer that carries the failure's own text; the other kinds
    // have fixed messages.
    case CalendarError::Kind::failed:
      break;
  }
  return {"calendar_failed", "Kalender: " + error.text};
}

bool is_app_calendar_source(const SourceInfo& source) {
  return source.kind == SourceKind::local ||
         (source.kind == SourceKind::caldav && source.title == "iCloud");
}

std::optional<CalendarInfo> find_app_calendar(CalendarSession& session) {
  for (auto& c : session.calendars()) {
    if (c.title == kAppCalendarTitle && c.allows_modifications && !c.subscribed && c.source &&
        is_app_calendar_source(*c.source)) {
      // Moving out of the loop is fine because `calendars()` returned a list of its own, which is
      // dropped here anyway.
      return std::move(c);
    }
  }
  return std::nullopt;
}

Result<contract::AppleCalendarStatus, CalendarError> build_calendar_status(CalendarStore& store) {
  contract::Json status = contract::Json::object();
  const bool available = store.available();
  // Without a running store the access is reported as denied and the store is not asked for it.
  Access access = available ? store.access() : Access::Denied;
  bool calendar = false;
  // A session is opened only with full access; otherwise `calendar` stays false. If opening fails,
  // the whole status fails rather than reporting that there is no calendar.
  if (available && access == Access::Full) {
    VELMARI_ASSIGN_OR_RETURN(auto session, open_session(store));
    calendar = find_app_calendar(*session).has_value();
  }
  status["access"] = std::string(contract::to_string(access));
  status["available"] = available;
  status["calendar"] = calendar;
  // There is no settings page for calendar access here: the store grants it to every program of
  // the user.
  status["settingsUrl"] = nullptr;
  auto read = contract::read<contract::AppleCalendarStatus>(status);
  if (!read) return Err(CalendarError::failed(std::move(read).error()));
  return std::move(read).value();
}

std::string write_calendar_status(const contract::AppleCalendarStatus& status) {
  // The keys happen to be in ascending byte order, which is what the canonical writer gives.
  return contract::write_canonical(contract::write(status));
}

// Can be repeated: with full access and an app calendar already there, it asks for nothing,
// creates nothing and only answers the status.
Result<contract::AppleCalendarStatus, CalendarError> enable_calendar(CalendarStore& store) {
  if (!store.available()) return Err(CalendarError{CalendarError::Kind::unsupported, {}});
  VELMARI_ASSIGN_OR_RETURN(auto session, open_session(store));
  if (store.access() != Access::Full) {
    const AccessAnswer answer = store.request_access();
    switch (answer.kind) {
      case AccessAnswer::Kind::granted:
        break;
      case AccessAnswer::Kind::refused:
        // A refusal without a description still gets a text, so the message reads "Kalender:
        // abgelehnt".
        return Err(CalendarError::failed(answer.text.empty() ? "abgelehnt" : answer.text));
      case AccessAnswer::Kind::dropped:
        return Err(CalendarError{CalendarError::Kind::not_enabled, {}});
    }
  }
  // The session was opened before access was asked for, so what it has read may predate the grant.
  // Without this the lookup below could miss an existing calendar and create a second one.
  session->reset();
  if (!find_app_calendar(*session)) {
    std::vector<SourceInfo> candidates;
    const auto sources = session->sources();
    // Two passes put the iCloud sources ahead of the local ones, whatever the store's order: local
    // A, iCloud B, local C is tried as B, A, C.
    for (const auto& s : sources) {
      if (s.kind == SourceKind::caldav && s.title == "iCloud") candidates.push_back(s);
    }
    for (const auto& s : sources) {
      if (s.kind == SourceKind::local) candidates.push_back(s);
    }
    if (candidates.empty()) return Err(CalendarError{CalendarError::Kind::no_account, {}});
    std::optional<std::string> last_failure;
    bool created = false;
    // A source that refuses the calendar does not end the attempt; the next one is tried. If all
    // refuse, the text of the last refusal is reported.
    for (const auto& s : candidates) {
      auto saved = session->save_calendar(std::string(kAppCalendarTitle), s.id);
      if (saved) {
        created = true;
        break;
      }
      last_failure = std::move(saved).error().text;
    }
    if (!created) return Err(CalendarError::failed(last_failure.value_or(std::string())));
  }
  // Drops this session before the status opens its own.
  session.reset();
  return build_calendar_status(store);
}

// Brings a stored event into the form sync compares with: missing notes become empty text, and
// alarm offsets in seconds become minutes before the start.
EventSnapshot read_event(const StoredEvent& event) {
  EventSnapshot s;
  s.id = event.id;
  s.title = event.title;
  s.notes = event.notes.value_or(std::string());
  for (std::int64_t offset : event.alarm_offsets) {
    // Dividing by -60 turns "before the start" positive: an offset of -900 gives 15, and one of
    // 600, after the start, gives -10.
    s.alarm_minutes.push_back(round_half_away(static_cast<double>(offset) / -60.0));
  }
  s.url = event.url;
  s.zone = event.zone;
  s.start_ms = event.start_ms;
  s.end_ms = event.end_ms;
  return s;
}

bool owned_by(const std::optional<std::string>& url, std::string_view prefix,
              std::string_view suffix) {
  if (!url) return false;
  const std::string_view u = *url;
  // The URL must be longer than prefix and suffix together, so at least one character lies between
  // them and the two cannot overlap. With "a/" and "/b", "a/1/b" passes and "a//b" does not.
  // Testing the length first also keeps the subtraction below from wrapping around.
  return u.size() > prefix.size() + suffix.size() && u.substr(0, prefix.size()) == prefix &&
         u.substr(u.size() - suffix.size()) == suffix;
}

Result<std::vector<StoredEvent>, StoreFailure> fetch_calendar_events(CalendarSession& session,
                                                                     const std::string& calendar_id,
                                                                     std::int64_t from_ms,
                                                                     std::int64_t to_ms) {
  std::vector<StoredEvent> out;
  if (from_ms >= to_ms) return out;
  std::unordered_set<std::string> seen;
  // A span of 3,000 days is read as days 0 to 1,460, 1,460 to 2,920 and 2,920 to 3,000. If one
  // window fails, the call fails and the events gathered so far are dropped.
  for (std::int64_t begin = from_ms;; begin += kWindowMs) {
    const std::int64_t end = std::min(begin + kWindowMs, to_ms);
    auto events = session.events(calendar_id, begin, end);
    if (!events) return Err(std::move(events).error());
    for (auto& e : *events) {
      // An event that crosses a window border is returned by both windows; the first copy is kept.
      if (seen.insert(e.id).second) out.push_back(std::move(e));
    }
    // Ends the loop before an empty window would be asked for: a span of exactly 2,920 days takes
    // two queries, not three.
    if (begin + kWindowMs >= to_ms) break;
  }
  return out;
}

Result<contract::AppleCalendarSyncResult, CalendarError> sync_calendar(
    CalendarStore& store, const contract::CalendarEntries& entries) {
  if (!store.available()) return Err(CalendarError{CalendarError::Kind::unsupported, {}});
  // Unlike enabling, sync does not ask the user for access; it stops here.
  if (store.access() != Access::Full) return Err(CalendarError{CalendarError::Kind::not_enabled, {}});

  struct Desired {
    std::optional<std::int64_t> reminder;
    std::string key;
    std::string title;
    std::string notes;
    std::string zone;
    std::int64_t start_ms;
    std::int64_t end_ms;
    bool title_from_text;
  };
  const std::string local = store.local_zone();
  // Whether the store knows a zone, asked once per name: the entries share a few zones.
  std::unordered_map<std::string, bool> known;
  // `try_emplace` looks up and reserves the slot in one step, so the store is asked only when the
  // name is new. A name of the wrong form is remembered as unknown without reaching the store.
  auto knows = [&](const std::string& zone) {
    auto [at, fresh] = known.try_emplace(zone, false);
    if (fresh) at->second = is_zone_name(zone) && store.knows_zone(zone);
    return at->second;
  };
  std::vector<Desired> desired;
  desired.reserve(entries.entries.size());
  for (const auto& item : entries.entries) {
    // A post whose URL does not carry the owner's prefix and suffix could never be found again
    // on the next run and would be created anew every time: it is passed over.
    if (!owned_by(item.postUrl, entries.postUrlPrefix, entries.postUrlSuffix)) continue;
    const auto& e = item.entry;
    Desired d;
    if (e.reminderMinutes) d.reminder = static_cast<std::int64_t>(*e.reminderMinutes);
    d.key = item.postUrl;
    d.title = e.title;
    d.notes = e.notes;
    // Falling back to the local zone changes only the zone the event is shown in; the start and
    // end are UTC instants and stay the same.
    d.zone = knows(e.timeZone) ? e.timeZone : local;
    d.start_ms = millis(e.start);
    d.end_ms = millis(e.end);
    d.title_from_text = e.titleFromText;
    desired.push_back(std::move(d));
  }

  VELMARI_ASSIGN_OR_RETURN(auto session, open_session(store));
  auto calendar = find_app_calendar(*session);
  if (!calendar) return Err(CalendarError{CalendarError::Kind::not_enabled, {}});

  const std::int64_t since = millis(entries.since);
  // The range must cover each wanted entry: an existing event left unfetched would look missing
  // and be created again. It starts as 1,460 days from `since`, is stretched by the entries, and
  // the extra day at each end keeps entries that touch a bound inside the half-open span.
  std::int64_t from = since;
  std::int64_t to = since + kWindowMs;
  for (const auto& d : desired) {
    from = std::min(from, d.start_ms);
    to = std::max(to, d.end_ms);
  }
  from -= kDayMs;
  to += kDayMs;

  auto fetched = fetch_calendar_events(*session, calendar->id, from, to);
  if (!fetched) return Err(from_store(std::move(fetched).error()));

  std::vector<EventSnapshot> snapshots;
  snapshots.reserve(fetched->size());
  for (const auto& e : *fetched) snapshots.push_back(read_event(e));

  // This map and `removals` hold positions in `snapshots`, which must therefore not be reordered
  // or shortened from here on.
  std::unordered_map<std::string, std::size_t> indexed;  // URL -> snapshot
  std::vector<std::size_t> removals;
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    const auto& s = snapshots[i];
    if (!owned_by(s.url, entries.postUrlPrefix, entries.postUrlSuffix)) continue;
    // The first event with a URL stands for it and later ones are removed, even those before
    // `since`. With one URL at positions 0, 4 and 7, position 0 is indexed and 4 and 7 go.
    if (!indexed.emplace(*s.url, i).second) removals.push_back(i);  // a duplicate
  }

  std::unordered_set<std::string> keys;
  std::vector<EventWrite> writes;
  for (const auto& d : desired) {
    keys.insert(d.key);
    auto found = indexed.find(d.key);
    if (found != indexed.end()) {
      const auto& s = snapshots[found->second];
      // With a reminder the event must have exactly that one alarm, without one it must have none;
      // an added or altered alarm leads to a rewrite.
      const bool alarms_match = d.reminder ? (s.alarm_minutes.size() == 1 && s.alarm_minutes[0] == *d.reminder)
                                           : s.alarm_minutes.empty();
      // The title counts only when it comes from the text, so a title changed in the calendar is
      // otherwise left alone. An event without a zone always counts as changed.
      const bool unchanged = (!d.title_from_text || s.title == d.title) && s.notes == d.notes &&
                             s.start_ms == d.start_ms && s.end_ms == d.end_ms && s.zone &&
                             *s.zone == d.zone && alarms_match;
      if (unchanged) continue;
    }
    EventWrite w;
    if (found != indexed.end()) {
      w.id = snapshots[found->second].id;
      // Otherwise the title stays none, which keeps the event's own title during the rewrite.
      if (d.title_from_text) w.title = d.title;
    } else {
      w.title = d.title;
    }
    w.calendar_id = calendar->id;
    w.notes = d.notes;
    w.url = d.key;
    w.zone = d.zone;
    w.start_ms = d.start_ms;
    w.end_ms = d.end_ms;
    // A reminder of 15 minutes is stored as -900 seconds, which `read_event` turns back into 15,
    // so the next run sees no change.
    if (d.reminder) w.alarm_offset = -60 * *d.reminder;
    writes.push_back(std::move(w));
  }
  for (const auto& [url, i] : indexed) {
    // Events no longer wanted are removed only from `since` on; earlier ones stay as a record of
    // the past.
    if (!keys.contains(url) && snapshots[i].start_ms >= since) removals.push_back(i);
  }
  // The map has no fixed order; sorting makes the removals follow fetch order on each run.
  std::sort(removals.begin(), removals.end());

  std::uint64_t written = 0;
  for (const auto& w : writes) {
    auto saved = session->save_event(w);
    // Returning early drops the session with its changes still pending, so a failed save or
    // removal leaves the store as it was.
    if (!saved) return Err(from_store(std::move(saved).error()));
    ++written;
  }
  std::uint64_t removed = 0;
  for (std::size_t i : removals) {
    auto gone = session->remove_event(snapshots[i].id);
    if (!gone) return Err(from_store(std::move(gone).error()));
    ++removed;
  }
  if (written + removed > 0) {
    auto committed = session->commit();
    if (!committed) return Err(from_store(std::move(committed).error()));
  }
  contract::AppleCalendarSyncResult result;
  result.written = written;
  result.removed = removed;
  return result;
}

Result<contract::AppleCalendarStatus, CalendarError> disable_calendar(
    CalendarStore& store, const contract::CalendarOwner& owner) {
  if (!store.available()) return Err(CalendarError{CalendarError::Kind::unsupported, {}});
  // Without full access, or without an app calendar, nothing is removed and the status is still
  // answered.
  if (store.access() == Access::Full) {
    VELMARI_ASSIGN_OR_RETURN(auto session, open_session(store));
    if (auto calendar = find_app_calendar(*session)) {
      auto fetched = fetch_calendar_events(*session, calendar->id, kDisableFromMs, kDisableToMs);
      if (!fetched) return Err(from_store(std::move(fetched).error()));
      std::vector<std::string> selected;
      for (const auto& e : *fetched) {
        if (owned_by(e.url, owner.postUrlPrefix, owner.postUrlSuffix)) selected.push_back(e.id);
      }
      // Equal counts mean that no foreign event was found, which includes an empty calendar (0 of
      // 0). With 3 of 5 events selected, only those 3 are removed and the calendar stays.
      if (selected.size() == fetched->size()) {
        auto gone = session->remove_calendar(calendar->id);
        if (!gone) return Err(from_store(std::move(gone).error()));
      } else if (!selected.empty()) {
        for (const auto& id : selected) {
          auto gone = session->remove_event(id);
          if (!gone) return Err(from_store(std::move(gone).error()));
        }
        auto committed = session->commit();
        if (!committed) return Err(from_store(std::move(committed).error()));
      }
    }
  }
  return build_calendar_status(store);
}

}  // namespace velmari::apple_calendar
