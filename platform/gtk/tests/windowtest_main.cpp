// `velmari-windowtest`: the velmari program built with the window-test settings, whose embedded
// page drives the real bridge. It adds one command, "windowtest_emit" {event}, which emits that
// event from a worker thread, prints every "velmari-test:" title of the page on standard output,
// and on the page's last step saves a snapshot ($VELMARI_WINDOWTEST_SNAPSHOT) and closes the
// window. Built for tests only; never installed.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/gtk/app_main.h"

using velmari::platform::Answer;
using velmari::platform::AnswerKind;
using velmari::platform::Call;
using velmari::platform::CommandSink;
using velmari::platform::WebHost;

int main(int argc, char** argv) {
  velmari::platform::AppHooks hooks;
  hooks.wrap_commands = [](CommandSink inner, WebHost& host) -> CommandSink {
    return [inner, &host](Call&& call) {
      if (call.command != "windowtest_emit") return inner(std::move(call));
      std::string event = call.args.value("event", "");
      auto respond = call.respond;
      std::thread([&host, event, respond]() {
        host.emit(event, "null");
        respond(Answer{AnswerKind::Json, "null"});
      }).detach();
      return true;
    };
  };
  hooks.on_title = [](WebHost& host, const std::string& title) {
    if (title.rfind("velmari-test:", 0) != 0) return;
    std::printf("%s\n", title.c_str());
    std::fflush(stdout);
    bool last = title.rfind("velmari-test:done:", 0) == 0 || title.rfind("velmari-test:failed:", 0) == 0;
    if (!last) return;
    if (const char* path = std::getenv("VELMARI_WINDOWTEST_SNAPSHOT"); path && *path) {
      auto saved = host.save_snapshot(path);
      if (!saved) std::fprintf(stderr, "windowtest: snapshot failed: %s\n", saved.error().c_str());
    }
    host.close();
  };
  return velmari::platform::run_app(argc, argv, hooks);
}
