// Event name check, payload writing and the fan-out emitter.
#include "shell/events.h"

namespace velmari::shell {

// Compares explicit ASCII ranges, so the locale plays no part and one byte of a UTF-8 letter such
// as "ü" refuses the whole name.
bool is_valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  for (unsigned char c : event) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status<std::string> emit_event(EventEmitter& emitter, std::string_view event,
                               const contract::Json& payload) {
  if (!is_valid_event_name(event)) {
    return Err("ungültiger Ereignisname: " + std::string(event));
  }
  std::string text;
  // A payload that cannot be written throws from dump; catching it here turns it into a failure
  // text, and the emitter is not called.
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return Err("Ereignis " + std::string(event) + " nicht als JSON schreibbar: " + e.what());
  }
  return emitter.emit(event, std::move(text));
}

struct EventHub::Subscription {
  Listener listener;
};

std::shared_ptr<void> EventHub::subscribe(Listener listener) {
  // The hub keeps only a weak reference, so the returned handle is what keeps the listener alive.
  auto subscription = std::make_shared<Subscription>(Subscription{std::move(listener)});
  std::lock_guard lock(mutex_);
  subscriptions_.push_back(subscription);
  return subscription;
}

Status<std::string> EventHub::emit(std::string_view event, std::string payload_json) {
  std::vector<std::shared_ptr<Subscription>> live;
  {
    std::lock_guard lock(mutex_);
    // Dropped handles leave expired entries behind until the next emit clears them here.
    std::erase_if(subscriptions_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : subscriptions_) {
      if (auto s = weak.lock()) live.push_back(std::move(s));
    }
  }
  const std::string name(event);
  // Runs after the lock is released, so a listener may itself subscribe or emit without deadlock.
  // The strong references in `live` keep each listener alive through delivery, even if its handle
  // is dropped meanwhile.
  for (const auto& s : live) s->listener(name, payload_json);
  return {};
}

}  // namespace velmari::shell
