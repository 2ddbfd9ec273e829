/*
 * Keeps sources, calendars and events in memory and plays the part of the system's store. Calendar
 * changes take effect at once, while event changes gather in the session until commit applies them
 * to the store's list in runs of one kind. Refusal settings on the store make chosen operations
 * fail with a given text, and counters record commits, queries and the longest span asked for.
 */
#include "apple_calendar/testing/memory_calendar_store.h"

#include <algorithm>

#include "apple_calendar/calendar.h"
#include "apple_calendar/commit_runs.h"

namespace velmari::apple_calendar::testing {

namespace {

// Refers to the store without owning it, so the store must outlive the session. The pending
// changes belong to the session alone and are touched without the lock; the shared lists are used
// under the store's mutex.
class MemorySession : public CalendarSession {
 public:
  explicit MemorySession(MemoryCalendarStore& store) : store_(store) {}

  // Nothing read is cached here, so there is nothing to forget; pending changes stay.
  void reset() override {}

  std::vector<CalendarInfo> calendars() override {
    std::lock_guard lock(store_.m);
    std::vector<CalendarInfo> out;
    for (const auto& c : store_.calendar_list) out.push_back(c.info);
    return out;
  }

  std::vector<SourceInfo> sources() override {
    std::lock_guard lock(store_.m);
    return store_.source_list;
  }

  Result<std::string, StoreFailure> save_calendar(const std::string& title,
                                                  const std::string& source_id) override {
    if (store_.refuse_calendar_in_source.contains(source_id)) {
      return Err(StoreFailure{"Quelle " + source_id + " nimmt keinen Kalender an"});
    }
    // `add_calendar` takes the store's mutex itself, so it must be called before the lock below.
    std::string id = store_.add_calendar(title, source_id);
    std::lock_guard lock(store_.m);
    ++store_.commits;
    return id;
  }

  Status<StoreFailure> remove_calendar(const std::string& id) override {
    if (store_.refuse_calendar_removal) return Err(StoreFailure{*store_.refuse_calendar_removal});
    std::lock_guard lock(store_.m);
    auto& list = store_.calendar_list;
    // An unknown id removes nothing, yet the call succeeds and counts as a commit.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& c) { return c.info.id == id; }),
               list.end());
    ++store_.commits;
    return {};
  }

  Result<std::vector<StoredEvent>, StoreFailure> events(const std::string& calendar_id,
                                                        std::int64_t from_ms,
                                                        std::int64_t to_ms) override {
    std::lock_guard lock(store_.m);
    // Counted before the length check, so a refused query shows up in both figures too.
    ++store_.queries;
    store_.longest_query_ms = std::max(store_.longest_query_ms, to_ms - from_ms);
    if (to_ms - from_ms > kWindowMs) return Err(StoreFailure{"Zeitraum länger als 1460 Tage"});
    std::vector<StoredEvent> out;
    for (const auto& c : store_.calendar_list) {
      if (c.info.id != calendar_id) continue;
      for (const auto& e : c.events) {
        // Overlap with a half-open span: for 100 to 200, an event from 50 to 100 is left out, one
        // from 199 to 250 is included and one starting at 200 is not. An event across the border
        // of two adjoining spans is returned for both.
        if (e.end_ms > from_ms && e.start_ms < to_ms) out.push_back(e);
      }
    }
    return out;
  }

  Result<std::string, StoreFailure> save_event(const EventWrite& write) override {
    if (store_.refuse_event_save) return Err(StoreFailure{*store_.refuse_event_save});
    std::string id = write.id;
    // A new event gets its id now, before the commit, so that the caller can be told it.
    // `write.id` stays empty, which is how `kind` and `apply` recognise a creation.
    if (id.empty()) {
      std::lock_guard lock(store_.m);
      id = "event-" + std::to_string(store_.next_id++);
    }
    pending_.push_back(Change{write, id, false});
    return id;
  }

  Status<StoreFailure> remove_event(const std::string& id) override {
    if (store_.refuse_event_removal) return Err(StoreFailure{*store_.refuse_event_removal});
    // The id is not checked here; if no event has it at commit, the removal does nothing.
    pending_.push_back(Change{{}, id, true});
    return {};
  }

  // In runs of one kind, as a store that takes batches does, with the calendars as they were
  // before each run kept for its undo.
  Status<StoreFailure> commit() override {
    // This refusal comes before anything is applied or cleared, so the changes stay pending and a
    // later commit can still apply them.
    if (store_.refuse_commit) return Err(StoreFailure{*store_.refuse_commit});
    std::lock_guard lock(store_.m);
    std::vector<std::vector<MemoryCalendarStore::Calendar>> before;
    int runs = 0;
    // With the full count as the limit, only a change of kind starts a new run: create, create,
    // rewrite, remove makes runs of 2, 1 and 1.
    auto done = commit_in_runs(
        pending_, pending_.size(),
        [](const Change& a, const Change& b) { return kind(a) == kind(b); },
        [&](std::span<Change> run) -> Status<StoreFailure> {
          // Fails before the copy below is taken, so `before` holds exactly one copy for each
          // applied run.
          if (++runs == 2 && store_.refuse_second_run) {
            return Err(StoreFailure{*store_.refuse_second_run});
          }
          before.push_back(store_.calendar_list);
          for (const auto& change : run) apply(change);
          return {};
        },
        [&](std::span<Change>) -> Status<StoreFailure> {
          // Runs are undone last first, so the copy at the back is the one that belongs to the run
          // being undone.
          store_.calendar_list = std::move(before.back());
          before.pop_back();
          return {};
        });
    // Cleared after a failed run as well: the changes were undone and are not tried again by the
    // next commit.
    pending_.clear();
    if (!done) return done;
    ++store_.commits;
    return {};
  }

 private:
  // `id` is the event's final id in each case; `write` is left empty for a removal.
  struct Change {
    EventWrite write;
    std::string id;
    bool removal;
  };

  // 0 creation, 1 rewrite, 2 removal.
  static int kind(const Change& c) { return c.removal ? 2 : c.write.id.empty() ? 0 : 1; }

  // Expects the caller to hold the store's mutex. Rewrites and removals find the event by id in
  // whichever calendar holds it; `calendar_id` matters only for a creation.
  void apply(const Change& change) {
    for (auto& c : store_.calendar_list) {
      auto& events = c.events;
      auto it = std::find_if(events.begin(), events.end(), [&](const auto& e) { return e.id == change.id; });
      if (change.removal) {
        if (it != events.end()) events.erase(it);
        continue;
      }
      const EventWrite& w = change.write;
      if (it == events.end()) {
        // A rewrite whose event is gone is skipped rather than turned into a creation, and a new
        // event goes only into its own calendar.
        if (!w.id.empty() || c.info.id != w.calendar_id) continue;
        events.push_back(StoredEvent{change.id, {}, {}, {}, {}, 0, 0, {}});
        // Adding to the vector may move its elements, so the iterator is taken anew.
        it = events.end() - 1;
      }
      if (w.title) it->title = *w.title;
      it->notes = w.notes;
      it->url = w.url;
      it->zone = w.zone;
      it->start_ms = w.start_ms;
      it->end_ms = w.end_ms;
      // The written alarm replaces all earlier ones; none leaves the event without an alarm.
      it->alarm_offsets.clear();
      if (w.alarm_offset) it->alarm_offsets.push_back(*w.alarm_offset);
    }
  }

  MemoryCalendarStore& store_;
  std::vector<Change> pending_;
};

}  // namespace

std::string MemoryCalendarStore::add_source(SourceKind kind, std::string title) {
  std::lock_guard lock(m);
  std::string id = "source-" + std::to_string(next_id++);
  source_list.push_back(SourceInfo{id, kind, std::move(title)});
  return id;
}

std::string MemoryCalendarStore::add_calendar(std::string title, const std::string& source_id,
                                              bool allows, bool subscribed) {
  std::lock_guard lock(m);
  std::string id = "calendar-" + std::to_string(next_id++);
  std::optional<SourceInfo> source;
  // The calendar keeps a copy of its source. With an unknown source id it has none, and
  // `find_app_calendar` then passes it over.
  for (const auto& s : source_list) {
    if (s.id == source_id) source = s;
  }
  calendar_list.push_back(Calendar{CalendarInfo{id, std::move(title), allows, subscribed, source}, {}});
  return id;
}

// Takes no lock and points into the list itself, so the pointer is valid only until calendars are
// added or removed or a commit is undone.
MemoryCalendarStore::Calendar* MemoryCalendarStore::calendar(const std::string& id) {
  for (auto& c : calendar_list) {
    if (c.info.id == id) return &c;
  }
  return nullptr;
}

MemoryCalendarStore::Calendar* MemoryCalendarStore::calendar_titled(std::string_view title) {
  for (auto& c : calendar_list) {
    if (c.info.title == title) return &c;
  }
  return nullptr;
}

AccessAnswer MemoryCalendarStore::request_access() {
  ++access_requests;
  // Only a granted answer raises the access; after a refused or dropped one it stays as it was.
  if (answer.kind == AccessAnswer::Kind::granted) access_state = Access::Full;
  return answer;
}

Result<std::unique_ptr<CalendarSession>, StoreFailure> MemoryCalendarStore::open() {
  return std::unique_ptr<CalendarSession>(std::make_unique<MemorySession>(*this));
}

}  // namespace velmari::apple_calendar::testing
