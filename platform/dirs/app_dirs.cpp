// XDG base directories of the application; see app_dirs.h.
#include "platform/dirs/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <optional>
#include <vector>

namespace velmari::platform {
namespace fs = std::filesystem;

namespace {

// Resolves per-user folders from a caller's environment lookup, without creating any. Data and
// cache paths share one rule: an absolute XDG value wins, and only otherwise is the home folder
// asked for, so a missing home fails just the calls that need it. The Downloads lookup goes from
// the environment to the user-dirs file and then to a default under home.
Result<fs::path, std::string> xdg_dir(const char* variable, const char* fallback_under_home,
                                      std::string_view identifier, const EnvLookup& env) {
  if (const char* value = env(variable); value && *value && fs::path(value).is_absolute()) {
    return fs::path(value) / std::string(identifier);
  }
  VELMARI_ASSIGN_OR_RETURN(fs::path home, home_dir(env));
  return home / fallback_under_home / std::string(identifier);
}

}  // namespace

std::string_view app_identifier() { return VELMARI_IDENTIFIER; }

Result<fs::path, std::string> home_dir(const EnvLookup& env) {
  if (const char* home = env("HOME"); home && *home) return fs::path(home);
  // sysconf gives -1 when the system states no size, and 16384 bytes are used then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry still returns 0 but leaves found null, so both are checked. The
  // strings of the entry point into buffer, and the returned path copies them before buffer goes
  // away.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return Err(std::string("unknown path"));
}

Result<fs::path, std::string> app_data_dir(std::string_view identifier, const EnvLookup& env) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier, env);
}

Result<fs::path, std::string> app_cache_dir(std::string_view identifier, const EnvLookup& env) {
  return xdg_dir("XDG_CACHE_HOME", ".cache", identifier, env);
}

namespace {

// The value of the XDG_DOWNLOAD_DIR line of a user-dirs.dirs file, with "$HOME" expanded; none
// when the file or the line is missing or the value has neither form.
std::optional<fs::path> user_dirs_download(const fs::path& file, const fs::path& home) {
  std::ifstream in(file);
  std::string line;
  std::optional<fs::path> found;
  // Reading goes on after a hit, so the last usable line wins; a later line with an unusable value
  // leaves the earlier one in place.
  while (std::getline(in, line)) {
    const std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t end = line.find('"', key.size());
    if (end == std::string::npos) continue;
    const std::string value = line.substr(key.size(), end - key.size());
    if (value == "$HOME") {
      found = home;
    } else if (value.rfind("$HOME/", 0) == 0) {
      // Six characters are "$HOME/": "$HOME/Herunterladen" gives home / "Herunterladen". The slash
      // is dropped too, since joining a path that begins with one would replace home.
      found = home / value.substr(6);
    } else if (!value.empty() && value[0] == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

}  // namespace

Result<fs::path, std::string> download_dir(const EnvLookup& env) {
  if (const char* value = env("XDG_DOWNLOAD_DIR"); value && *value && fs::path(value).is_absolute()) {
    return fs::path(value);
  }
  // Home is needed from here on even when XDG_CONFIG_HOME is absolute, because the file's value
  // may refer to $HOME.
  VELMARI_ASSIGN_OR_RETURN(fs::path home, home_dir(env));
  fs::path config = home / ".config";
  if (const char* value = env("XDG_CONFIG_HOME"); value && *value && fs::path(value).is_absolute()) {
    config = value;
  }
  if (auto configured = user_dirs_download(config / "user-dirs.dirs", home)) return *configured;
  return home / "Downloads";
}

EnvLookup process_env() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

}  // namespace velmari::platform
