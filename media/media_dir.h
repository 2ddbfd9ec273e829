// How the media commands reach the open profile's media folder.
//
// Every media command but the decoding fallback needs the open profile; all of them except
// media_remove only need a copy of its media folder path, taken under the open-profile lock
// and released at once. They receive that step as a function so that the commands can be
// tested on a plain folder, and so that its failure ("kein Konto geöffnet (profile_open)",
// "lock poisoned") is answered at the point of the algorithm where the folder is asked for.
#pragma once

#include <filesystem>
#include <functional>

#include "core/command_error.h"
#include "core/result.h"
#include "media/location/media_file.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::media {

using MediaDir = std::function<Result<std::filesystem::path, CommandError>()>;

// Runs `work` under the open-profile lock with the open profile's database and media folder,
// and answers what `work` answered; when the lock is poisoned or no profile is open, answers
// that command error without running `work`.
using ProfileWork =
    std::function<Status<CommandError>(store::Connection& db, const std::filesystem::path& media_dir)>;
using WithProfile = std::function<Status<CommandError>(const ProfileWork& work)>;

// An I/O failure of the location removal as the store's file error: the system's text when it
// came from the system, the removal's own text otherwise.
store::FileError file_error_from(const location::IoFailure& failure);

// An errno value as the store's file I/O error.
store::FileError file_error_from_errno(int err);

}  // namespace velmari::media
