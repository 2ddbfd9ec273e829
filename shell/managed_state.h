// Managed state: values registered once with the application and handed to every command that
// declares a parameter of their type (the application state, the update state).
//
// Invariants: each type is registered at most once and, once registered, lives as long as the
// registry and never moves, so a reference handed to a command stays valid for the whole task.
// A second registration of the same type is refused and keeps the first value. Safe for
// concurrent use without external synchronisation.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>

namespace velmari::shell {

// A command parameter that receives the managed state of type T. Commands may also declare
// `const T&` directly for types marked with `is_managed_state`.
template <class T>
struct State {
  T& value;
  T* operator->() const { return &value; }
  T& operator*() const { return value; }
};

// Marks a type that commands receive as managed state when they declare `const T&` or `T&`.
template <class T>
inline constexpr bool is_managed_state = false;

class StateRegistry {
 public:
  // Registers the state of type T, built in place from `args` (types holding a mutex cannot
  // move). Answers false, building nothing, when a state of that type is already registered.
  template <class T, class... Args>
  bool manage(Args&&... args) {
    std::lock_guard lock(mutex_);
    const std::type_index key(typeid(T));
    if (states_.count(key) != 0) return false;
    states_.emplace(key, std::make_shared<Holder<T>>(std::forward<Args>(args)...));
    return true;
  }

  // The registered state of type T, or nullptr when none was registered.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return &static_cast<Holder<T>*>(it->second.get())->value;
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
  };
  template <class T>
  struct Holder : HolderBase {
    template <class... Args>
    explicit Holder(Args&&... args) : value(std::forward<Args>(args)...) {}
    T value;
  };

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<HolderBase>> states_;
};

}  // namespace velmari::shell
