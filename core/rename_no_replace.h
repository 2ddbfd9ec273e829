// Moving a file to a name that must still be free: the one rename that never replaces a file
// (renameat2 with RENAME_NOREPLACE), and, where the file system has no such rename (NFS, some
// FUSE and older file systems answer EINVAL, old kernels ENOSYS), a hard link under the new name
// and the removal of the old one, which never replaces a file either.
//
// File systems without hard links as well (FAT and exFAT, many FUSE file systems such as cloud
// drives: the link answers EPERM, EOPNOTSUPP or ENOSYS) have no move that is sure not to replace
// a file. `rename_if_free_at` moves there all the same, by a plain rename once the new name is
// seen free; `rename_no_replace_at` refuses.
//
// Invariant: a file already at the target is never touched, except by `rename_if_free_at` on a
// file system without either call, in the moment between its look and its rename; on failure both
// names are as they were.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/result.h"

namespace velmari {

// The renameat2 call the move makes. Tests hand in one that answers as a file system without
// RENAME_NOREPLACE does; everything else passes the system's own.
using Renameat2Call = int (*)(int olddirfd, const char* oldpath, int newdirfd,
                              const char* newpath, unsigned int flags);

inline int system_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                            unsigned int flags) {
  return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
}

// The linkat call the move makes where there is no such rename. Tests hand in one that answers
// as a file system without hard links does.
using LinkatCall = int (*)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                           int flags);

inline int system_linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         int flags) {
  return ::linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

// Whether `err`, from a link, says that the file system makes no hard links at all.
inline bool no_hard_links(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

namespace rename_detail {

// The moves of both: the rename, else the link and the removal of the old name; where the link is
// refused as unsupported and `seen_free` holds, a plain rename once nothing is seen at `to`.
inline Status<std::error_code> move(int dir, const char* from, const char* to,
                                    Renameat2Call renameat2_call, LinkatCall linkat_call,
                                    bool seen_free) {
  auto last = [] { return std::error_code(errno, std::system_category()); };
  if (renameat2_call(dir, from, dir, to, RENAME_NOREPLACE) == 0) return Unit{};
  if (errno != EINVAL && errno != ENOSYS) return Err(last());
  if (linkat_call(dir, from, dir, to, 0) == 0) {
    if (::unlinkat(dir, from, 0) == 0) return Unit{};
    const std::error_code error = last();
    ::unlinkat(dir, to, 0);  // the link made just now, so the file keeps its one name
    return Err(error);
  }
  if (!seen_free || !no_hard_links(errno)) return Err(last());
  struct stat st {};
  if (::fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return Err(std::make_error_code(std::errc::file_exists));
  }
  if (errno != ENOENT) return Err(last());
  if (renameat2_call(dir, from, dir, to, 0) != 0) return Err(last());
  return Unit{};
}

}  // namespace rename_detail

// Moves `from` to `to` within the folder open as `dir` (or relative to the working folder for
// AT_FDCWD) unless `to` exists. Failure: the system's error, EEXIST when `to` exists.
inline Status<std::error_code> rename_no_replace_at(
    int dir, const char* from, const char* to, Renameat2Call renameat2_call = system_renameat2,
    LinkatCall linkat_call = system_linkat) {
  return rename_detail::move(dir, from, to, renameat2_call, linkat_call, false);
}

// As `rename_no_replace_at`; where the file system has neither the rename nor hard links, a
// plain rename (`renameat2_call` without flags) once a look finds nothing at `to`. That leaves a
// window: a file another program puts at `to` between the look and the rename is replaced, and
// loses its name. Only for moves into a folder where no other program is expected to make that
// very name in that moment (the export's archive names), never for the app's own data.
inline Status<std::error_code> rename_if_free_at(int dir, const char* from, const char* to,
                                                 Renameat2Call renameat2_call = system_renameat2,
                                                 LinkatCall linkat_call = system_linkat) {
  return rename_detail::move(dir, from, to, renameat2_call, linkat_call, true);
}

// Moves `from` to `to` unless `to` exists. Failure: the system's error, EEXIST when `to` exists.
inline Status<std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to,
                                                 Renameat2Call renameat2_call = system_renameat2) {
  return rename_no_replace_at(AT_FDCWD, from.c_str(), to.c_str(), renameat2_call);
}

}  // namespace velmari
