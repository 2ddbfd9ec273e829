// Moving a file to a name that must still be free: the one rename that never replaces a file
// (renameat2 with RENAME_NOREPLACE), and, where the file system has no such rename (NFS, some
// FUSE and older file systems answer EINVAL, old kernels ENOSYS), a hard link under the new name
// and the removal of the old one, which never replaces a file either.
//
// Invariant: a file already at the target is never touched; on failure both names are as they
// were.
#pragma once

#include <fcntl.h>
#include <stdio.h>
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

// Moves `from` to `to` within the folder open as `dir` (or relative to the working folder for
// AT_FDCWD) unless `to` exists. Failure: the system's error, EEXIST when `to` exists.
inline Status<std::error_code> rename_no_replace_at(
    int dir, const char* from, const char* to, Renameat2Call renameat2_call = system_renameat2,
    LinkatCall linkat_call = system_linkat) {
  auto last = [] { return std::error_code(errno, std::system_category()); };
  if (renameat2_call(dir, from, dir, to, RENAME_NOREPLACE) == 0) return Unit{};
  if (errno != EINVAL && errno != ENOSYS) return Err(last());
  if (linkat_call(dir, from, dir, to, 0) != 0) return Err(last());
  if (::unlinkat(dir, from, 0) != 0) {
    const std::error_code error = last();
    ::unlinkat(dir, to, 0);  // the link made just now, so the file keeps its one name
    return Err(error);
  }
  return Unit{};
}

// Moves `from` to `to` unless `to` exists. Failure: the system's error, EEXIST when `to` exists.
inline Status<std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to,
                                                 Renameat2Call renameat2_call = system_renameat2) {
  return rename_no_replace_at(AT_FDCWD, from.c_str(), to.c_str(), renameat2_call);
}

}  // namespace velmari
