// `velmari-windowtest`: the velmari program built with the window-test settings, whose embedded
// page drives the real bridge. It adds two commands: "windowtest_emit" {event} emits that event
// from a worker thread; "windowtest_report" {step, value} prints "velmari-test:<step>:<json>" on
// standard output and, for the page's last step, saves a snapshot ($VELMARI_WINDOWTEST_SNAPSHOT)
// and closes the window; "windowtest_read" {name} answers the text of the file <name> (lower-case
// letters only) in $VELMARI_WINDOWTEST_INBOX, or null while there is none, so that a test can hand
// the page what arrives later (a sign-in code); "windowtest_snapshot" {name} saves a snapshot of
// the window as <name>.png (lower-case letters, digits and "-") in $VELMARI_WINDOWTEST_SNAPSHOT_DIR
// and answers once it is written (true) or could not be (false); "windowtest_resize" {width,
// height} asks the window for that size (the page sees it arrive as its own resize). A
// "velmari-test:" document title is printed as it is. "windowtest_hold" is answered only when a
// later "windowtest_release" answers every held call (true) and itself with their number, so a
// page can leave a call waiting, whatever becomes of the page. Built with
// VELMARI_WINDOWTEST_KEYRING, it keeps its secrets in the session's keyring like the
// application; otherwise in memory, where $VELMARI_WINDOWTEST_BRIDGE_SECRET, when set, is the
// bridge's pairing secret. $VELMARI_WINDOWTEST_RELOAD_SPAN (seconds), when set, is the span of
// the window's limit on loading the document again after its process ended.
// "windowtest_keys" {keys: [names]} presses and releases each key (a GDK key name: "Tab", "Down",
// "1") in turn in the window as the keyboard does, through GTK's own event dispatch into the web view,
// and "windowtest_click" {x, y} presses and releases the first mouse button there (the page's
// viewport coordinates); the page sees trusted events, as from a person. Built for tests only;
// never installed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/app_main.h"
#include "platform/gtk/tests/gdk_input.h"

#include "store/memory_keychain.h"
#include "store/secrets.h"

using velmari::platform::Answer;
using velmari::platform::AnswerKind;
using velmari::platform::Call;
using velmari::platform::WebHost;

namespace {

// The calls of "windowtest_hold" not yet released; main thread only.
std::vector<std::function<void(Answer)>>& held_calls() {
  static std::vector<std::function<void(Answer)>> held;
  return held;
}

#ifndef VELMARI_WINDOWTEST_KEYRING
// The memory keychain that holds the bridge's pairing secret, under whatever service name the
// application gives it.
class PairedKeychain : public velmari::store::MemoryKeychain {
 public:
  explicit PairedKeychain(std::string secret) : secret_(std::move(secret)) {}
  velmari::Result<std::optional<std::string>, velmari::store::KeychainError> read(std::string_view service,
                                                                                  std::string_view account) override {
    auto stored = MemoryKeychain::read(service, account);
    if (stored && !stored->has_value() && account == velmari::store::kBridgeSecretItem) {
      return std::optional<std::string>(secret_);
    }
    return stored;
  }

 private:
  std::string secret_;
};
#endif

// The web view of the shown window, or nullptr.
GtkWidget* shown_web_view() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = windows; l != nullptr && found == nullptr; l = l->next) {
    GtkWidget* window = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(window) || !GTK_IS_BIN(window)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = child;
  }
  g_list_free(windows);
  return found;
}

// The window active and the view holding the keyboard focus, as after a person clicked into it.
void focus_view(GtkWidget* view) {
  GtkWidget* top = gtk_widget_get_toplevel(view);
  if (!gtk_window_is_active(GTK_WINDOW(top))) {
    GdkEvent* in = gdk_event_new(GDK_FOCUS_CHANGE);
    in->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
    in->focus_change.send_event = TRUE;
    in->focus_change.in = TRUE;
    gdk_event_set_device(in, velmari::platform::gdk_input::default_keyboard());
    gtk_main_do_event(in);
    gdk_event_free(in);
  }
  if (!gtk_widget_has_focus(view)) gtk_widget_grab_focus(view);
}

bool send_key(GtkWidget* view, const std::string& name) {
  const guint keyval = gdk_keyval_from_name(name.c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return false;
  GtkWidget* top = gtk_widget_get_toplevel(view);
  return velmari::platform::gdk_input::send_key_event(top, GDK_KEY_PRESS, keyval, 0) &&
         velmari::platform::gdk_input::send_key_event(top, GDK_KEY_RELEASE, keyval, 0);
}

void send_click(GtkWidget* view, double x, double y) {
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    velmari::platform::gdk_input::send_pointer_event(view, type, x, y);
  }
}

}  // namespace

int main(int argc, char** argv) {
  velmari::platform::WindowHooks hooks;
  if (const char* span = std::getenv("VELMARI_WINDOWTEST_RELOAD_SPAN"); span && *span) {
    hooks.reload_limit = velmari::platform::ReloadLimit{};
    hooks.reload_limit->span = std::chrono::seconds(std::atoi(span));
  }
  hooks.intercept = [](Call& call, WebHost& host) -> bool {
    if (call.command == "windowtest_hold") {
      held_calls().push_back(call.respond);
      return true;
    }
    if (call.command == "windowtest_release") {
      auto held = std::move(held_calls());
      held_calls().clear();
      for (auto& respond : held) respond(Answer{AnswerKind::Json, "true"});
      call.respond(Answer{AnswerKind::Json, std::to_string(held.size())});
      return true;
    }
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
    if (call.command == "windowtest_snapshot") {
      const std::string name = call.args.value("name", "");
      const char* dir = std::getenv("VELMARI_WINDOWTEST_SNAPSHOT_DIR");
      bool plain = !name.empty();
      for (char c : name) plain = plain && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
      if (!plain || dir == nullptr || *dir == '\0') {
        call.respond(Answer{AnswerKind::Json, "false"});
        return true;
      }
      // Outside the page's call, so that the snapshot's own wait does not run inside it.
      struct Pending {
        WebHost* host;
        std::string path;
        std::function<void(Answer)> respond;
      };
      auto* pending = new Pending{&host, std::string(dir) + "/" + name + ".png", call.respond};
      g_timeout_add(100, +[](gpointer p) -> gboolean {
        auto* job = static_cast<Pending*>(p);
        auto saved = job->host->save_snapshot(job->path);
        if (!saved) std::fprintf(stderr, "windowtest: snapshot failed: %s\n", saved.error().c_str());
        job->respond(Answer{AnswerKind::Json, saved ? "true" : "false"});
        delete job;
        return G_SOURCE_REMOVE;
      }, pending);
      return true;
    }
    if (call.command == "windowtest_resize") {
      const int width = call.args.value("width", 0);
      const int height = call.args.value("height", 0);
      if (width > 0 && height > 0) host.resize(width, height);
      call.respond(Answer{AnswerKind::Json, width > 0 && height > 0 ? "true" : "false"});
      return true;
    }
    if (call.command == "windowtest_click") {
      GtkWidget* view = shown_web_view();
      if (view != nullptr) {
        focus_view(view);
        send_click(view, call.args.value("x", 0.0), call.args.value("y", 0.0));
      }
      call.respond(Answer{AnswerKind::Json, view != nullptr ? "true" : "false"});
      return true;
    }
    if (call.command == "windowtest_keys") {
      // One key at a time, as fast as a person types (a date or time field takes a burst of
      // digits as one number).
      struct Typing {
        std::vector<std::string> keys;
        size_t next = 0;
        bool sent = true;
        std::function<void(Answer)> respond;
      };
      auto* typing = new Typing{{}, 0, true, call.respond};
      for (const auto& key : call.args.value("keys", nlohmann::json::array())) {
        typing->sent = typing->sent && key.is_string();
        if (key.is_string()) typing->keys.push_back(key.get<std::string>());
      }
      g_timeout_add(120, +[](gpointer p) -> gboolean {
        auto* t = static_cast<Typing*>(p);
        GtkWidget* view = shown_web_view();
        if (view != nullptr && t->sent && t->next < t->keys.size()) {
          // Once: the focus coming to the view again moves the page's focus back to its start.
          if (t->next == 0) focus_view(view);
          t->sent = send_key(view, t->keys[t->next++]);
          if (t->sent && t->next < t->keys.size()) return G_SOURCE_CONTINUE;
        }
        t->respond(Answer{AnswerKind::Json, view != nullptr && t->sent ? "true" : "false"});
        delete t;
        return G_SOURCE_REMOVE;
      }, typing);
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
#ifdef VELMARI_WINDOWTEST_KEYRING
  // Built to run as `make run` runs the application: the secrets go to the session's keyring.
  return velmari::platform::run_app(argc, argv, hooks, velmari::platform::Keychain::SecretService);
#else
  // The window test has no keyring; its secrets stay in memory.
  if (const char* secret = std::getenv("VELMARI_WINDOWTEST_BRIDGE_SECRET"); secret && *secret) {
    return velmari::platform::run_app(argc, argv, hooks,
                                      velmari::store::MemoryKeychain::opener(std::make_shared<PairedKeychain>(secret)));
  }
  return velmari::platform::run_app(argc, argv, hooks, velmari::platform::Keychain::Memory);
#endif
}
