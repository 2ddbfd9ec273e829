// The desktop shell on GTK: the `shell::ShellBuilder` that start-up configures, and the running
// `shell::App` it builds around the velmari window.
//
// `run` applies the single-instance rule (a second launch hands its arguments over and `run`
// returns success at once), opens the display, runs the setup hook before any call can arrive,
// opens the window "main" from the generated context and runs the GTK main loop until the window
// is closed. When the page's content process ends, the page-ended hook runs before the window
// loads the document again (web_host.h). The add-ons live here: deep links (start links for
// get_current, later ones emitted as `deep-link://new-url`), the opener, and the updater, whose
// settings from the context are registered as managed state (`config::UpdaterConfig`) for the
// update commands.
//
// Threads: the builder and `run` on the main thread. The `App` handed to the setup hook, the
// command handler and the second-instance callback is safe for concurrent use, as its interface
// promises; window requests and events are handed to the main loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "shell/host.h"
#include "platform/gtk/web_host.h"

namespace velmari::platform {

// The generated application context as the core sees it.
class GeneratedContext : public shell::AppContext {
 public:
  explicit GeneratedContext(config::AppContext context);
  const shell::AppInfo& info() const override { return info_; }
  const config::AppContext& config() const { return context_; }

 private:
  config::AppContext context_;
  shell::AppInfo info_;
};

// What a build for tests may add around the window; the application adds nothing.
struct WindowHooks {
  // Takes a call before the command handler; answers whether it took it.
  std::function<bool(Call&, WebHost&)> intercept;
  // Called on the main loop whenever the page's title changes.
  std::function<void(WebHost&, const std::string& title)> on_title;
  // How often the document is loaded again after its process ended; none: the window's own limit.
  std::optional<ReloadLimit> reload_limit;
};

class GtkShellBuilder : public shell::ShellBuilder {
 public:
  GtkShellBuilder(int argc, char** argv, WindowHooks hooks = {});
  ~GtkShellBuilder() override;

  void add_single_instance(shell::SecondInstanceHandler on_second) override;
  void add_updater() override;
  void add_deep_link() override;
  void add_opener() override;
  shell::StateRegistry& state() override;
  void set_command_handler(shell::CommandHandler handler) override;
  void set_setup(shell::SetupHook setup) override;
  void set_page_ended(shell::PageEndedHook hook) override;
  Status<std::string> run(std::unique_ptr<shell::AppContext> context) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmari::platform
