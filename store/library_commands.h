// The image-library commands of the open profile (the listing itself is store/library.h): at
// most 500 entries, each a LibraryImage document in table `library_images` with its picture and
// preview in the profile's library folder; and the two stored-file functions that the library,
// the media commands and the bridge share.
//
// Invariants:
// - every file name is checked against the stored media file-name rule before a path is formed;
// - a library_add that fails leaves both uploads in the media folder and the library folder as
//   it was: the row is inserted inside a transaction first, the files move after it, and a
//   failed move or commit moves back what had moved;
// - no two rows name the same file, and a move never replaces a file already in the library
//   folder, so removing one entry never deletes another entry's picture.
// The caller holds the open-profile lock while it passes the connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.h"
#include "core/command_error.h"
#include "core/rename_no_replace.h"
#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::store {

inline constexpr std::int64_t kLibraryLimit = 500;

// The whole file <folder>/<name>, read as stored_file.h says: InvalidFileName before any file
// access for a name outside the stored media file-name rule; Missing when there is no such file;
// NotRegular for a link or anything but a regular file; TooLarge above 300 MiB; Io otherwise.
Result<std::string, FileError> read_media_file(const std::filesystem::path& folder,
                                               std::string_view name);
// Deletes <folder>/<name>; a file that is not there counts as removed.
Status<FileError> remove_media_file(const std::filesystem::path& folder, std::string_view name);

// The commands' bodies; the caller has taken the lock and found the profile open.
Result<contract::Json, CommandError> library_list(Connection& db);
// Answers the stored document in its written form. The files move with `renameat2_call`'s
// exchange-free rename, or by link and removal where the file system has none.
Result<contract::Json, CommandError> library_add(Connection& db,
                                                 const std::filesystem::path& media_dir,
                                                 const std::filesystem::path& library_dir,
                                                 const contract::Json& image,
                                                 Renameat2Call renameat2_call = system_renameat2);
Result<std::string, CommandError> library_read(const std::filesystem::path& library_dir,
                                               std::string_view file_name);
// Null; an id without a row changes nothing.
Result<contract::Json, CommandError> library_touch(Connection& db, std::string_view id,
                                                   std::string_view used_at);
// True when a row went (its files are then removed, failures ignored), false without a row.
Result<bool, CommandError> library_remove(Connection& db,
                                          const std::filesystem::path& library_dir,
                                          std::string_view id);

}  // namespace velmari::store
