// The window's own add-on commands ("plugin:<set>|<command>") after the grant check: event
// subscriptions, the application's version, the deep-link receiver's start addresses and the
// opener. Answers use the same four kinds as the application's commands; a bad argument is refused
// with the shell's "invalid args" text before anything runs.
//
// Threads: `EventListeners` and `run_addon_call` belong to the main thread; opener calls are
// returned as work to run elsewhere, because a file manager may take its time to answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk/ipc_protocol.h"
#include "platform/gtk/seam.h"

namespace velmari::platform {

// The page's event subscriptions. Each listener names an event and the page-side handler number;
// it gets an id of its own. A reload of the page forgets them all (`clear`).
class EventListeners {
 public:
  std::uint64_t add(std::string event, std::uint64_t handler);
  // False when no listener with that id listens to that event.
  bool remove(std::string_view event, std::uint64_t id);
  // (handler, id) of every listener of the event, in the order they were added.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> of(std::string_view event) const;
  void clear() { listeners_.clear(); }
  bool empty() const { return listeners_.empty(); }

 private:
  struct Listener {
    std::string event;
    std::uint64_t handler;
    std::uint64_t id;
  };
  std::vector<Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

struct AddonEnv {
  std::string version;                                  // the configuration's version text
  std::optional<std::vector<std::string>> start_urls;   // deep links the process started with
  bool start_urls_read = false;                         // get_current has answered them
  EventListeners* listeners = nullptr;
  Opener* opener = nullptr;
};

// The outcome of one add-on call: an answer now, or work (opener calls) whose result is the answer.
struct AddonOutcome {
  std::optional<Answer> now;
  std::function<Answer()> later;
};

// An event name holds only ASCII letters, digits, "-", "/", ":" and "_", and is not empty.
bool valid_event_name(std::string_view event);

// The "invalid args" text of a bad argument.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

AddonOutcome run_addon_call(std::string_view set, std::string_view command,
                            const nlohmann::json& args, AddonEnv& env);

}  // namespace velmari::platform

