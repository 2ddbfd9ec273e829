// The application's managed state: `AppState`, which the setup hook registers once and which every
// profile-bound command receives, and the keychain secrets and the update state that start-up
// registers before the application is built.
//
// Invariants: both are registered once and live until the process ends; nothing replaces them.
// `store` and `bridge` are shared by reference counting between the commands and the bridge
// thread, which reach the open profile only through its lock.
#pragma once

#include <filesystem>
#include <memory>

#include "bridge/bridge_state.h"
#include "bridge/claude.h"
#include "shell/command_table.h"
#include "shell/managed_state.h"
#include "store/data_dir_lock.h"
#include "store/profile.h"
#include "store/secrets.h"
#include "update/update_state.h"

namespace velmari::shell {

struct AppState {
  std::filesystem::path data_dir;            // the app data folder, created by the setup hook
  std::shared_ptr<store::ProfileSlot> store;  // the open-profile slot, empty at start
  std::shared_ptr<bridge::BridgeState> bridge;  // the local bridge's shared state, empty at start
  std::shared_ptr<store::DataDirLock> data_dir_lock;  // held while the application state lives
};

// The Claude desktop app of this platform, which start-up registers (none: no Claude app can be
// found or handed a bundle).
struct ClaudeApp {
  std::shared_ptr<bridge::ClaudeDesktop> desktop;
};

template <>
inline constexpr bool is_managed_state<AppState> = true;
template <>
inline constexpr bool is_managed_state<ClaudeApp> = true;
template <>
inline constexpr bool is_managed_state<store::Secrets> = true;
template <>
inline constexpr bool is_managed_state<update::UpdateState> = true;

}  // namespace velmari::shell
