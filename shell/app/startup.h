// Start-up of the application: `run_app` is the body of `main`, `setup_app` the setup hook,
// `sweep_deleted_accounts` its removal of deleted accounts, `on_page_ended` what the end of the
// window's page lets go of, and `on_second_instance` what a second launch does to the running
// instance.
//
// Start-up order (kept exactly, because the add-ons depend on it): single instance with its
// callback, updater, managed state, deep links, opener, command handler, setup hook and page-ended
// hook; then the generated context on a thread of its own with an 8 MiB stack, joined; then the
// application is built and its event loop runs until it ends. Every failure before the loop ends start-up with
// exit status 101 and one line on standard error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/result.h"
#include "apple_calendar/calendar_store.h"
#include "media/video_exporter.h"
#include "shell/command_table.h"
#include "shell/host.h"
#include "shell/runtime.h"
#include "store/errors.h"
#include "bridge/claude.h"
#include "store/keychain.h"
#include "update/updater.h"

namespace velmari::shell {

inline constexpr std::size_t kContextThreadStack = 8388608;  // 8 MiB
inline constexpr int kStartupFailureStatus = 101;

// The line written when the generated context fails while it is being created.
inline constexpr std::string_view kContextFailedLine =
    "velmari: der erzeugte Anwendungskontext ist beim Erzeugen gescheitert";

// Runs `body` on a new thread named `name` with a stack of `stack_bytes` and waits for it to end.
// Failure: the system's error when the thread cannot be created (`body` has not run).
using SizedThreadRunner = std::function<std::error_code(
    const char* name, std::size_t stack_bytes, const std::function<void()>& body)>;
std::error_code run_on_sized_thread(const char* name, std::size_t stack_bytes,
                                    const std::function<void()>& body);

struct AppState;

// Starts the local bridge for the application state that the setup hook is about to register;
// does not wait for it. Failure: the text that ends start-up (the bridge could not be started).
// `start_bridge_thread` is the real one.
using BridgeStarter = std::function<Status<std::string>(App& app, const AppState& state)>;

// Starts `body` on a new detached thread with the platform's default stack. Failure: the
// system's error when the thread cannot be created (`body` does not run).
using DetachedThreadStarter = std::function<std::error_code(std::function<void()> body)>;
std::error_code start_detached_thread(std::function<void()> body);

// The line that ends start-up when the bridge thread cannot be created, before the system's reason.
inline constexpr std::string_view kBridgeThreadFailed =
    "Lokale Schnittstelle: Thread nicht startbar: ";

// Starts `bridge::run_bridge` on a thread of its own (through `start_thread`), handing it the
// application's event emitter, the app data folder, the shared bridge state, the open-profile
// slot and the keychain item `local-bridge-secret`; the thread is detached. A port that is taken
// is the bridge thread's own affair (one line, and the application runs on without a bridge); a
// thread that cannot be created is a failure of start-up: kBridgeThreadFailed and the reason.
Status<std::string> start_bridge_thread(App& app, const AppState& state,
                                        const DetachedThreadStarter& start_thread = start_detached_thread);

struct StartupOptions {
  // Builds the generated application context; it has no failure result, and an exception thrown
  // inside it is a fatal error of start-up.
  std::function<std::unique_ptr<AppContext>()> generate_context;
  // The platform's keychain (the Secret Service on the desktop, memory in the test host).
  store::KeychainOpener keychain;
  // The platform's video exporter (FFmpeg on the desktop); without one, conversions answer
  // unsupported. Its running exports are cancelled when the event loop ends.
  std::shared_ptr<media::VideoExporter> video_exporter;
  // The system's calendar store (Evolution Data Server on the desktop); without one, the calendar
  // commands answer that there is none.
  std::shared_ptr<apple_calendar::CalendarStore> calendar_store;
  // Builds the update commands' updater; when empty, the real one over HTTPS that installs into
  // the running executable's application folder.
  update::UpdaterBackend updater;
  TaskRuntime::Options runtime;
  SizedThreadRunner run_context_thread = run_on_sized_thread;
  std::ostream* err = nullptr;  // standard error when null
  // When the event loop ends, end the process at once with status 0 (commands still running are
  // not waited for). Tests that look at the state afterwards turn it off.
  bool exit_when_loop_ends = true;
  // What the setup hook starts the bridge with; empty starts none (tests of start-up).
  BridgeStarter start_bridge = [](App& app, const AppState& state) {
    return start_bridge_thread(app, state);
  };
  // The Claude desktop app (the platform's backend, a double in the test host); none when absent.
  std::shared_ptr<bridge::ClaudeDesktop> claude;
};

// The body of `main`: configures `builder` in the start-up order, builds the context and runs the
// application. When the event loop ends the process ends with status 0 (see
// `exit_when_loop_ends`); when start-up fails it answers 101 after writing its line to `err`.
int run_app(ShellBuilder& builder, StartupOptions options);

// The setup hook: fixes the keychain service name, creates the app data folder, removes deleted
// accounts, makes an empty open-profile slot and an empty bridge state, starts the bridge with
// `start_bridge` (none when it is empty) without waiting for it, then registers `AppState`.
// Failure: the text of the data folder that could not be resolved or created, or of the bridge
// that could not be started; nothing is registered then.
Status<std::string> setup_app(App& app, const BridgeStarter& start_bridge = {});

// Removes the folders of accounts marked as deleted in `data_dir`/accounts, then their markers;
// reports on `err` itself. Gives the number of account folders removed, or the DataDir error when
// the accounts folder cannot be listed. A marker whose folder cannot be removed stays, so the
// next start tries again; files that are not markers of a valid account id are never touched.
Result<std::size_t, store::ProfileError> sweep_deleted_accounts(const std::filesystem::path& data_dir,
                                                                std::ostream& err);

// A folder's entries by name, in the order the system lists them; an entry that the listing could
// not read is none, and the listing goes on past it. Failure: the folder cannot be opened.
using FolderListing = std::vector<std::optional<std::string>>;
Result<FolderListing, std::error_code> list_folder(const std::filesystem::path& folder);

// The sweep over a listing of `accounts` already taken (the part of `sweep_deleted_accounts` after
// the listing); an entry that is none is skipped. Gives the number of account folders removed.
std::size_t sweep_listed_accounts(const std::filesystem::path& accounts, const FolderListing& listing,
                                  std::ostream& err);

// The window's page ended with its process (the PageEndedHook of `run_app`): the
// bridge's published state and pending calls are let go (`bridge::page_ended`), and the running
// video conversions, whose answers only that page would have received, are cancelled. Does
// nothing before the setup hook registered `AppState`.
void on_page_ended(App& app);

// A second launch: brings the main window back and focuses it, unless one of its arguments starts
// with "velmari://open" (that link only makes sure the application runs).
void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);

}  // namespace velmari::shell
