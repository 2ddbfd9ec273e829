// The GIO and D-Bus opener (see desktop_opener.h).
#include "platform/gtk/desktop_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <thread>

namespace velmari::platform {

namespace {

std::string take_message(GError* error) {
  std::string m = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return m;
}

std::string file_uri(const std::filesystem::path& p) {
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Starts `app` for `url` and watches what it started until `watch` has passed: a process that
// ends with a failure in that time fails the open. A process still running is reaped by a thread
// of its own when it ends. What the started program writes to its standard output goes to this
// process's standard error: it is that program's talk (a browser's "Opening in existing browser
// session."), not this application's output.
Result<Unit, std::string> launch_watched(GDesktopAppInfo* app, const std::string& url,
                                         std::chrono::milliseconds watch) {
  std::vector<GPid> pids;
  GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
  GError* error = nullptr;
  // A copy of the standard error, not the descriptor itself: the child closes the descriptor it
  // was given for its output once it has made it its own, and its standard error must stay open.
  // Without a copy the child's output stays where it is.
  const int output = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const gboolean ok = g_desktop_app_info_launch_uris_as_manager_with_fds(
      app, &uris, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
      nullptr,
      [](GDesktopAppInfo*, GPid pid, gpointer list) { static_cast<std::vector<GPid>*>(list)->push_back(pid); },
      &pids, -1, output, -1, &error);
  if (output >= 0) close(output);
  if (!ok) return Err(take_message(error));
  const std::string name = g_app_info_get_display_name(G_APP_INFO(app));
  const auto deadline = std::chrono::steady_clock::now() + watch;
  std::optional<std::string> failure;
  for (GPid pid : pids) {
    bool ended = false;
    for (;;) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        ended = true;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && !failure) {
          failure = name + " hat sich gleich wieder beendet (Exit-Status " +
                    std::to_string(WEXITSTATUS(status)) + ")";
        } else if (WIFSIGNALED(status) && !failure) {
          failure = name + " hat sich gleich wieder beendet (Signal " + std::to_string(WTERMSIG(status)) + ")";
        }
        break;
      }
      if (r < 0 && errno != EINTR) {
        ended = true;  // reaped elsewhere (children ignored): nothing to tell
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
  }
  if (failure) return Err(*failure);
  return Unit{};
}

}  // namespace

Result<Unit, std::string> DesktopOpener::open_url(const std::string& url,
                                                  const std::optional<std::string>& with) {
  GError* error = nullptr;
  if (with && !with->empty()) {
    // Only an installed application, named by its desktop id, never a command line.
    std::string id = *with;
    if (id.size() < 8 || id.compare(id.size() - 8, 8, ".desktop") != 0) id += ".desktop";
    GDesktopAppInfo* app = g_desktop_app_info_new(id.c_str());
    if (app == nullptr) return Err("keine Anwendung " + *with + " gefunden");
    auto r = launch_watched(app, url, watch_);
    g_object_unref(app);
    return r;
  }
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  GAppInfo* app = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
  g_free(scheme);
  if (app != nullptr && G_IS_DESKTOP_APP_INFO(app)) {
    auto r = launch_watched(G_DESKTOP_APP_INFO(app), url, watch_);
    g_object_unref(app);
    return r;
  }
  if (app != nullptr) g_object_unref(app);
  // No handler of its own for the scheme: GIO's own way (files by their type), and its error.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return Err(take_message(error));
  }
  return Unit{};
}

Result<Unit, std::string> DesktopOpener::reveal_item_in_dir(
    const std::vector<std::filesystem::path>& paths) {
  if (paths.empty()) return Err(std::string("keine Datei angegeben"));
  for (const auto& p : paths) {
    std::error_code ec;
    if (!std::filesystem::exists(p, ec)) return Err(p.string() + ": Datei nicht gefunden");
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) g_variant_builder_add(&uris, "s", file_uri(p).c_str());
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  std::string dbus_error;
  if (bus != nullptr) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return Unit{};
    }
    dbus_error = take_message(error);
  } else {
    g_variant_builder_clear(&uris);
    dbus_error = take_message(error);
  }
  // No file manager on the bus: open each distinct folder instead.
  std::set<std::filesystem::path> folders;
  for (const auto& p : paths) folders.insert(p.parent_path());
  for (const auto& folder : folders) {
    error = nullptr;
    if (!g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &error)) {
      return Err(dbus_error + "; " + take_message(error));
    }
  }
  return Unit{};
}

}  // namespace velmari::platform
