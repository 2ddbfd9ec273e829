// The GIO and D-Bus opener (see desktop_opener.h).
#include "platform/gtk/desktop_opener.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <set>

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
    GList uris{const_cast<char*>(url.c_str()), nullptr, nullptr};
    gboolean ok = g_app_info_launch_uris(G_APP_INFO(app), &uris, nullptr, &error);
    g_object_unref(app);
    if (!ok) return Err(take_message(error));
    return Unit{};
  }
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
