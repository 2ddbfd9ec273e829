// MemoryCalendarStore: a scripted calendar store in memory for the tests of the calendar mirror.
//
// The test sets the access state, the answer to an access request (which may turn the access to
// full), the sources and calendars in their order, and refusals of saves, removals and commits.
// Sessions keep their saves and removals pending until `commit`, which applies them in runs of
// one kind (creations, rewrites, removals) as the desktop's store does, and can refuse the
// second run; a query over more than 1,460 days is refused, so that a window mistake shows. It
// counts commits and queries. Safe for use from one test thread and the sessions it opens.
#pragma once

#include <map>
#include <mutex>
#include <set>

#include "apple_calendar/calendar_store.h"

namespace velmari::apple_calendar::testing {

class MemoryCalendarStore : public CalendarStore {
 public:
  struct Calendar {
    CalendarInfo info;
    std::vector<StoredEvent> events;  // in the store's order
  };

  // Scripted state; change it between calls.
  bool is_available = true;
  Access access_state = Access::Full;
  AccessAnswer answer{AccessAnswer::Kind::granted, {}};
  std::vector<SourceInfo> source_list;
  std::vector<Calendar> calendar_list;
  std::set<std::string> zones = {"Europe/Berlin", "Asia/Tokyo", "UTC", "America/New_York"};
  std::string local = "Europe/Berlin";
  std::set<std::string> refuse_calendar_in_source;  // source ids whose calendar saves fail
  std::optional<std::string> refuse_event_save;     // text of a refused event save
  std::optional<std::string> refuse_event_removal;
  std::optional<std::string> refuse_commit;
  std::optional<std::string> refuse_second_run;    // of a commit, after the first was applied
  std::optional<std::string> refuse_calendar_removal;

  // Counters.
  int commits = 0;
  int access_requests = 0;
  int queries = 0;
  std::int64_t longest_query_ms = 0;

  // Adds a source or a calendar; answers its id.
  std::string add_source(SourceKind kind, std::string title);
  std::string add_calendar(std::string title, const std::string& source_id, bool allows = true,
                           bool subscribed = false);
  Calendar* calendar(const std::string& id);
  Calendar* calendar_titled(std::string_view title);

  bool available() override { return is_available; }
  Access access() override { return access_state; }
  AccessAnswer request_access() override;
  bool knows_zone(const std::string& name) override { return zones.contains(name); }
  std::string local_zone() override { return local; }
  Result<std::unique_ptr<CalendarSession>, StoreFailure> open() override;

  std::mutex m;
  int next_id = 1;
};

}  // namespace velmari::apple_calendar::testing
