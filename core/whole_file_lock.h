// An open file description's write lock on a whole file (fcntl F_OFD_SETLK), the one way the
// program marks a file as in use by a running instance: the data folder's lock file, an export's
// ".part" file. Such a lock holds between threads of one process as between processes, reaches
// the file server on network file systems, is released with the last descriptor of the open
// file, and is never waited for.
#pragma once

#include <fcntl.h>

#include <cerrno>

namespace velmari {

// Takes the lock on `fd`'s whole file. 0 when granted, else the errno: EAGAIN or EACCES when
// another open file description holds it, another value when the file system takes no locks.
inline int lock_whole_file(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

}  // namespace velmari
