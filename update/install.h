// Installing an update on Linux: the application is a user-level folder (its executable, desktop
// entry and icon, by default ~/.local/opt/velmari). The update archive (a gzip-compressed tar
// archive whose one top folder "velmari" is the new application folder) is unpacked into a
// temporary folder beside the installed one, swapped in with one atomic exchange
// (renameat2 RENAME_EXCHANGE), and the previous folder is removed.
//
// Invariants: the installed folder is either the previous one, untouched, or the new one whole;
// only regular files and folders inside the target are unpacked (no "..", absolute paths, links,
// devices or set-id bits, even in a signed archive); nothing of a failed install is left beside
// the folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "update/failure.h"

namespace velmari::update {

inline constexpr std::string_view kArchiveFolder = "velmari";  // the top folder in the archive
inline constexpr std::string_view kExecutableName = "velmari";
inline constexpr std::string_view kFolderMarker = "velmari.desktop";  // in every installed folder
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;

// The installed application folder that holds the running executable `exe`: its folder when that
// holds the folder marker. Failure: ExtractPath ("Failed to determine updater package extract
// path."), for instance for a program run from its build tree.
Result<std::filesystem::path, UpdateFailure> installed_folder(const std::filesystem::path& exe);

// Installs the archive read from `archive_fd` (from its start) over `app_dir`. Failure: kinds
// TempDirNotCreated, TempDirNotOnSameMountPoint, InvalidArchive, UnsafeEntry, BinaryNotFound, Io,
// InstallRestore.
Status<UpdateFailure> install_archive(int archive_fd, const std::filesystem::path& app_dir);

}  // namespace velmari::update
