// The export's record of the temporary ".part" files it makes in the Downloads folder, so that
// its clean-up of what an export cut short left behind deletes only files it can prove it wrote.
//
// A ".part" name in the Downloads folder proves nothing: another program may write a file of
// that name, hold it open, lock it, or the user may leave one there. Nor does who a file is
// (device, inode, birth time): a file made at the name after the export's file is gone is often
// given the freed inode, its birth time falls in the same tick, and many file systems keep no
// birth time at all. So every export first writes a record into the profile's "export-parts"
// folder: the folder (device, inode), the name, the file itself (device, inode, birth time where
// kept, and the inode's generation number where the file system gives one) and a proof, a random
// token that the export also puts on the file itself, in the extended attribute
// "user.velmari.export", before the file has its name where the file system makes unnamed files.
// No file made later at the name carries that token; only a copy of the leftover itself,
// attributes and all (`cp -a`), does, and on a file system without birth times it may be given
// the leftover's freed inode. Where the file system numbers an inode's generations (ext4, XFS,
// Btrfs), the copy's inode has another, and the record's must match too: a generation number
// alone proves nothing (some file systems give none, others a counter or a transaction number
// that files made together share), but as one more thing to match it can only make a match rarer.
//
// Invariants:
//  - A running export holds the whole-file lock on its record until it ends; the clean-up reads
//    only records whose lock it is granted, so it never touches a running export's file.
//  - The clean-up deletes a file only when the recorded folder's recorded name still holds the
//    recorded file, a regular file of one name carrying the recorded token (and generation
//    number, where one is recorded), that no one else holds locked (fcntl or flock, shared or
//    exclusive). Whatever else stands at such a name stays byte for byte. The look at it is one
//    no other program can notice: through a descriptor of the name alone (O_PATH), which follows
//    no link, opens no FIFO and breaks no lease; only a file that carries the token is opened,
//    and for reading only, since a write open would break another program's read lease. Its
//    locks are asked for without write access, and nothing is ever waited on or written.
//  - Where the file system keeps no user attributes the export still works, but its record
//    holds no token and its leftover is never deleted: there is no proof then that another file
//    could not share.
//  - A record is dropped only when it can prove nothing any more (its file gone, another file at
//    its name, no token, a record of the earliest kind without one, a record cut short while it
//    was written), and its file kept. One whose file is the export's own but held by another
//    program, or whose look or removal failed, is kept for the next export; so is a record of
//    another folder, for the day that folder is the Downloads folder again. A record of the kind
//    before the generation number is honoured as ever, without one.
//  - A record holds no path: its name is checked against the export's own temporary names before
//    anything is looked up, so a record changed on the disk can name nothing else.
//  - "export-parts" that is no folder (a file, a link) is named in the export's refusal, which
//    says to move it; nothing is deleted or written for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/command_error.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace velmari::data_export {

// Whether `name` is a temporary name of the export's own: "velmari-export-<YYYY-MM-DD>.zip.part"
// or, with a number from 2 on, "velmari-export-<YYYY-MM-DD>-<n>.zip.part".
bool is_export_part_name(std::string_view name);

// Whether `name` in the folder open as `folder` is, without a link, the file open as `fd` (which
// still has a name somewhere).
bool names_file(int folder, const char* name, int fd);

// Who a file is: its device and inode, and its birth time where the file system keeps one (an
// inode number freed by a deleted file may be given to the next new file).
struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::optional<std::pair<std::int64_t, std::uint32_t>> birth;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the open file `fd` (a descriptor of its name alone will do), or the system's
// error.
Result<FileIdentity, std::error_code> identity_of(int fd);

// The generation number of the inode of the open file `fd` (FS_IOC_GETVERSION); nothing where
// the file system gives none.
std::optional<std::uint32_t> generation_of(int fd);

// The extended attribute that carries a ".part" file's token.
inline constexpr const char* kPartMark = "user.velmari.export";

// How a token is put on a file: fsetxattr's signature (tests make it answer as a file system
// without user attributes does).
using MarkCall = int (*)(int fd, const char* name, const void* value, std::size_t size, int flags);
int mark_file(int fd, const char* name, const void* value, std::size_t size, int flags);

// What one record says: the file `identity` is, or is about to be, `name` in the folder `folder`,
// has the generation number `generation` (none where the file system gives none) and carries the
// token `proof` (none where it could not be put on the file).
struct PartNote {
  FileIdentity folder;
  std::string name;
  FileIdentity file;
  std::optional<std::uint32_t> generation;
  std::optional<std::string> proof;
};

// A record's text, and back; nothing for a text that is not a whole record or names a file that
// is not one of the export's temporary names.
std::string part_note_text(const PartNote& note);
std::optional<PartNote> parse_part_note(std::string_view text);

// The profile's "export-parts" folder below `account_dir`, made when missing and opened without
// following a link. Anything else in its place (a file, a link) is refused with a text that
// names it and says to move it away.
Result<UniqueFd, CommandError> open_part_records(const std::filesystem::path& account_dir);

// One export's record, locked from its making until the export ends. Move-only.
class PartRecord {
 public:
  // A new, empty record in the records folder open as `records`, its lock held.
  static Result<PartRecord, std::error_code> begin(int records);

  // Puts a new token on the open file `file` through `mark`, and on stable storage that `file` is,
  // or is about to be, `name` in the folder open as `folder`, in place of what the record said
  // before. A file that takes no token is recorded without one (its leftover then stays). On
  // failure the record may say nothing any more (the clean-up then drops it and keeps the file).
  Status<std::error_code> note(int folder, std::string_view name, int file,
                               MarkCall mark = mark_file);

  // Drops the record: its file has its final name or is gone. Without it, the record outlives
  // the export, and the next export's clean-up removes the file it names.
  void end();

  PartRecord(PartRecord&&) noexcept = default;
  PartRecord& operator=(PartRecord&&) = delete;

 private:
  PartRecord(int records, std::string name, UniqueFd fd)
      : records_(records), name_(std::move(name)), fd_(std::move(fd)) {}
  int records_;  // not owned
  std::string name_;
  UniqueFd fd_;
};

// Removes from the folder open as `folder` the ".part" files that the records in `records` prove
// to be the export's own, left by exports that no longer run, and drops the records that are
// done. Gives the number of files removed.
std::size_t remove_own_leftovers(int records, int folder);

}  // namespace velmari::data_export
