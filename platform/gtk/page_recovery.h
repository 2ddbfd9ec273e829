// What the window does when the web view's content process ends: the rule that decides whether
// the application's document is loaded again, and the line written to standard error each time.
// Without any GTK type.
//
// A process that crashed or went past its memory limit is replaced, and the document loaded again,
// so that the page starts afresh (its normal start restores the session). A page that keeps
// ending is not loaded again in a loop: after `reloads` loads within `span` the window stays as it
// is until an earlier load has left the span. A process ended on the application's own request
// (its shutdown) is never replaced. Not safe for concurrent use: the window's main thread owns it.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace velmari::platform {

// Why the content process ended (WebKit's WebKitWebProcessTerminationReason).
enum class PageEnd { Crashed, ExceededMemoryLimit, TerminatedByApi };

struct ReloadLimit {
  std::size_t reloads = 3;
  std::chrono::steady_clock::duration span = std::chrono::minutes(2);
};

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PageRecovery(ReloadLimit limit = {}) : limit_(limit) {}

  struct Decision {
    bool reload = false;
    std::string line;  // one line for standard error, without its line break
  };
  // The end of the process at `now`: whether to load the document again (counted when so), and
  // the line that says why and what happens.
  Decision on_end(PageEnd reason, Clock::time_point now);

 private:
  ReloadLimit limit_;
  std::deque<Clock::time_point> reloads_;  // the loads within the span, oldest first
};

}  // namespace velmari::platform
