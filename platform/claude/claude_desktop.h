// The Claude desktop app on Linux: its folder is ${XDG_CONFIG_HOME:-~/.config}/Claude, and a
// bundle is handed to the installed desktop application named "Claude" (its desktop entry, found
// through GIO in the XDG data folders), launched with the bundle file.
//
// Safe for concurrent use: it keeps only the environment lookup.
#pragma once

#include <filesystem>
#include <optional>

#include "bridge/claude.h"
#include "platform/dirs/app_dirs.h"

namespace velmari::platform {

// ${XDG_CONFIG_HOME}/Claude when that is an absolute path, else <home>/.config/Claude; none
// without a home folder.
std::optional<std::filesystem::path> claude_support_folder(const EnvLookup& env);

class LinuxClaudeDesktop : public bridge::ClaudeDesktop {
 public:
  explicit LinuxClaudeDesktop(EnvLookup env = process_env()) : env_(std::move(env)) {}
  std::optional<std::filesystem::path> support_folder() const override;
  // "claude_missing" "Claude ist nicht installiert" when no desktop entry named Claude exists;
  // "claude_missing" with GIO's text when it cannot be launched.
  Status<CommandError> open_bundle(const std::filesystem::path& bundle) override;

 private:
  EnvLookup env_;
};

}  // namespace velmari::platform
