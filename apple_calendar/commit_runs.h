// A commit in runs for stores that take changes only in batches of one kind: the pending saves
// and removals are cut into runs (consecutive changes that `same_run` puts together, at most
// `max_run` of them), each run is applied by one call, and when a run fails, the runs applied
// before it are undone, last first. So the commit is all or nothing, as CalendarSession::commit
// promises, though the store itself applies each run on its own.
//
// Used by the session of a store on the one thread that uses the session.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "apple_calendar/calendar_store.h"
#include "core/result.h"

namespace velmari::apple_calendar {

// `apply(run)` applies one run or fails with nothing of it applied; `undo(run)` takes back a run
// that was applied. Success: every run applied. Failure: the failing run's text, with the text
// of any undo that failed too (the store may then hold part of the commit).
template <class Change, class SameRun, class Apply, class Undo>
Status<StoreFailure> commit_in_runs(std::vector<Change>& changes, std::size_t max_run,
                                    SameRun same_run, Apply apply, Undo undo) {
  std::vector<std::span<Change>> applied;
  for (std::size_t i = 0; i < changes.size();) {
    std::size_t j = i + 1;
    while (j < changes.size() && j - i < max_run && same_run(changes[i], changes[j])) ++j;
    const std::span<Change> run(changes.data() + i, j - i);
    Status<StoreFailure> done = apply(run);
    if (!done) {
      StoreFailure failure = std::move(done).error();
      for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
        if (auto undone = undo(*it); !undone) {
          failure.text += " (nicht zurückgenommen: " + undone.error().text + ")";
        }
      }
      return Err(std::move(failure));
    }
    applied.push_back(run);
    i = j;
  }
  return Unit{};
}

}  // namespace velmari::apple_calendar
