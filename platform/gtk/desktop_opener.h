// The opener on the Linux desktop: addresses open with the handler GIO has registered for their
// scheme; files are shown through the file manager's D-Bus interface
// (org.freedesktop.FileManager1.ShowItems on the session bus), and when no file manager answers,
// their folder is opened instead. Safe for concurrent use; calls may block while the desktop
// answers, so callers keep them off the main loop.
#pragma once

#include "platform/gtk/seam.h"

namespace velmari::platform {

class DesktopOpener : public Opener {
 public:
  Result<Unit, std::string> open_url(const std::string& url,
                                     const std::optional<std::string>& with) override;
  Result<Unit, std::string> reveal_item_in_dir(
      const std::vector<std::filesystem::path>& paths) override;
};

}  // namespace velmari::platform
