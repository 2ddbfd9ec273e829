// The export writer: the export document and every medium, the profile's own and the staged
// ones of the service, as one stored ZIP archive in the Downloads folder.
//
// Invariants:
//  - Nothing is written into the Downloads folder before the document has passed its check.
//  - The archive is written as "<name>.zip.part", a file the export makes new: unnamed in the
//    folder and then linked under the name (or, where the file system has no unnamed files,
//    created under the name, never through a link, never over an existing file). Whatever
//    stands at a ".part" name already (another program's file, one it holds open or locked, the
//    user's) is never opened, truncated or deleted: the archive moves on to the next free name.
//  - The file is recorded as the export's own and given its token (see part_record.h) before it
//    has its name, held locked while it is written, flushed to stable storage, and only then
//    renamed; the rename never replaces a file (a name taken meanwhile moves it on to the next
//    free name), except on a file system with neither a non-replacing rename nor hard links
//    (FAT, exFAT, many FUSE file systems), where the archive is renamed once its name is seen
//    free (see rename_no_replace.h for the moment that leaves). Any failure once the file is
//    made, the rename's included, deletes the ".part" file while its name still holds it. Each
//    export first removes the ".part" files that the records prove exports cut short left, and
//    nothing else.
//  - Only regular files are packed: a symbolic link or other special file in the media folder
//    is skipped, so no file from elsewhere on the computer reaches the archive. Every packed file
//    is opened through the descriptor of its folder (the media folder, the staging folder's
//    "server" folder), each opened without following a link, so a folder exchanged for a link
//    meanwhile is never read through.
//  - The open-profile lock is held only while the profile is read and its media folder looked
//    up, never while the archive is written.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "contract/json.h"
#include "core/command_error.h"
#include "core/rename_no_replace.h"
#include "core/result.h"
#include "core/whole_file_lock.h"
#include "export/part_record.h"
#include "store/profile.h"

namespace velmari::data_export {

// An unnamed file for writing in the folder open as `folder`, mode 0666 before umask; -1 with
// errno when the file system makes none.
int open_unnamed_file(int folder);

// What the writer needs of the world outside the profile.
struct ExportPlace {
  // The Downloads folder, or the resolver's error text.
  Result<std::filesystem::path, std::string> downloads;
  // The moment the export began; it names the archive's day (UTC) and the document's exportedAt.
  std::chrono::system_clock::time_point now;
  // The rename of the finished ".part" file (tests make it answer as a file system without
  // exchange-free renames does, or fail).
  Renameat2Call renameat2_call = system_renameat2;
  // The links the export makes: of the unnamed file under its ".part" name, and of the archive
  // under its final name where there is no exchange-free rename (tests make it answer as a file
  // system without hard links does).
  LinkatCall linkat_call = system_linkat;
  // The lock on the newly made ".part" file (tests let another export's clean-up of leftovers,
  // or another program, come between the file's naming and its lock).
  int (*lock_call)(int fd) = lock_whole_file;
  // The making of an unnamed file in the folder open as `folder` (O_TMPFILE); tests make it
  // answer as a file system without unnamed files does.
  int (*open_unnamed)(int folder) = open_unnamed_file;
  // The putting of the ".part" file's token on it (tests make it answer as a file system without
  // user attributes does).
  MarkCall mark_call = mark_file;
};

// "velmari-export-<date>.zip", then "-2", "-3", ...: the first whose file-status query (not
// following a final symbolic link) in the folder open as `folder` finds nothing, starting at
// number `from` (1 is the plain name). Io for any other failure of the query.
Result<std::string, CommandError> free_archive_name(int folder, std::string_view date,
                                                    unsigned& number);

// Removes from `downloads` the ".part" files that exports of the profile below `account_dir`
// recorded as their own and left behind when they were cut short (see part_record.h); every
// other file stays. Gives the number removed; 0 when either folder cannot be opened.
std::size_t remove_leftover_parts(const std::filesystem::path& account_dir,
                                  const std::filesystem::path& downloads);

// Writes the archive for the open profile of `account_id` and answers its path. Does not touch
// the staging folder beyond reading the staged files the document names.
Result<std::filesystem::path, CommandError> write_export_archive(
    store::ProfileSlot& slot, std::string_view account_id, contract::Json server,
    const std::filesystem::path& staging_dir, const ExportPlace& place);

// The command: finds the export-staging folder (nothing else happens without an open profile),
// runs the writer, removes the folder whatever the outcome (reporting a failure to remove it on
// standard error only), and answers the writer's result.
Result<std::filesystem::path, CommandError> data_export_write(store::ProfileSlot& slot,
                                                              std::string_view account_id,
                                                              contract::Json server,
                                                              const ExportPlace& place);

}  // namespace velmari::data_export
