// CalendarStore: the system's calendar store as the calendar mirror uses it — its access state,
// the sources and calendars it holds, and the events of one calendar in a span of time, changed
// with pending saves and removals that one commit applies.
//
// Every command opens its own `CalendarSession`, uses it on one thread and drops it before it
// answers; what a session saved or removed with `commit = false` is pending until `commit`, and a
// session dropped before that leaves the store as it was. A `CalendarStore` itself is safe for
// concurrent use without external synchronisation (several sessions may be open at once); a
// session is not. The Linux backend (platform/calendar) is Evolution Data Server;
// MemoryCalendarStore (apple_calendar/testing) is the test double.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/contract_types.h"
#include "core/result.h"

namespace velmari::apple_calendar {

using Access = contract::AppleCalendarStatusAccess;

// What kind of account a source is; only a local source, or a CalDAV one titled "iCloud", may
// hold the app calendar.
enum class SourceKind { local, exchange, caldav, mobileme, subscribed, birthdays, other };

struct SourceInfo {
  std::string id;
  SourceKind kind = SourceKind::other;
  std::string title;
};

struct CalendarInfo {
  std::string id;
  std::string title;
  bool allows_modifications = false;
  bool subscribed = false;
  std::optional<SourceInfo> source;
};

// One event as the store holds it. Instants are milliseconds since 1970-01-01T00:00:00Z (UTC),
// whatever zone the event is shown in; alarm offsets are seconds relative to the start
// (negative: before it).
struct StoredEvent {
  std::string id;  // stable for the life of the event
  std::string title;
  std::optional<std::string> notes;
  std::optional<std::string> url;
  std::optional<std::string> zone;  // the zone's name
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::vector<std::int64_t> alarm_offsets;
};

// What a session writes for one event: a new one in `calendar_id` when `id` is empty, else the
// existing event `id`. A title of none keeps the event's own title.
struct EventWrite {
  std::string id;
  std::string calendar_id;
  std::optional<std::string> title;
  std::string notes;
  std::string url;
  std::string zone;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::optional<std::int64_t> alarm_offset;  // none: no alarm
};

// The answer to an access request.
struct AccessAnswer {
  enum class Kind {
    granted,
    refused,  // `text` is the system's description, or empty when it gave none
    dropped,  // the request ended without any answer
  };
  Kind kind = Kind::dropped;
  std::string text;
};

// A failure of the store: its own description of what it refused.
struct StoreFailure {
  std::string text;
};

class CalendarSession {
 public:
  virtual ~CalendarSession() = default;

  // Forgets what the session has read, so that calendars an access request has just opened up are
  // seen.
  virtual void reset() = 0;
  // The event calendars, in the store's order.
  virtual std::vector<CalendarInfo> calendars() = 0;
  // The sources, in the store's order.
  virtual std::vector<SourceInfo> sources() = 0;
  // Creates an event calendar titled `title` in source `source_id` and commits it at once.
  // Success: the new calendar's id. Failure: the store's text; nothing was created.
  virtual Result<std::string, StoreFailure> save_calendar(const std::string& title,
                                                          const std::string& source_id) = 0;
  // Removes calendar `id` with all its events and commits at once.
  virtual Status<StoreFailure> remove_calendar(const std::string& id) = 0;
  // The events of calendar `calendar_id` that overlap [from_ms, to_ms), in the store's order. The
  // store answers spans of at most 1,460 days; a longer one is refused.
  virtual Result<std::vector<StoredEvent>, StoreFailure> events(const std::string& calendar_id,
                                                                std::int64_t from_ms,
                                                                std::int64_t to_ms) = 0;
  // Saves (creates or rewrites) one event, pending until `commit`. Success: the event's id.
  virtual Result<std::string, StoreFailure> save_event(const EventWrite& write) = 0;
  // Removes one event, pending until `commit`.
  virtual Status<StoreFailure> remove_event(const std::string& id) = 0;
  // Applies every pending save and removal of this session at once. Failure: nothing applied.
  virtual Status<StoreFailure> commit() = 0;
};

class CalendarStore {
 public:
  virtual ~CalendarStore() = default;

  // Whether a calendar store runs on this system at all.
  virtual bool available() = 0;
  // The application's access to events.
  virtual Access access() = 0;
  // Asks the user for full access to events; waits, without a time limit, for the answer.
  virtual AccessAnswer request_access() = 0;
  // Whether the store knows the time zone named `name` (a name already checked for its form).
  virtual bool knows_zone(const std::string& name) = 0;
  // The name of the system's current time zone.
  virtual std::string local_zone() = 0;
  // A new session. Failure: the store's text.
  virtual Result<std::unique_ptr<CalendarSession>, StoreFailure> open() = 0;
};

}  // namespace velmari::apple_calendar
