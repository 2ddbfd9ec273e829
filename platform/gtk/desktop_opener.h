// The opener on the Linux desktop: addresses open with the handler GIO has registered for their
// scheme; files are shown through the file manager's D-Bus interface
// (org.freedesktop.FileManager1.ShowItems on the session bus), and when no file manager answers,
// their folder is opened instead. Safe for concurrent use; calls may block while the desktop
// answers, so callers keep them off the main loop.
//
// A handler started for an address is watched for a moment (`watch`, 2 s unless given): when it
// ends with a failure in that time (a browser that refuses to start, say as root without its
// sandbox), the open fails with that, instead of counting as opened. A handler still running then,
// or one that ended successfully (it handed the address to a running instance), counts as opened;
// one still running is reaped when it ends.
#pragma once

#include <chrono>

#include "platform/gtk/seam.h"

namespace velmari::platform {

class DesktopOpener : public Opener {
 public:
  explicit DesktopOpener(std::chrono::milliseconds watch = std::chrono::seconds(2)) : watch_(watch) {}
  Result<Unit, std::string> open_url(const std::string& url,
                                     const std::optional<std::string>& with) override;
  Result<Unit, std::string> reveal_item_in_dir(
      const std::vector<std::filesystem::path>& paths) override;

 private:
  std::chrono::milliseconds watch_;
};

}  // namespace velmari::platform
