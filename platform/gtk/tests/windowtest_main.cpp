// `velmari-windowtest`: the velmari program built with the window-test settings, whose embedded
// page drives the real bridge. It adds two commands: "windowtest_emit" {event} emits that event
// from a worker thread; "windowtest_report" {step, value} prints "velmari-test:<step>:<json>" on
// standard output and, for the page's last step, saves a snapshot ($VELMARI_WINDOWTEST_SNAPSHOT)
// and closes the window; "windowtest_read" {name} answers the text of the file <name> (lower-case
// letters only) in $VELMARI_WINDOWTEST_INBOX, or null while there is none, so that a test can hand
// the page what arrives later (a sign-in code). A "velmari-test:" document title is printed as it
// is. Built for tests only; never installed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <glib.h>

#include "platform/gtk/app_main.h"

using velmari::platform::Answer;
using velmari::platform::AnswerKind;
using velmari::platform::Call;
using velmari::platform::WebHost;

int main(int argc, char** argv) {
  velmari::platform::WindowHooks hooks;
  hooks.intercept = [](Call& call, WebHost& host) -> bool {
    if (call.command == "windowtest_report") {
      std::string step = call.args.value("step", "");
      std::string line = "velmari-test:" + step + ":" + call.args.value("value", nlohmann::json()).dump();
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      call.respond(Answer{AnswerKind::Json, "null"});
      if (step == "done" || step == "failed") {
        // After the answer reached the page, so that the snapshot shows the finished page.
        g_timeout_add(200, +[](gpointer p) -> gboolean {
          auto* h = static_cast<WebHost*>(p);
          if (const char* path = std::getenv("VELMARI_WINDOWTEST_SNAPSHOT"); path && *path) {
            auto saved = h->save_snapshot(path);
            if (!saved) std::fprintf(stderr, "windowtest: snapshot failed: %s\n", saved.error().c_str());
          }
          h->close();
          return G_SOURCE_REMOVE;
        }, &host);
      }
      return true;
    }
    if (call.command == "windowtest_read") {
      const std::string name = call.args.value("name", "");
      const char* inbox = std::getenv("VELMARI_WINDOWTEST_INBOX");
      bool plain = !name.empty();
      for (char c : name) plain = plain && c >= 'a' && c <= 'z';
      std::string answer = "null";
      if (plain && inbox != nullptr && *inbox != '\0') {
        std::ifstream in(std::string(inbox) + "/" + name, std::ios::binary);
        if (in) {
          std::ostringstream text;
          text << in.rdbuf();
          answer = nlohmann::json(text.str()).dump();
        }
      }
      call.respond(Answer{AnswerKind::Json, answer});
      return true;
    }
    if (call.command == "windowtest_emit") {
      std::string event = call.args.value("event", "");
      auto respond = call.respond;
      std::thread([&host, event, respond]() {
        host.emit(event, "null");
        respond(Answer{AnswerKind::Json, "null"});
      }).detach();
      return true;
    }
    return false;
  };
  hooks.on_title = [](WebHost&, const std::string& title) {
    if (title.rfind("velmari-test:", 0) != 0) return;
    std::printf("%s\n", title.c_str());
    std::fflush(stdout);
  };
  // The window test has no keyring; its secrets stay in memory.
  return velmari::platform::run_app(argc, argv, hooks, velmari::platform::Keychain::Memory);
}
