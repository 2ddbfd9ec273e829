// The managed state that the update check and the update install share: the release that the
// last successful check found, and whether an install is running.
//
// Invariants: registered once by start-up, before the application is built, with no pending
// update and `installing` false. `pending_update` is read and written only under `mutex`.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace velmari::update {

// One offered release as the updater's manifest describes it.
struct UpdateRecord {
  std::string version;                      // as the manifest states it
  std::optional<std::string> published_at;  // RFC 3339 text, when the manifest gives one
  std::optional<std::string> notes;         // release notes, when the manifest gives them
  std::string url;                          // download address of this platform's archive
  std::string signature;                    // minisign signature of that archive
};

struct UpdateState {
  std::mutex mutex;
  std::optional<UpdateRecord> pending_update;  // guarded by `mutex`
  std::atomic<bool> installing{false};
};

}  // namespace velmari::update
