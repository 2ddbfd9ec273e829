// The calendar mirror: the account's scheduled posts as events of the application's own calendar
// (titled "velmari") in the system's calendar store.
//
// Four commands share this module: the status, enabling (access and the app calendar), the sync
// of one owner's events with the entries the service computed, and disabling. Each runs all of its
// store work in one session on one thread and keeps nothing between calls; the app calendar has
// no stored id and is looked up anew every time. Events belong to an owner by their URL (a
// prefix and a suffix); events of other owners and the user's own events are never touched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apple_calendar/calendar_store.h"
#include "contract/contract_types.h"
#include "core/command_error.h"
#include "core/result.h"

namespace velmari::apple_calendar {

// The managed state of the calendar commands: the system's calendar store, or none on a build
// without one (every command then answers that there is no calendar store).
struct CalendarAccess {
  std::shared_ptr<CalendarStore> store;
};

struct CalendarError {
  enum class Kind { unsupported, not_enabled, no_account, failed };
  Kind kind;
  std::string text;  // for `failed`: the failure's own text

  static CalendarError failed(std::string text) { return {Kind::failed, std::move(text)}; }
};

// {code, message}: "unsupported" / "calendar_not_enabled" / "calendar_no_account" /
// "calendar_failed" with their German messages.
CommandError to_command_error(const CalendarError& error);

// The app calendar: the first calendar titled exactly "velmari" that allows changes, is not
// subscribed and lives in a local source or a CalDAV source titled "iCloud". None when there is none.
std::optional<CalendarInfo> find_app_calendar(CalendarSession& session);
bool is_app_calendar_source(const SourceInfo& source);

// The status document (access, available, calendar, settingsUrl), read back through its contract
// type.
Result<contract::AppleCalendarStatus, CalendarError> build_calendar_status(CalendarStore& store);
// Compact JSON, keys in the order access, available, calendar, settingsUrl.
std::string write_calendar_status(const contract::AppleCalendarStatus& status);

// Asks for access when it is not full, creates the app calendar when there is none, and answers
// the fresh status.
Result<contract::AppleCalendarStatus, CalendarError> enable_calendar(CalendarStore& store);

// Makes the owner's events match `entries` and answers how many it wrote and removed. All
// changes go to the store in one commit, and only when something changed.
Result<contract::AppleCalendarSyncResult, CalendarError> sync_calendar(
    CalendarStore& store, const contract::CalendarEntries& entries);

// Removes the owner's events (the whole app calendar when nothing else is in it) and answers the
// fresh status.
Result<contract::AppleCalendarStatus, CalendarError> disable_calendar(
    CalendarStore& store, const contract::CalendarOwner& owner);

// Helpers shared by sync and disable, exposed for tests.
struct EventSnapshot {
  std::string id;
  std::string title;
  std::string notes;  // none reads as empty
  std::vector<std::int64_t> alarm_minutes;
  std::optional<std::string> url;
  std::optional<std::string> zone;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};
EventSnapshot read_event(const StoredEvent& event);
bool owned_by(const std::optional<std::string>& url, std::string_view prefix,
              std::string_view suffix);
// The events of `calendar_id` in [from_ms, to_ms), fetched in windows of at most 1,460 days,
// each event once, in fetch order.
Result<std::vector<StoredEvent>, StoreFailure> fetch_calendar_events(CalendarSession& session,
                                                                     const std::string& calendar_id,
                                                                     std::int64_t from_ms,
                                                                     std::int64_t to_ms);
// Whether `name` has the form of a time-zone name ("Europe/Berlin", "UTC", "America/Argentina/
// Buenos_Aires", "Etc/GMT+5"); only such a name is looked up in the store.
// Inline, so that the calendar store's module has it without the mirror's code.
inline bool is_zone_name(std::string_view name) {
  // Area/Location names of the time-zone database: letters, digits and "_+-" in parts joined by
  // "/", each part starting with a letter (or a sign and a digit, as in Etc/GMT+5's "GMT+5").
  if (name.empty() || name.size() > 64) return false;
  bool part_start = true;
  for (char c : name) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (c == '/') {
      if (part_start) return false;
      part_start = true;
      continue;
    }
    if (part_start && !letter) return false;
    if (!letter && !digit && c != '_' && c != '+' && c != '-') return false;
    part_start = false;
  }
  return !part_start;
}

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kWindowMs = 1460 * kDayMs;

}  // namespace velmari::apple_calendar
