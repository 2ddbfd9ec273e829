// The body of `main` and the single-instance callback.
#include "shell/app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "apple_calendar/calendar.h"
#include "bridge/relay.h"
#include "media/convert.h"
#include "shell/app/app_state.h"
#include "shell/app/commands.h"
#include "store/secrets.h"
#include "update/http_updater.h"
#include "update/relaunch.h"

namespace velmari::shell {

namespace {

struct ThreadBody {
  const std::function<void()>* body;
  const char* name;
};

void* thread_entry(void* arg) {
  auto* start = static_cast<ThreadBody*>(arg);
  pthread_setname_np(pthread_self(), start->name);
  (*start->body)();
  return nullptr;
}

}  // namespace

std::error_code run_on_sized_thread(const char* name, std::size_t stack_bytes,
                                    const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return {e, std::generic_category()};
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  ThreadBody start{&body, name};
  if (e == 0) e = pthread_create(&thread, &attr, &thread_entry, &start);
  pthread_attr_destroy(&attr);
  if (e != 0) return {e, std::generic_category()};
  pthread_join(thread, nullptr);
  return {};
}

int run_app(ShellBuilder& builder, StartupOptions options) {
  std::ostream& err = options.err ? *options.err : std::cerr;

  builder.add_single_instance(&on_second_instance);
  builder.add_updater();
  // Managed state registered before the application exists: the update state (no pending update,
  // not installing) and the updater the update commands build; the keychain secrets, this
  // platform's seam, whose service name the setup hook fixes; the video conversion.
  StateRegistry& state = builder.state();
  state.manage<update::UpdateState>();
  if (!options.updater.make) {
    update::HttpUpdaterOptions real;
    real.executable = update::running_executable();
    options.updater = update::http_updater_backend(std::move(real));
  }
  state.manage<update::UpdaterBackend>(std::move(options.updater));
  state.manage<store::Secrets>(std::move(options.keychain));
  state.manage<ClaudeApp>(ClaudeApp{std::move(options.claude)});
  state.manage<media::VideoConversion>(media::VideoConversion{options.video_exporter});
  state.manage<apple_calendar::CalendarAccess>(apple_calendar::CalendarAccess{options.calendar_store});
  builder.add_deep_link();
  builder.add_opener();
  auto table = std::make_shared<const CommandTable>(app_commands());
  auto runtime = std::make_shared<TaskRuntime>(options.runtime);
  builder.set_command_handler(make_command_handler(table, runtime));
  builder.set_setup([start_bridge = std::move(options.start_bridge)](App& app) {
    return setup_app(app, start_bridge);
  });
  builder.set_page_ended(&on_page_ended);

  // The generated context is large and built by deeply nested code, hence a thread with a stack
  // of its own size; start-up waits for it.
  std::unique_ptr<AppContext> context;
  bool context_failed = false;
  const std::error_code started = options.run_context_thread(
      "gen-context", kContextThreadStack, [&] {
        try {
          context = options.generate_context();
        } catch (...) {
          context_failed = true;
        }
      });
  if (started) {
    err << "unable to create thread with 8MiB stack: " << started.message() << std::endl;
    return kStartupFailureStatus;
  }
  if (context_failed || context == nullptr) {
    err << kContextFailedLine << std::endl;
    return kStartupFailureStatus;
  }

  auto ran = builder.run(std::move(context));
  if (options.video_exporter) options.video_exporter->cancel_all();
  if (!ran) {
    err << "velmari konnte nicht starten: " << ran.error() << std::endl;
    return kStartupFailureStatus;
  }
  if (options.exit_when_loop_ends) {
    // The process ends with its event loop and waits for no command still running: a video
    // conversion would otherwise keep a windowless process alive, to which the next launch would
    // be handed by the single-instance rule. Nothing is lost: every command's writes are
    // transactions or complete renames. Static destructors are not run either, since commands may
    // still be using what they would tear down.
    err.flush();
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

void on_page_ended(App& app) {
  if (AppState* state = app.state().try_get<AppState>(); state != nullptr && state->bridge) {
    bridge::page_ended(*state->bridge);
  }
  if (auto* conversion = app.state().try_get<media::VideoConversion>(); conversion && conversion->exporter) {
    conversion->exporter->cancel_all();
  }
}

void on_second_instance(App& app, std::vector<std::string> args, std::string /*cwd*/) {
  static constexpr std::string_view kOpenLink = "velmari://open";
  for (const auto& arg : args) {
    if (arg.compare(0, kOpenLink.size(), kOpenLink) == 0) return;
  }
  auto window = app.window("main");
  if (window == nullptr) return;
  window->unminimize();
  window->set_focus();
}

}  // namespace velmari::shell
