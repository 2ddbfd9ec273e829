// The small pieces of the host interface that every host shares.
#include "shell/host.h"

#include <cctype>

#include "contract/json.h"

namespace velmari::shell {

Result<std::filesystem::path, std::string> DataFolders::download_dir() const {
  auto home = home_dir();
  if (!home) return Err(std::string("unknown path"));
  return *home / "Downloads";
}

Result<std::filesystem::path, std::string> resolve_download_dir(const DataFolders& folders) {
  return folders.download_dir();
}

std::string setup_failure_text(std::string_view hook_error) {
  return "Einrichtung beim Start fehlgeschlagen: " + std::string(hook_error);
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    for (const std::string& s : schemes) {
      // The length test comes first and keeps the index of the colon in range. It also demands
      // something after the colon: for a scheme "abc", "abc:" is skipped and "abc:x" goes on to
      // the comparison.
      if (a.size() <= s.size() + 1 || a[s.size()] != ':') continue;
      bool same = true;
      for (size_t i = 0; i < s.size(); ++i) {
        // std::tolower is undefined for negative values, so each char is cast to unsigned first.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(s[i]))) {
          same = false;
          break;
        }
      }
      if (same) {
        out.push_back(a);
        // One matching scheme is enough; going on would list the argument twice if the schemes
        // repeat.
        break;
      }
    }
  }
  return out;
}

void hand_over_second_launch(App& app, const std::vector<std::string>& schemes,
                             const SecondInstanceHandler& on_second, std::vector<std::string> args,
                             std::string cwd) {
  // Must come before `args` is moved into `on_second`.
  std::vector<std::string> links = deep_links_in(args, schemes);
  // A failed delivery is ignored, so the second-launch handler still runs.
  if (!links.empty()) (void)app.events().emit("deep-link://new-url", contract::Json(links).dump());
  if (on_second) on_second(app, std::move(args), std::move(cwd));
}

}  // namespace velmari::shell
