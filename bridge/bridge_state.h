// The local bridge's shared state: one value, created empty by the setup hook and shared by
// reference counting among the application state, the bridge thread and its relay threads.
//
// Invariants: each of the five fields sits behind a lock of its own, and no code holds two of
// these locks at once. The locks are of the poisoning kind: a holder that leaves its scope by an
// exception marks the lock, and later holders can see that (`Guard::poisoned`) and treat the
// value as their rules say. Safe for concurrent use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "contract/json.h"

namespace velmari::bridge {

// A value behind a mutex that becomes poisoned when a holder's scope is left by an exception.
template <class T>
class Poisonable {
 public:
  template <class... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  class Guard {
   public:
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // True when an earlier holder left by an exception; the value is as that holder left it.
    bool poisoned() const { return was_poisoned_; }
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner)
        : owner_(owner),
          lock_(owner->mutex_),
          was_poisoned_(owner->poisoned_),
          exceptions_at_lock_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    bool was_poisoned_;
    int exceptions_at_lock_;
  };

  Guard lock() { return Guard(this); }

 private:
  std::mutex mutex_;
  T value_;
  bool poisoned_ = false;  // guarded by mutex_
};

// The web user interface's answer to a relayed action.
struct Reply {
  std::uint16_t status = 0;
  contract::Json body;
};

// The reply channel of one relayed call: any number of senders, one receiver. A send never
// blocks; only the first reply is kept, later ones are dropped. Closing it says that no reply can
// come any more (the page the call was announced to has ended): the wait ends at once without
// one, and later sends are dropped. Safe for concurrent use.
class ReplyChannel {
 public:
  void send(Reply reply) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (reply_ || closed_) return;
      reply_ = std::move(reply);
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // Waits until a reply came, the channel was closed or `wait` passed on the monotonic clock;
  // none after the deadline or the closing.
  std::optional<Reply> receive_for(std::chrono::steady_clock::duration wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, wait, [this] { return reply_.has_value() || closed_; });
    return reply_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Reply> reply_;  // guarded by mutex_
  bool closed_ = false;         // guarded by mutex_
};

// A relayed assistant action waiting for the web user interface's answer.
struct PendingCall {
  std::shared_ptr<ReplyChannel> reply;  // the sending end of the call's reply channel
  std::optional<std::string> file;      // the action body's "filePath" exactly as sent, if any
  bool follow_links = false;            // the path named a symbolic link when it was checked
};

struct BridgeState {
  Poisonable<std::set<std::string>> busy;                  // drafts open in the web UI
  Poisonable<std::map<std::string, PendingCall>> pending;  // relayed calls by call id
  Poisonable<std::optional<contract::Json>> account;       // the account snapshot; none = not ready
  Poisonable<bool> running{false};                         // set once the bridge listens
  Poisonable<std::optional<std::string>> secret;           // the bearer secret
};

}  // namespace velmari::bridge
