// XDG base directories of the application; see app_dirs.h.
#include "platform/dirs/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace velmari::platform {
namespace fs = std::filesystem;

namespace {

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
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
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

EnvLookup process_env() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

}  // namespace velmari::platform
