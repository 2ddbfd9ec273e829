// The desktop shell on GTK (see gtk_shell.h).
#include "platform/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/dirs/app_dirs.h"
#include "platform/gtk/addons.h"
#include "platform/gtk/desktop_opener.h"
#include "platform/gtk/session_language.h"
#include "platform/gtk/single_instance.h"
#include "update/relaunch.h"

namespace velmari::platform {
namespace {
// Whether the machine offers a GPU to render with: a render node under /dev/dri. Without one
// (a virtual machine, a remote desktop, Xvfb) WebKit composites the page's layers on a software
// GL, where every frame costs a few hundred milliseconds; painting without compositing is then
// several times faster, and the window's first screens come correspondingly sooner.
bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if (g_str_has_prefix(name, "renderD")) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}
}  // namespace

GeneratedContext::GeneratedContext(config::AppContext context) : context_(std::move(context)) {
  info_.product_name = context_.product_name;
  info_.version = context_.version.text();
  info_.identifier = context_.identifier;
}

namespace {

// The per-user folders of the XDG base directories, named after the application identifier.
class XdgFolders : public shell::DataFolders {
 public:
  explicit XdgFolders(std::string identifier) : identifier_(std::move(identifier)) {}
  Result<std::filesystem::path, std::string> app_data_dir() const override {
    return platform::app_data_dir(identifier_, process_env());
  }
  Result<std::filesystem::path, std::string> app_cache_dir() const override {
    return platform::app_cache_dir(identifier_, process_env());
  }
  std::optional<std::filesystem::path> home_dir() const override {
    auto home = platform::home_dir(process_env());
    if (!home) return std::nullopt;
    return *home;
  }
  Result<std::filesystem::path, std::string> download_dir() const override {
    return platform::download_dir(process_env());
  }

 private:
  std::string identifier_;
};

class HostEmitter : public shell::EventEmitter {
 public:
  std::atomic<WebHost*> host{nullptr};
  Status<std::string> emit(std::string_view event, std::string payload_json) override {
    WebHost* h = host.load();
    if (h == nullptr) return Err(std::string("kein Fenster"));
    h->emit(std::string(event), std::move(payload_json));
    return Unit{};
  }
};

class HostWindow : public shell::Window {
 public:
  explicit HostWindow(WebHost& host) : host_(host) {}
  void unminimize() override { host_.unminimize(); }
  void set_focus() override { host_.focus(); }

 private:
  WebHost& host_;
};

}  // namespace

struct GtkShellBuilder::Impl {
  int argc;
  char** argv;
  std::vector<std::string> args;
  WindowHooks hooks;
  shell::StateRegistry state;
  std::optional<shell::SecondInstanceHandler> on_second;
  bool deep_link = false;
  bool opener = false;
  bool updater = false;
  shell::CommandHandler handler;
  shell::SetupHook setup;
  shell::PageEndedHook page_ended;
};

namespace {

class GtkApp : public shell::App {
 public:
  GtkApp(const GeneratedContext& context, shell::StateRegistry& state, char** argv)
      : context_(context), state_(state), folders_(context.info().identifier), argv_(argv) {}

  const shell::AppInfo& info() const override { return context_.info(); }
  shell::StateRegistry& state() override { return state_; }
  shell::EventEmitter& events() override { return emitter_; }
  const shell::DataFolders& folders() const override { return folders_; }
  shell::Opener& opener() override { return opener_; }
  std::shared_ptr<shell::Window> window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (host_ == nullptr || label != context_.config().window.label) return nullptr;
    return std::make_shared<HostWindow>(*host_);
  }
  [[noreturn]] void restart() override {
    // The executable at the path this process started from: after an update that is the new
    // one (the file the process runs from is the previous one, kept beside the installed folder
    // until the new one has been executed). The lock of the single instance is given up first;
    // no descriptor reaches the new process.
    if (before_restart_) before_restart_();
    update::relaunch(executable_, argv_);
  }
  void set_before_restart(std::function<void()> hook) { before_restart_ = std::move(hook); }

  void attach(WebHost* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
    emitter_.host = host;
  }
  DesktopOpener& desktop_opener() { return opener_; }

 private:
  const GeneratedContext& context_;
  shell::StateRegistry& state_;
  XdgFolders folders_;
  DesktopOpener opener_;
  HostEmitter emitter_;
  char** argv_;
  std::filesystem::path executable_ = update::running_executable();
  std::function<void()> before_restart_;
  std::mutex mutex_;
  WebHost* host_ = nullptr;
};

}  // namespace

GtkShellBuilder::GtkShellBuilder(int argc, char** argv, WindowHooks hooks) : impl_(std::make_unique<Impl>()) {
  impl_->argc = argc;
  impl_->argv = argv;
  impl_->args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  impl_->hooks = std::move(hooks);
}

GtkShellBuilder::~GtkShellBuilder() = default;

void GtkShellBuilder::add_single_instance(shell::SecondInstanceHandler on_second) {
  impl_->on_second = std::move(on_second);
}
void GtkShellBuilder::add_updater() { impl_->updater = true; }
void GtkShellBuilder::add_deep_link() { impl_->deep_link = true; }
void GtkShellBuilder::add_opener() { impl_->opener = true; }
shell::StateRegistry& GtkShellBuilder::state() { return impl_->state; }
void GtkShellBuilder::set_command_handler(shell::CommandHandler handler) {
  impl_->handler = std::move(handler);
}
void GtkShellBuilder::set_setup(shell::SetupHook setup) { impl_->setup = std::move(setup); }
void GtkShellBuilder::set_page_ended(shell::PageEndedHook hook) { impl_->page_ended = std::move(hook); }

Status<std::string> GtkShellBuilder::run(std::unique_ptr<shell::AppContext> any_context) {
  Impl* d = impl_.get();
  auto* context = dynamic_cast<GeneratedContext*>(any_context.get());
  if (context == nullptr) return Err(std::string("der Anwendungskontext ist nicht der erzeugte"));
  const config::AppContext& config = context->config();

  std::unique_ptr<SingleInstance> instance;
  if (d->on_second) {
    // In the app data folder, which every later start of this user finds (single_instance.h);
    // before GTK starts, so that a launch that hands over opens no display and starts no bus.
    auto data_dir = XdgFolders(config.identifier).app_data_dir();
    if (!data_dir) return Err("Einzelinstanz: " + data_dir.error());
    auto dir = SingleInstance::folder_in(*data_dir);
    if (!dir) return Err("Einzelinstanz: " + dir.error());
    std::string cwd = std::filesystem::current_path().string();
    auto claim = SingleInstance::claim(*dir, config.identifier, d->args, cwd, instance,
                                       SingleInstance::activation_token_from_environment());
    if (!claim) return Err("Einzelinstanz: " + claim.error());
    if (*claim == SingleInstance::Outcome::HandedOver) return Unit{};
  }

  // The updater add-on is configured from the context: the update commands receive its settings
  // (endpoints, public key, signed-version rule) as managed state.
  if (d->updater) d->state.manage<config::UpdaterConfig>(config.updater);

  // Before GTK and WebKit start: the web process inherits it. A value the user set stays.
  if (!has_render_node()) g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  if (!gtk_init_check(&d->argc, &d->argv)) return Err(std::string("keine Anzeige verfügbar"));

  GtkApp app(*context, d->state, d->argv);
  WebHostOptions options;
  if (d->deep_link) {
    std::vector<std::string> start = shell::deep_links_in(d->args, config.deep_link_schemes);
    if (!start.empty()) options.start_urls = start;
  }
  // The page's storage lives with the application's other data, named after its identifier.
  if (auto data = app.folders().app_data_dir()) options.website_data_dir = (*data / "webview").string();
  if (auto cache = app.folders().app_cache_dir()) options.website_cache_dir = (*cache / "webview").string();
  WebHost* host_ptr = nullptr;
  options.on_title = [d, &host_ptr](const std::string& title) {
    if (d->hooks.on_title && host_ptr) d->hooks.on_title(*host_ptr, title);
  };
  options.on_page_ended = [d, &app] {
    if (d->page_ended) d->page_ended(app);
  };
  if (d->hooks.reload_limit) options.reload_limit = *d->hooks.reload_limit;
  // One language for the session: the one it asks for, whether or not its locale is installed,
  // until the page sets its own; the opener's texts follow the page's.
  const std::string requested = requested_language([](const char* name) { return std::getenv(name); });
  options.language = web_view_language_of_locale(requested);
  app.desktop_opener().set_language(opener_language_of(requested));
  options.on_language = [&app](const std::string& language) {
    app.desktop_opener().set_language(opener_language_of(language));
  };
  CommandSink sink = [d, &app, &host_ptr](Call&& call) -> bool {
    if (d->hooks.intercept && host_ptr && d->hooks.intercept(call, *host_ptr)) return true;
    if (!d->handler) return false;
    return d->handler(app, to_invoke(std::move(call)));
  };
  WebHost host(config, sink, app.desktop_opener(), options);
  host_ptr = &host;
  app.attach(&host);

  // Before the window exists, so that no call can arrive before the state is registered.
  if (d->setup) {
    auto ready = d->setup(app);
    if (!ready) {
      app.attach(nullptr);
      return Err(shell::setup_failure_text(ready.error()));
    }
  }

  if (instance) {
    app.set_before_restart([&instance] { instance->release_for_restart(); });
    instance->listen([d, &app, &config, &host](std::vector<std::string> args, std::string cwd,
                                               std::string activation) {
      // The later launch's token goes with the window requests that the callback makes.
      if (!activation.empty()) host.offer_activation(activation);
      static const std::vector<std::string> kNoSchemes;
      shell::hand_over_second_launch(app, d->deep_link ? config.deep_link_schemes : kNoSchemes,
                                     *d->on_second, std::move(args), std::move(cwd));
      if (!activation.empty()) host.finish_activation();
    });
  }
  host.show();
  host.run();
  // The listener thread ends before the application it calls into.
  instance.reset();
  app.attach(nullptr);
  return Unit{};
}

}  // namespace velmari::platform
