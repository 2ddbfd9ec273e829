// The velmari window on GTK 3 and WebKitGTK 4.1 (see web_host.h).
//
// Invariants kept here:
// - Every WebKit and GTK call happens on the main thread; answers and events from other threads
//   reach it through the default main context.
// - A call's request is finished exactly once: `PendingCall` drops its request after finishing,
//   or when the page that made the call ended (WebKit has ended the request then).
// - Nothing of an ended page reaches the document loaded after it: its subscriptions, its calls
//   and its dialog go with it (see web_host.h).
// - The invoke key never leaves this process except inside the text of the top frame's command
//   transport script, where it is a literal of the script's closure and never a page global.
#include "platform/gtk/web_host.h"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "config/policy.h"
#include "contract/json.h"
#include "core/hex.h"
#include "platform/gtk/addons.h"
#include "platform/gtk/file_chooser.h"
#include "platform/gtk/init_scripts.h"
#include "platform/gtk/ipc_protocol.h"

namespace velmari::platform {

std::string random_invoke_key() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("velmari: getrandom");
      std::abort();  // without a secret key the bridge would be open to any page
    }
    got += static_cast<size_t>(n);
  }
  return lower_hex(bytes, sizeof bytes);
}

namespace {

// Runs `fn` on the main loop, from any thread.
void on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void finish(WebKitURISchemeRequest* request, const HttpReply& reply, std::string_view allow_origin,
            const std::string* csp) {
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!allow_origin.empty()) {
    std::string origin(allow_origin);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  }
  if (csp != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// One call waiting for its answer. Owns a reference to the request until it is finished or its
// page ended; `request` is read and released on the main thread only.
struct PendingCall {
  WebKitURISchemeRequest* request;
  std::uint64_t id;
  std::atomic<bool> answered{false};
  PendingCall(WebKitURISchemeRequest* r, std::uint64_t n)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), id(n) {}
  ~PendingCall() { release(); }
  void release() {
    if (request != nullptr) g_object_unref(request);
    request = nullptr;
  }
};

std::string read_stream(GInputStream* stream) {
  std::string out;
  if (stream == nullptr) return out;
  char buf[65536];
  while (true) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

struct WebHost::Impl {
  const config::AppContext& context;
  CommandSink commands;
  Opener& opener;
  WebHostOptions options;
  IpcGate gate;
  EventListeners listeners;
  AddonEnv addon_env;
  GtkWidget* window = nullptr;
  std::string activation;  // a later launch's activation token, until a focus uses it
  WebKitWebView* view = nullptr;
  bool loaded_once = false;
  std::string page_url;
  // The calls of the current page still waiting for their answers, by number; main thread only.
  std::map<std::uint64_t, std::weak_ptr<PendingCall>> calls;
  std::uint64_t next_call = 1;
  PageRecovery recovery;
  bool page_ended = false;  // the page's process ended and no document has started since

  Impl(const config::AppContext& c, CommandSink s, Opener& o, WebHostOptions opts)
      : context(c), commands(std::move(s)), opener(o), options(std::move(opts)), recovery(options.reload_limit) {
    gate.invoke_key = random_invoke_key();
    gate.page_origin = std::string(kPageOrigin);
    page_url = gate.page_origin + "/" + context.window.url;
    addon_env.version = context.version.text();
    addon_env.start_urls = options.start_urls;
    addon_env.listeners = &listeners;
    addon_env.opener = &opener;
  }

  // ---- app: serves the embedded files ----
  void serve_asset(WebKitURISchemeRequest* request) {
    config::ServedFile f = config::serve_embedded(context, webkit_uri_scheme_request_get_path(request));
    if (f.status == 500) std::fprintf(stderr, "velmari: %s\n", f.body.c_str());
    finish(request, HttpReply{f.status, f.mime, f.status == 500 ? "damaged" : std::move(f.body)}, {},
           &f.policy);
  }

  // ---- ipc: the page's command calls ----
  void serve_call(WebKitURISchemeRequest* request) {
    IpcRequest r;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    r.method = method ? method : "";
    r.path = webkit_uri_scheme_request_get_path(request);
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      std::map<std::string, std::string> raw;
      soup_message_headers_foreach(
          h,
          [](const char* name, const char* value, gpointer data) {
            (*static_cast<std::map<std::string, std::string>*>(data))[name] = value;
          },
          &raw);
      r.headers = lower_case_headers(std::move(raw));
    }
    const std::string allow(kPageOrigin);
    if (webkit_uri_scheme_request_get_web_view(request) != view) {
      finish(request, HttpReply{403, "text/plain", "calls are accepted only from the main window"},
             allow, nullptr);
      return;
    }
    auto command = admit_ipc_request(r, gate);
    if (!command) {
      finish(request, command.error(), allow, nullptr);
      return;
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    r.body = read_stream(body);
    if (body) g_object_unref(body);

    Call call;
    call.command = *command;
    auto ct = r.headers.find("content-type");
    call.raw = ct != r.headers.end() && ct->second.rfind("application/octet-stream", 0) == 0;
    if (call.raw) {
      call.bytes = std::move(r.body);
    } else if (r.body.empty()) {
      call.args = nlohmann::json::object();
    } else {
      // A body that is not JSON is refused where the arguments are read, after the name (or the
      // grant) has been looked up.
      auto parsed = contract::parse_json(r.body);
      if (parsed) {
        call.args = std::move(parsed).value();
      } else {
        call.unreadable = parsed.error().to_string();
        call.args = nullptr;
      }
    }
    call.headers = std::move(r.headers);
    call.headers.erase("x-invoke-key");

    auto pending = std::make_shared<PendingCall>(request, next_call++);
    calls.emplace(pending->id, pending);
    auto respond = [this, pending](Answer answer) {
      if (pending->answered.exchange(true)) return;  // exactly once
      on_main([this, pending, answer = std::move(answer)]() { finish_call(*pending, reply_for(answer)); });
    };

    std::string set, name;
    if (config::split_plugin_command(call.command, set, name)) {
      // The grant first: a command the page may not call is refused as such, whatever its body.
      auto admitted = config::admit_plugin_call(context.permissions, context.window.label,
                                                call.command, nlohmann::json::object());
      if (admitted && call.raw) {
        respond({AnswerKind::Rejected, "invalid args: command `" + call.command + "` takes JSON"});
        return;
      }
      // Then the scope, which reads the arguments.
      if (admitted && call.args.is_object()) {
        admitted = config::admit_plugin_call(context.permissions, context.window.label, call.command,
                                             call.args);
      }
      if (!admitted) {
        pending->answered = true;
        finish_call(*pending, HttpReply{403, "text/plain; charset=utf-8", admitted.error()});
        return;
      }
      AddonOutcome out = run_addon_call(set, name, call.args, addon_env);
      if (out.now) {
        respond(std::move(*out.now));
      } else {
        // The opener may wait on the desktop; keep the main loop free meanwhile.
        std::thread([work = std::move(out.later), respond]() { respond(work()); }).detach();
      }
      return;
    }
    std::string wire = call.command;
    call.respond = respond;
    if (!commands || !commands(std::move(call))) {
      respond({AnswerKind::Rejected, "Command " + wire + " not found"});
    }
  }

  // On the main loop: the call's answer, unless its page has ended meanwhile.
  void finish_call(PendingCall& call, const HttpReply& reply) {
    calls.erase(call.id);
    if (call.request == nullptr) return;
    finish(call.request, reply, kPageOrigin, nullptr);
    call.release();
  }

  // The view's content process ended: what the page held goes with it, then the document is
  // loaded again unless the process was ended on request or has ended too often of late.
  void process_ended(WebKitWebProcessTerminationReason reason) {
    listeners.clear();
    // WebKit has ended the requests of the page's calls; answers that come later are dropped.
    for (auto& [id, weak] : calls) {
      if (auto call = weak.lock()) call->release();
    }
    calls.clear();
    // Start links are the first page's to handle; a page loaded again must not take them anew.
    if (addon_env.start_urls_read) addon_env.start_urls.reset();
    if (options.on_page_ended) options.on_page_ended();
    page_ended = true;
    PageEnd end = PageEnd::Crashed;
    if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) end = PageEnd::ExceededMemoryLimit;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) end = PageEnd::TerminatedByApi;
    const PageRecovery::Decision decision = recovery.on_end(end, PageRecovery::Clock::now());
    std::fprintf(stderr, "%s\n", decision.line.c_str());
    if (decision.reload && view != nullptr) webkit_web_view_load_uri(view, page_url.c_str());
  }

  void deliver(const std::string& event, const std::string& payload_json) {
    if (view == nullptr) return;
    auto targets = listeners.of(event);
    if (targets.empty()) return;
    nlohmann::json pairs = nlohmann::json::array();
    for (auto [handler, id] : targets) pairs.push_back({handler, id});
    std::string js = "window.__VELMARI_EVENTS__&&window.__VELMARI_EVENTS__.deliver(" + pairs.dump() +
                     "," + nlohmann::json(event).dump() + "," + payload_json + ");";
    webkit_web_view_evaluate_javascript(view, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  bool allowed_navigation(const char* uri) const {
    std::string u = uri ? uri : "";
    std::string prefix = gate.page_origin + "/";
    return u.rfind(prefix, 0) == 0;
  }
};

WebHost::WebHost(const config::AppContext& context, CommandSink commands, Opener& opener,
                 WebHostOptions options)
    : impl_(std::make_unique<Impl>(context, std::move(commands), opener, std::move(options))) {}

WebHost::~WebHost() = default;

void WebHost::show() {
  Impl* d = impl_.get();
  WebKitWebContext* web_context = nullptr;
  if (!d->options.website_data_dir.empty()) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", d->options.website_data_dir.c_str(), "base-cache-directory",
        d->options.website_cache_dir.empty() ? nullptr : d->options.website_cache_dir.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    web_context = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
  }
  if (d->options.language) {
    const char* languages[] = {d->options.language->c_str(), nullptr};
    webkit_web_context_set_preferred_languages(web_context, languages);
  }
  webkit_web_context_register_uri_scheme(
      web_context, "app",
      [](WebKitURISchemeRequest* r, gpointer p) { static_cast<Impl*>(p)->serve_asset(r); }, d, nullptr);
  webkit_web_context_register_uri_scheme(
      web_context, "ipc",
      [](WebKitURISchemeRequest* r, gpointer p) { static_cast<Impl*>(p)->serve_call(r); }, d, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The key is written into the transport's own text (a hex literal, nothing to escape): it is
  // never a global of the page, so running the document-start scripts again exposes nothing.
  const std::optional<std::string> transport_script = transport_with_key(kIpcInitScript, d->gate.invoke_key);
  if (!transport_script) {
    std::fputs("velmari: the command transport script has no place for the invoke key\n", stderr);
    std::abort();  // a build fault: without the key the page could make no call at all
  }
  // Only the app's own pages receive the key and the transport, whatever a frame navigates to.
  const std::string own_pages = d->gate.page_origin + "/*";
  const char* const allow_list[] = {own_pages.c_str(), nullptr};
  for (const char* source : {transport_script->c_str(), kEventInitScript}) {
    WebKitUserScript* script = webkit_user_script_new(
        source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // The web view's locale (which writes the fields of date and time inputs) follows the `lang`
  // the page sets, and so do the texts of the opener (`on_language`): the language script runs in
  // a world of the host's own, the only one that can post to the handler.
  static constexpr const char* kLanguageWorld = "velmari-language";
  WebKitUserScript* language_script = webkit_user_script_new_for_world(
      kLanguageInitScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kLanguageWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, language_script);
  webkit_user_script_unref(language_script);
  auto on_language = +[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
    Impl* self = static_cast<Impl*>(p);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (self->view == nullptr || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const std::optional<std::string> language = web_view_language(text ? text : "");
    g_free(text);
    if (!language) return;
    const char* languages[] = {language->c_str(), nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_view_get_context(self->view), languages);
    if (self->options.on_language) self->options.on_language(*language);
  };
  g_signal_connect(content, "script-message-received::velmariLanguage", G_CALLBACK(on_language), d);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "velmariLanguage", kLanguageWorld);

  d->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                         "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);  // the view keeps it
  WebKitSettings* settings = webkit_web_view_get_settings(d->view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  g_signal_connect(d->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer p) -> gboolean {
                     Impl* self = static_cast<Impl*>(p);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                       if (!self->allowed_navigation(webkit_uri_request_get_uri(req))) {
                         webkit_policy_decision_ignore(decision);
                         return TRUE;
                       }
                     }
                     return FALSE;
                   }),
                   d);
  use_file_chooser(d->view);
  g_signal_connect(d->view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(d->view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                     Impl* self = static_cast<Impl*>(p);
                     // A new document has none of the old one's handlers.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       self->listeners.clear();
                       // What reached the application between the end of the last page and
                       // this document was meant for that page; it is let go as well.
                       if (self->page_ended) {
                         self->page_ended = false;
                         if (self->options.on_page_ended) self->options.on_page_ended();
                       }
                     }
                     if (event == WEBKIT_LOAD_FINISHED && !self->loaded_once) {
                       self->loaded_once = true;
                       if (self->options.on_loaded) self->options.on_loaded();
                     }
                   }),
                   d);

  g_signal_connect(d->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer p) {
                     static_cast<Impl*>(p)->process_ended(reason);
                   }),
                   d);

  g_signal_connect(d->view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer p) {
                     Impl* self = static_cast<Impl*>(p);
                     const char* title = webkit_web_view_get_title(v);
                     if (self->options.on_title) self->options.on_title(title ? title : "");
                   }),
                   d);

  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(d->window);
  gtk_window_set_title(w, d->context.window.title.c_str());
  gtk_window_set_default_size(w, d->context.window.width, d->context.window.height);
  GdkGeometry hints{};
  hints.min_width = d->context.window.min_width;
  hints.min_height = d->context.window.min_height;
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_role(w, d->context.window.label.c_str());
  const config::Icon& icon = d->context.window_icon;
  if (icon.rgba.size() == static_cast<size_t>(icon.width * icon.height * 4)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 icon.width, icon.height, icon.width * 4, nullptr,
                                                 nullptr);
    gtk_window_set_icon(w, pixbuf);
    g_object_unref(pixbuf);
  }
  g_signal_connect(d->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     Impl* self = static_cast<Impl*>(p);
                     self->view = nullptr;
                     self->window = nullptr;
                     gtk_main_quit();
                   }),
                   d);
  gtk_container_add(GTK_CONTAINER(d->window), GTK_WIDGET(d->view));
  webkit_web_view_load_uri(d->view, d->page_url.c_str());
  gtk_widget_show_all(d->window);
}

void WebHost::run() { gtk_main(); }

void WebHost::emit(std::string event, std::string payload_json) {
  Impl* d = impl_.get();
  on_main([d, event = std::move(event), payload = std::move(payload_json)]() {
    d->deliver(event, payload);
  });
}

void WebHost::unminimize() {
  Impl* d = impl_.get();
  on_main([d]() {
    if (d->window) gtk_window_deiconify(GTK_WINDOW(d->window));
  });
}

void WebHost::focus() {
  Impl* d = impl_.get();
  on_main([d]() {
    if (!d->window) return;
    if (!d->activation.empty()) {
      // Presents the window with the token (xdg-activation on Wayland, the launch's time on
      // X11), which focus-stealing prevention honours, and ends that launch's feedback.
      gtk_window_set_startup_id(GTK_WINDOW(d->window), d->activation.c_str());
      d->activation.clear();
    }
    gtk_window_present(GTK_WINDOW(d->window));
  });
}

void WebHost::offer_activation(std::string token) {
  Impl* d = impl_.get();
  on_main([d, token = std::move(token)]() mutable { d->activation = std::move(token); });
}

void WebHost::finish_activation() {
  Impl* d = impl_.get();
  on_main([d]() {
    if (d->activation.empty()) return;
    gdk_notify_startup_complete_with_id(d->activation.c_str());
    d->activation.clear();
  });
}

void WebHost::close() {
  Impl* d = impl_.get();
  on_main([d]() {
    if (d->window) gtk_widget_destroy(d->window);
  });
}

void WebHost::resize(int width, int height) {
  Impl* d = impl_.get();
  on_main([d, width, height]() {
    if (d->window) gtk_window_resize(GTK_WINDOW(d->window), width, height);
  });
}

Result<Unit, std::string> WebHost::save_snapshot(const std::string& png_path) {
  Impl* d = impl_.get();
  if (d->view == nullptr) return Err(std::string("no window"));
  struct Wait {
    GMainLoop* loop;
    cairo_surface_t* surface = nullptr;
    std::string error;
  } wait{g_main_loop_new(nullptr, FALSE), nullptr, {}};
  webkit_web_view_get_snapshot(
      d->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        Wait* w = static_cast<Wait*>(p);
        GError* error = nullptr;
        w->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          w->error = error->message;
          g_error_free(error);
        }
        g_main_loop_quit(w->loop);
      },
      &wait);
  g_main_loop_run(wait.loop);
  g_main_loop_unref(wait.loop);
  if (wait.surface == nullptr) return Err(wait.error.empty() ? std::string("no snapshot") : wait.error);
  cairo_status_t status = cairo_surface_write_to_png(wait.surface, png_path.c_str());
  cairo_surface_destroy(wait.surface);
  if (status != CAIRO_STATUS_SUCCESS) return Err(std::string(cairo_status_to_string(status)));
  return Unit{};
}

}  // namespace velmari::platform
