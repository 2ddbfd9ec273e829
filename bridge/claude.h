// The Claude desktop app as the bridge sees it: where it keeps its installed extensions, and the
// hand-over of an extension bundle to it; the status of this application's extension there
// (`claude_status`) and the one-click set-up that pairs it with the bridge (`claude_setup`).
//
// `ClaudeDesktop` is the platform's seam (the Linux backend is platform/claude/); implementations
// are safe for concurrent use without external synchronisation. The status only reads; the
// set-up writes the keychain item, the bridge's secret and the bundle file, in that order.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_state.h"
#include "contract/json.h"
#include "core/command_error.h"
#include "core/result.h"
#include "store/secrets.h"

namespace velmari::bridge {

class ClaudeDesktop {
 public:
  virtual ~ClaudeDesktop() = default;
  // The Claude app's own folder (holding "Claude Extensions" and "Claude Extensions Settings"),
  // whether it exists or not; none when it cannot be known (no home folder).
  virtual std::optional<std::filesystem::path> support_folder() const = 0;
  // Asks the installed Claude app to open the bundle file. Failure: the command error
  // (code "claude_missing") when no Claude app is installed or it could not be started.
  virtual Status<CommandError> open_bundle(const std::filesystem::path& bundle) = 0;
};

// Whether a folder name names a copy of this application's extension.
bool is_extension_folder_name(std::string_view name);

// The three numbers of a version "a.b.c" (each digits with an optional "+"); none otherwise.
std::optional<std::array<std::uint64_t, 3>> parse_version_triple(std::string_view version);

// The ClaudeStatus object {available, extension, extensionVersion, lastContactAt}.
Result<contract::Json, CommandError> claude_status(const std::optional<std::filesystem::path>& support,
                                                   const std::filesystem::path& data_dir);

// The secret of the installed copies of `version` when they all hold the same well-formed one.
std::optional<std::string> installed_secret(const std::optional<std::filesystem::path>& support,
                                            std::string_view version);

// The pretty-printed manifest of the bundle.
std::string bundle_manifest(std::string_view secret, std::string_view version);
// The bundle: "manifest.json" and "server/index.mjs", stored, with fixed dates.
Result<std::string, CommandError> build_bundle(std::string_view secret, std::string_view version,
                                               std::string_view script);

struct SetupPlaces {
  std::string version;                // the application's version text
  std::string_view script;            // the bundled tool server
  Result<std::filesystem::path, std::string> cache_dir = Err(std::string("unbekannt"));
};

// The set-up: checks that the bridge listens, settles the secret (reused or new), stores it in
// the keychain and the bridge, writes <cache>/velmari.mcpb (0600) and hands it to Claude.
Status<CommandError> claude_setup(BridgeState& state, store::Secrets& secrets, ClaudeDesktop& claude,
                                  const SetupPlaces& places);

}  // namespace velmari::bridge
