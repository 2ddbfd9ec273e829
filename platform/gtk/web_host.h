// The velmari window: one GTK window hosting a WebKit view that shows the embedded web user
// interface and carries the page's command calls and the shell's events.
//
// The page is served from the secure scheme "app://localhost" straight out of the embedded file
// table, every document with the content security policy; the view never leaves that origin
// (navigation elsewhere and new windows are refused). Calls arrive on the "ipc:" scheme, are
// admitted by invoke key and origin, checked against the grants when they name an add-on command,
// and answered asynchronously on the main loop. Closing the window ends the GTK main loop.
//
// When the view's content process ends (a crash, its memory limit), the page is gone with all it
// held: its event subscriptions are dropped, its calls still waiting for their answers are let
// go (WebKit has ended their requests; an answer that comes later is dropped), its file dialog is
// closed, start links it has read are not answered again, and `on_page_ended` lets the
// application let go of the rest. The application's document is then loaded again, within the
// limit of page_recovery.h, into the same view: its content manager gives the new document the
// command transport with the same invoke key and the event script, as it gave the first.
//
// Threads: construct, `show` and `run` on the main thread. `emit`, `unminimize` and `focus` are
// safe from any thread: they hand their work to the main loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "core/result.h"
#include "platform/gtk/page_recovery.h"
#include "platform/gtk/seam.h"

namespace velmari::platform {

struct WebHostOptions {
  // Deep links the process was started with: `plugin:deep-link|get_current` answers them.
  std::optional<std::vector<std::string>> start_urls;
  // Called once on the main loop after the page first reported a finished load (tests and
  // measurements wait for it; the application itself does not need it).
  std::function<void()> on_loaded;
  // Called on the main loop whenever the page's title changes.
  std::function<void(const std::string&)> on_title;
  // Where the web view keeps the page's storage and its cache; WebKit's defaults when empty.
  std::string website_data_dir;
  std::string website_cache_dir;
  // Called on the main loop when the page's content process ended, before the document is loaded
  // again, and once more when the next document starts (see shell::PageEndedHook).
  std::function<void()> on_page_ended;
  // How often the document is loaded again after its process ended (see page_recovery.h).
  ReloadLimit reload_limit;
  // The web view's language until the page sets one ("de-DE"; WebKit's own, from the process
  // locale, when none): what the page reads as the system's language.
  std::optional<std::string> language;
  // Called on the main loop with each language the page sets on its document, as the web view
  // takes it ("en-GB").
  std::function<void(const std::string&)> on_language;
};

class WebHost {
 public:
  // The origin the page is served from.
  static constexpr std::string_view kPageOrigin = "app://localhost";

  WebHost(const config::AppContext& context, CommandSink commands, Opener& opener,
          WebHostOptions options = {});
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Creates the window "main" and loads the page. Call once, after gtk_init.
  void show();
  // Runs the GTK main loop until the window is closed.
  void run();

  // Delivers an event to the page's listeners of that name. `payload_json` must be a JSON text.
  // Events with no listener are dropped, as are events emitted before the page listens.
  void emit(std::string event, std::string payload_json);
  void unminimize();
  // Brings the window to the front, with the activation token offered last when there is one.
  void focus();
  // A later launch's activation token, for the next `focus`. Any thread.
  void offer_activation(std::string token);
  // Ends the desktop's launch feedback for an offered token that no `focus` used. Any thread;
  // runs after the window requests made before it.
  void finish_activation();
  // Closes the window, which ends the main loop as the user's closing would.
  void close();
  // Asks for a window size in pixels, as a person dragging its edge would; the window's minimum
  // size still holds. Any thread.
  void resize(int width, int height);
  // Saves what the window shows as a PNG file; on the main loop, waits for the snapshot.
  Result<Unit, std::string> save_snapshot(const std::string& png_path);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes from the system's random source, as 64 lower-case hexadecimal digits.
std::string random_invoke_key();

}  // namespace velmari::platform
