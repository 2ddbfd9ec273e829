// Events from the native side to the page: a name and a JSON payload, delivered to every web view
// of the application (`drafts-changed`, `bridge-call`, `media-convert-progress`, `update-progress`,
// `deep-link://new-url`).
//
// `EventEmitter` is the host's seam; implementations are safe for concurrent use without external
// synchronisation, since events are raised from command tasks, the bridge thread and the blocking
// pool alike. `emit_event` is what subsystems call: it checks the name and writes the payload
// before the host sees either, so every host refuses the same events with the same texts.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.h"
#include "core/result.h"

namespace velmari::shell {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Delivers the event (name already checked, payload already a JSON text) to every web view.
  // Failure: a text saying which web view could not be reached; views reached before it keep the
  // event.
  virtual Status<std::string> emit(std::string_view event, std::string payload_json) = 0;
};

// An event name may hold only ASCII letters, digits, "-", "/", ":" and "_", and is not empty.
bool is_valid_event_name(std::string_view event);

// Checks the name, writes the payload as JSON and hands both to `emitter`. Failure: the text of the
// refused name ("ungültiger Ereignisname: {}"), of a payload that cannot be written as JSON, or the
// emitter's own failure; the callers decide whether a failure matters.
Status<std::string> emit_event(EventEmitter& emitter, std::string_view event,
                               const contract::Json& payload);

// A fan-out emitter: delivers every event to the subscribers present when it is emitted. The loopback
// test host serves its event stream from one of these.
class EventHub : public EventEmitter {
 public:
  using Listener = std::function<void(const std::string& event, const std::string& payload_json)>;
  // Keeps the subscription while the returned handle lives.
  std::shared_ptr<void> subscribe(Listener listener);
  Status<std::string> emit(std::string_view event, std::string payload_json) override;

 private:
  struct Subscription;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Subscription>> subscriptions_;
};

}  // namespace velmari::shell
