// The Claude desktop app on Linux, through GIO's desktop entries.
#include "platform/claude/claude_desktop.h"

#include <gio/gio.h>

#include <string>

namespace velmari::platform {

// Works out the app's folder from an environment lookup and starts the installed desktop
// application whose entry is named exactly "Claude". The two paths are independent: the folder is
// derived without checking that it exists or that the application is installed. Launching searches
// GIO's entries on each call and keeps none of them afterwards.
std::optional<std::filesystem::path> claude_support_folder(const EnvLookup& env) {
  const char* config = env("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "Claude";
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / ".config" / "Claude";
}

std::optional<std::filesystem::path> LinuxClaudeDesktop::support_folder() const {
  return claude_support_folder(env_);
}

Status<CommandError> LinuxClaudeDesktop::open_bundle(const std::filesystem::path& bundle) {
  GAppInfo* claude = nullptr;
  GList* all = g_app_info_get_all();
  for (GList* it = all; it != nullptr; it = it->next) {
    auto* info = G_APP_INFO(it->data);
    // The first match wins. It takes a reference of its own because freeing the list below drops
    // the list's reference to each entry.
    if (claude == nullptr && g_strcmp0(g_app_info_get_name(info), "Claude") == 0) {
      claude = G_APP_INFO(g_object_ref(info));
    }
  }
  g_list_free_full(all, g_object_unref);
  if (claude == nullptr) return Err(CommandError{"claude_missing", "Claude ist nicht installiert"});

  GFile* file = g_file_new_for_path(bundle.c_str());
  GList* files = g_list_append(nullptr, file);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch(claude, files, nullptr, &error);
  // The list does not own the file, so its nodes and the file are released separately.
  g_list_free(files);
  g_object_unref(file);
  g_object_unref(claude);
  if (!launched) {
    std::string text = error ? error->message : "Claude ist nicht installiert";
    if (error) g_error_free(error);
    return Err(CommandError{"claude_missing", std::move(text)});
  }
  return {};
}

}  // namespace velmari::platform
