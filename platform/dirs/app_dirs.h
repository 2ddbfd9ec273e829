// Where the application keeps its files on Linux, by the XDG base directory rules: the data
// folder is $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>), the cache folder
// $XDG_CACHE_HOME/<identifier> (default ~/.cache/<identifier>). A relative XDG path is ignored,
// as the rules ask. The identifier is the build setting VELMARI_IDENTIFIER
// ("app.velmari.desktop" unless configured otherwise).
//
// Pure functions of the environment they are given; nothing here creates a folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmari::platform {

// Looks up an environment variable: its value, or nullptr when it is not set.
using EnvLookup = std::function<const char*(const char* name)>;

// The application identifier this build was configured with.
std::string_view app_identifier();

// The user's home folder: $HOME when set and not empty, else the password database's entry of
// the user; "unknown path" when neither gives one.
Result<std::filesystem::path, std::string> home_dir(const EnvLookup& env);

Result<std::filesystem::path, std::string> app_data_dir(std::string_view identifier,
                                                        const EnvLookup& env);
Result<std::filesystem::path, std::string> app_cache_dir(std::string_view identifier,
                                                         const EnvLookup& env);

// The user's Downloads folder by the XDG user-folder rules: $XDG_DOWNLOAD_DIR when it is an
// absolute path, else the XDG_DOWNLOAD_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs (default
// ~/.config/user-dirs.dirs; a value "$HOME/..." or an absolute path in double quotes), else
// ~/Downloads. Reads that one file; "unknown path" when no home folder is known.
Result<std::filesystem::path, std::string> download_dir(const EnvLookup& env);

// The process environment.
EnvLookup process_env();

}  // namespace velmari::platform
