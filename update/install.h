// Installing an update on Linux: the application is a user-level folder (its executable, desktop
// entry and icon, by default ~/.local/opt/velmari). The update archive (a gzip-compressed tar
// archive whose one top folder "velmari" is the new application folder) is unpacked into a
// temporary folder ".velmari-update-XXXXXX" beside the installed one and swapped in with one
// atomic exchange (renameat2 RENAME_EXCHANGE). The previous folder then waits in the temporary
// one until the new executable has been executed: the relaunch exchanges it back when the exec
// fails, and the next start removes the temporary folders left beside the installed one.
//
// Invariants: the installed folder is either the previous one, untouched, or the new one whole;
// only regular files and folders inside the target are unpacked (no "..", absolute paths, links,
// devices or set-id bits, even in a signed archive); nothing of a failed install is left beside
// the folder; the clean-up at start removes only folders of the temporary folder's name form.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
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

// Installs the archive read from `archive_fd` (from its start) over `app_dir`. Success: the new
// folder is in place and the previous one kept (kept_previous_folder). Failure: kinds
// TempDirNotCreated, TempDirNotOnSameMountPoint, InvalidArchive, UnsafeEntry, BinaryNotFound, Io,
// InstallRestore; nothing is kept.
Status<UpdateFailure> install_archive(int archive_fd, const std::filesystem::path& app_dir);

// The previous application folder of a successful install, kept until the new executable runs.
struct PreviousFolder {
  std::filesystem::path app_dir;  // the installed folder, which holds the new application
  std::filesystem::path folder;   // the previous application folder
  std::filesystem::path holder;   // the temporary folder that holds it
};

// The previous folder of the last install this process made and has not restored, if any.
// Safe to call from any thread.
std::optional<PreviousFolder> kept_previous_folder();

// Exchanges the previous folder back into place and removes the temporary folder with the new
// one in it. Failure: InstallRestore naming where the previous application was left; the
// installed folder is then the new one.
Status<UpdateFailure> restore_previous_folder(const PreviousFolder& previous);

// Whether `name` has the form of the install's temporary folder (".velmari-update-" and six
// letters or digits).
bool is_update_folder_name(std::string_view name);

// Removes the temporary folders that installs left beside `app_dir` (the previous folder of an
// update that was relaunched, or an install cut short): folders of this user of the temporary
// folder's name form only, never through a link. Reports each one it cannot remove on `err`;
// answers how many went.
std::size_t remove_leftover_update_folders(const std::filesystem::path& app_dir, std::ostream& err);

}  // namespace velmari::update
