/*
 * Checks that a new BridgeState holds nothing and is not running, and that an exception thrown
 * under one of its locks poisons that lock alone.
 */
#include "bridge/bridge_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmari::bridge {
namespace {

TEST(BridgeState, StartsEmptyAndNotRunning) {
  BridgeState state;
  EXPECT_TRUE(state.busy.lock()->empty());
  EXPECT_TRUE(state.pending.lock()->empty());
  EXPECT_FALSE(state.account.lock()->has_value());
  EXPECT_FALSE(*state.running.lock());
  EXPECT_FALSE(state.secret.lock()->has_value());
}

TEST(Poisonable, AHolderLeftByAnExceptionPoisonsOnlyItsOwnLock) {
  BridgeState state;
  try {
    auto secret = state.secret.lock();
    *secret = "half-written";
    // Unwinding destroys the held guard, and that is what poisons the lock.
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  {
    auto secret = state.secret.lock();
    // The flag does not hide the value: the next holder still reads what was assigned before the
    // throw.
    EXPECT_TRUE(secret.poisoned());
    EXPECT_EQ(secret->value_or(""), "half-written");
  }
  EXPECT_FALSE(state.account.lock().poisoned());
  // A lock taken and released while an exception is already in flight is not poisoned by it.
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    auto busy = state.busy.lock();
    busy->insert("id");
  }
  EXPECT_FALSE(state.busy.lock().poisoned());
}

}  // namespace
}  // namespace velmari::bridge
