// The small pieces of the host interface that every host shares.
#include "shell/host.h"

namespace velmari::shell {

Result<std::filesystem::path, std::string> resolve_download_dir(const DataFolders& folders) {
  auto home = folders.home_dir();
  if (!home) return Err(std::string("unknown path"));
  return *home / "Downloads";
}

std::string setup_failure_text(std::string_view hook_error) {
  return "Einrichtung beim Start fehlgeschlagen: " + std::string(hook_error);
}

}  // namespace velmari::shell
