// The desktop web-view application shell as the core sees it: the builder that start-up configures,
// the running application that the setup hook, the commands and the bridge thread are handed, and
// the add-ons' services (data folders, opener, windows).
//
// The core includes no GUI header: the GTK window implements these interfaces on the real desktop,
// the loopback test host and the tests implement them without one. What each method promises on
// success and on failure is part of the interface; every host keeps those promises.
//
// Threads: `ShellBuilder` is used by start-up on the main thread only. `App` and the services it
// hands out are safe for concurrent use without external synchronisation (commands run on worker
// threads, the bridge on its own); window requests are handed to the event loop and carried out on
// the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/events.h"
#include "shell/invoke.h"
#include "shell/managed_state.h"

namespace velmari::shell {

// The compiled-in facts of the application that the core reads.
struct AppInfo {
  std::string product_name;  // "velmari"
  std::string version;       // the package version, for example "0.2.14"
  std::string identifier;    // the application identifier, for example "app.velmari.desktop"
};

// The generated application context: the configuration, the embedded assets, icons and grants.
// Only its host knows its full shape; the core reads `info()` and hands it back to the builder.
class AppContext {
 public:
  virtual ~AppContext() = default;
  virtual const AppInfo& info() const = 0;
};

// Where the application keeps its files.
class DataFolders {
 public:
  virtual ~DataFolders() = default;
  // The per-application data folder (on Linux $XDG_DATA_HOME/<identifier>, by default
  // ~/.local/share/<identifier>). It need not exist yet. Failure: a text saying why it is unknown.
  virtual Result<std::filesystem::path, std::string> app_data_dir() const = 0;
  // The per-application cache folder (on Linux $XDG_CACHE_HOME/<identifier>). Failure: a text
  // saying why it is unknown.
  virtual Result<std::filesystem::path, std::string> app_cache_dir() const = 0;
  // The user's home folder; none when it cannot be determined.
  virtual std::optional<std::filesystem::path> home_dir() const = 0;
  // The user's Downloads folder; it need not exist. By default the home folder joined with
  // "Downloads" (the Linux desktop follows the XDG user folders). Failure: "unknown path" when
  // the home folder cannot be determined.
  virtual Result<std::filesystem::path, std::string> download_dir() const;
};

// The Downloads folder of `folders` (see DataFolders::download_dir).
Result<std::filesystem::path, std::string> resolve_download_dir(const DataFolders& folders);

// Why an address did not open: the text that says so (the desktop's own error, or the opener's
// text in its language) and, when the application started for it ended at once with a failure,
// the parts of that, so that a caller can say it in another language.
struct OpenFailure {
  struct Ended {
    std::map<std::string, std::string> names;  // the application's name by language ("de", "en")
    int status = 0;                            // its exit status, or the number of its signal
    bool signal = false;                       // ended by a signal
    std::string line;                          // the last line it wrote, as plain text; may be empty
    friend bool operator==(const Ended&, const Ended&) = default;
  };
  explicit OpenFailure(std::string text, std::optional<Ended> ended = std::nullopt)
      : text(std::move(text)), ended(std::move(ended)) {}
  std::string text;
  std::optional<Ended> ended;
};

// Opens addresses and files with the desktop's own applications.
class Opener {
 public:
  virtual ~Opener() = default;
  // Opens `url` with the default application, or with the application named by `with`.
  // Failure: why; nothing was opened (or what was started ended at once).
  virtual Result<Unit, OpenFailure> open_url(const std::string& url,
                                             const std::optional<std::string>& with) = 0;
  // Shows the files in the system's file manager. Failure: the desktop's error text.
  virtual Status<std::string> reveal_item_in_dir(const std::vector<std::filesystem::path>& paths) = 0;
};

// A window of the running application.
class Window {
 public:
  virtual ~Window() = default;
  // Both requests are handed to the event loop; their outcome is not reported. Taking the focus
  // activates the application, and makes the window the key window only if it is visible and not
  // minimized when the request is carried out.
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
};

// The running application.
class App {
 public:
  virtual ~App() = default;
  virtual const AppInfo& info() const = 0;
  virtual StateRegistry& state() = 0;
  virtual EventEmitter& events() = 0;
  virtual const DataFolders& folders() const = 0;
  virtual Opener& opener() = 0;
  // The window with that label ("main"), or nullptr when there is none.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Relaunches the application and ends this process; does not return.
  [[noreturn]] virtual void restart() = 0;
};

// The setup hook: run once by the shell when the event loop starts, before any command is
// dispatched. Failure: a text that the shell carries in its setup-failure message.
using SetupHook = std::function<Status<std::string>(App&)>;
// The command handler: answers whether it took the call (see `CommandTable::handle`). A call it did
// not take is rejected by the host with `command_not_found_text`.
using CommandHandler = std::function<bool(App&, Invoke&&)>;
// Called in the running instance with a second launch's arguments and working folder.
using SecondInstanceHandler =
    std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
// Called on the event loop when the page ended with its process (a crash, a memory limit, a stop
// on request): whatever the application holds for that page (published state, calls waiting for
// its answer, work only it would receive) is let go, since no answer can come from it any more.
// Called again when the next document starts, for what arrived in between.
using PageEndedHook = std::function<void(App&)>;

// The shell's setup-failure message around the hook's error text; every host stops with it.
std::string setup_failure_text(std::string_view hook_error);

// The arguments that are addresses of one of the deep-link schemes (compared without regard to
// case), in their order. Any other argument is not a deep link and is left out.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes);

// What every host does with a second launch's arguments and working folder, on whatever thread
// they arrive: the deep links among them (of `schemes`; none while no deep-link receiver is
// registered) go to the page as one `deep-link://new-url` event, then `on_second` runs.
void hand_over_second_launch(App& app, const std::vector<std::string>& schemes,
                             const SecondInstanceHandler& on_second, std::vector<std::string> args,
                             std::string cwd);

class ShellBuilder {
 public:
  virtual ~ShellBuilder() = default;
  // Single instance: a second launch hands its arguments and working folder to the running
  // instance (which calls `on_second`) and ends; only the first instance opens a window.
  virtual void add_single_instance(SecondInstanceHandler on_second) = 0;
  // The updater add-on, configured from the context's updater settings.
  virtual void add_updater() = 0;
  // The deep-link receiver for the context's scheme: links that arrive while running are emitted
  // as `deep-link://new-url` with the list of addresses as payload.
  virtual void add_deep_link() = 0;
  // The opener add-on (`App::opener`, and the page's opener commands).
  virtual void add_opener() = 0;
  // Managed state registered before the application is built.
  virtual StateRegistry& state() = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_setup(SetupHook setup) = 0;
  // What the application does when its page ends with its process (see PageEndedHook). A host
  // whose page has no process of its own to end (the test host's browser page) never calls it.
  virtual void set_page_ended(PageEndedHook hook) { (void)hook; }
  // Builds the application from the context, runs the setup hook and the event loop on the calling
  // thread, and returns when the loop ends. Failure: the shell's error text (for a failed setup
  // hook, `setup_failure_text` of the hook's error); the application did not run, or stopped.
  virtual Status<std::string> run(std::unique_ptr<AppContext> context) = 0;
};

}  // namespace velmari::shell
