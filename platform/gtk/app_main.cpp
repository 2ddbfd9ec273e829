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

#if VELMARI_HAVE_SHELL_APP
#include "platform/secret/secret_service_keychain.h"
#include "shell/app/startup.h"
#include "store/memory_keychain.h"
#endif

namespace velmari::platform {

#if VELMARI_HAVE_SHELL_APP

int run_app(int argc, char** argv, WindowHooks hooks, Keychain keychain) {
  GtkShellBuilder builder(argc, argv, std::move(hooks));
  shell::StartupOptions options;
  options.generate_context = [] {
    return std::make_unique<GeneratedContext>(config::generate_context());
  };
  if (keychain == Keychain::Memory) {
    options.keychain = store::MemoryKeychain::opener(std::make_shared<store::MemoryKeychain>());
  } else {
    options.keychain = [] { return open_secret_service_keychain(); };
  }
  return shell::run_app(builder, std::move(options));
}

#else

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

}  // namespace

// Until the application's own start-up is part of the build: the same order with no commands.
int run_app(int argc, char** argv, WindowHooks hooks, Keychain) {
  config::AppContext context = build_context();
  GtkShellBuilder builder(argc, argv, std::move(hooks));
  builder.add_single_instance([](shell::App& app, std::vector<std::string> args, std::string) {
    for (const std::string& a : args) {
      if (a.rfind("velmari://open", 0) == 0) return;  // only meant to start the application
    }
    if (auto window = app.window("main")) {
      window->unminimize();
      window->set_focus();
    }
  });
  builder.add_updater();
  builder.add_deep_link();
  builder.add_opener();
  auto ran = builder.run(std::make_unique<GeneratedContext>(std::move(context)));
  if (!ran) {
    std::fprintf(stderr, "velmari konnte nicht starten: %s\n", ran.error().c_str());
    return 101;
  }
  return 0;
}

#endif

}  // namespace velmari::platform
