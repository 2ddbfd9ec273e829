// The export-staging folder of the open profile and the two commands that fill and empty it.
//
// The web user interface downloads the service's media and hands them over in chunks; they wait
// in accounts/<accountId>/export-staging/server/ until the export writer packs them, and the
// folder goes after every export and on request.
//
// Invariants:
//  - Nothing but "server/<stored media file name>" is ever written there: no path is formed from
//    a header before it passed `server_media_name`.
//  - A chunk is written only at offset 0 (which starts the file afresh) or at the file's current
//    length; a chunk out of order changes nothing.
//  - The staging folder, its "server" folder and the staged file are reached without following a
//    link, and a staged file with a second hard link is refused before a byte of it changes: a
//    chunk never reaches a file outside the profile.
//  - The open-profile lock is held only while the folder's path is read; the file work runs
//    without it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/command_error.h"
#include "core/result.h"
#include "export/export_error.h"
#include "store/profile.h"

namespace velmari::data_export {

// The step that gives the open profile's export-staging folder, or the command error of the
// open-profile lookup; the commands take it as a function so that they can be tested on a plain
// folder.
using StagingDir = std::function<Result<std::filesystem::path, CommandError>()>;

// The parent of the open profile's media folder joined with "export-staging", read under the
// open-profile lock: "kein Konto geöffnet (profile_open)" or "lock poisoned" (both code store).
Result<std::filesystem::path, CommandError> export_staging_dir(store::ProfileSlot& slot);

// The stored media file name of an export file path "server/<name>", or InvalidFile holding
// the whole text.
Result<std::string, ExportError> server_media_name(std::string_view file);

// One chunk's headers: "x-offset" and "x-file", each none when missing or not visible ASCII.
struct StageHeaders {
  std::optional<std::string> offset;
  std::optional<std::string> file;
};

// Writes `chunk` at its offset into the staged file named by the headers. Checks, in order: the
// offset ("x-offset fehlt", invalid), the folder lookup, the file path (InvalidFile), the offset
// against the file's length (ChunkOutOfOrder); file failures are Io.
Status<CommandError> data_export_stage(const StagingDir& staging_dir, std::string_view chunk,
                                       const StageHeaders& headers);

// Removes the export-staging folder with all it holds; a missing folder counts as removed.
Status<CommandError> data_export_discard(const StagingDir& staging_dir);

// Removes `folder` with all it holds; none when it did not exist.
Status<std::error_code> remove_staging(const std::filesystem::path& folder);

}  // namespace velmari::data_export
