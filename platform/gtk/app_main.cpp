// Start-up of the velmari process on the Linux desktop (see app_main.h).
#include "platform/gtk/app_main.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/gtk/addons.h"
#include "platform/gtk/desktop_opener.h"
#include "platform/gtk/single_instance.h"

namespace velmari::platform {

namespace {

constexpr size_t kContextStack = 8388608;

// Builds the context on a thread with an 8 MiB stack and waits for it. Any failure inside ends
// the process with status 101.
config::AppContext build_context() {
  struct Job {
    std::optional<config::AppContext> context;
    bool failed = false;
    std::string what;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        Job* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "create-context");
        try {
          j->context.emplace(config::generate_context());
        } catch (const std::exception& e) {
          j->failed = true;
          j->what = e.what();
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.failed) {
    std::fprintf(stderr, "the generated application context failed during its creation%s%s\n",
                 job.what.empty() ? "" : ": ", job.what.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

int run_app(int argc, char** argv, const AppHooks& hooks) {
  config::AppContext context = build_context();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cwd = std::filesystem::current_path().string();

  std::unique_ptr<SingleInstance> instance;
  if (auto dir = SingleInstance::runtime_dir(); dir) {
    auto claim = SingleInstance::claim(*dir, context.identifier, args, cwd, instance);
    if (!claim) {
      std::fprintf(stderr, "velmari konnte nicht starten: %s\n", claim.error().c_str());
      return 1;
    }
    if (*claim == SingleInstance::Outcome::HandedOver) return 0;
  } else {
    std::fprintf(stderr, "velmari: Einzelinstanz nicht möglich: %s\n", dir.error().c_str());
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "velmari konnte nicht starten: keine Anzeige verfügbar\n");
    return 101;
  }
  DesktopOpener opener;
  WebHostOptions options;
  std::vector<std::string> start = deep_links_in(args, context.deep_link_schemes);
  if (!start.empty()) options.start_urls = start;
  WebHost* host_ptr = nullptr;
  options.on_loaded = [&]() {
    if (hooks.on_loaded) hooks.on_loaded(*host_ptr);
  };
  options.on_title = [&](const std::string& title) {
    if (hooks.on_title) hooks.on_title(*host_ptr, title);
  };
  // The sink is chosen once the window exists, since a test build's commands emit through it.
  auto sink = std::make_shared<CommandSink>([](Call&&) { return false; });
  auto host = std::make_unique<WebHost>(
      context, [sink](Call&& call) { return (*sink)(std::move(call)); }, opener, options);
  host_ptr = host.get();
  if (hooks.wrap_commands) *sink = hooks.wrap_commands(*sink, *host);

  if (instance) {
    instance->listen([&context, host_ptr](std::vector<std::string> second_args, std::string) {
      std::vector<std::string> links = deep_links_in(second_args, context.deep_link_schemes);
      if (!links.empty()) host_ptr->emit("deep-link://new-url", nlohmann::json(links).dump());
      for (const std::string& a : second_args) {
        if (starts_with(a, "velmari://open")) return;  // only meant to start the application
      }
      host_ptr->unminimize();
      host_ptr->focus();
    });
  }
  host->show();
  host->run();
  return 0;
}

}  // namespace velmari::platform
