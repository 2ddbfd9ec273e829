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
// one still running is reaped when it ends. The failure names the handler, its status and the
// last line it wrote to its standard error (as `plain_error_line` makes it), as a text and in its
// parts (`OpenFailure::Ended`): the handler's name as its desktop entry gives it for German and
// for English (`Name[de]`, else `Name`; `Name[en]`, else `Name`), whatever the process's locale;
// everything it writes still goes on to this process's standard error.
//
// The opener's own texts are in its language (`set_language`, German until told): the
// application tells it the page's language, so that a message the page builds around them is in
// one language. The desktop's own error texts (GIO's) are as the desktop writes them.
#pragma once

#include <atomic>
#include <chrono>
#include <string_view>

#include "platform/gtk/seam.h"

namespace velmari::platform {

enum class OpenerLanguage { German, English };

// German for a language tag or locale name that begins with "de" in any case, else English (the
// page's rule for its own language).
OpenerLanguage opener_language_of(std::string_view tag);

// The most a failure's text carries of a handler's line, in characters.
inline constexpr size_t kMaxErrorLineChars = 200;

// A line a program wrote, as plain text for a message: valid UTF-8 only, without control
// characters and terminal escape sequences, without a log head in brackets at its start
// ("[123:123:1217/101010.5:ERROR:zygote_host_impl_linux.cc(100)] "), trimmed, and cut to
// kMaxErrorLineChars characters (with "…" where it was cut). Empty when nothing is left.
std::string plain_error_line(std::string_view raw);

class DesktopOpener : public Opener {
 public:
  explicit DesktopOpener(std::chrono::milliseconds watch = std::chrono::seconds(2)) : watch_(watch) {}
  Result<Unit, OpenFailure> open_url(const std::string& url,
                                     const std::optional<std::string>& with) override;
  Result<Unit, std::string> reveal_item_in_dir(
      const std::vector<std::filesystem::path>& paths) override;

  // Safe from any thread; calls already under way keep the language they started with.
  void set_language(OpenerLanguage language) { language_.store(language); }
  OpenerLanguage language() const { return language_.load(); }

 private:
  std::chrono::milliseconds watch_;
  std::atomic<OpenerLanguage> language_{OpenerLanguage::German};
};

}  // namespace velmari::platform
