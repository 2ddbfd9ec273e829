// The app data folder's own lock: one running instance per data folder.
//
// The single-instance guard of the window (its lock and socket in the data folder's "instance"
// folder) hands later launches of one machine over to the running window; it takes no part in
// this lock, which holds also where that guard's lock does not reach (a network home whose file
// server ignores flock, two machines on one folder), and two instances on one folder delete each
// other's files and lose each other's saves.
// So the data folder carries its own lock: the file "velmari.lock" in it, held with an open file
// description's write lock (fcntl F_OFD_SETLK) for as long as the lock object lives. Such locks
// reach the file server on network file systems (NFS takes them as POSIX locks), are released
// by the kernel when the process ends however it ends, and are not inherited by child processes
// (the descriptor is close-on-exec).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/result.h"

namespace velmari::store {

class DataDirLock {
 public:
  // The German text of a data folder that another running instance holds.
  static std::string held_text(const std::filesystem::path& data_dir);

  // Takes the lock of `data_dir`, which exists. Failure: held_text when another instance (here
  // or on another machine) holds it; the system's text when the lock file cannot be opened. A
  // file system that takes no locks at all gives an unheld lock, after one line on standard
  // error, so that such a home still works as it did.
  static Result<std::shared_ptr<DataDirLock>, std::string> acquire(
      const std::filesystem::path& data_dir);

  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace velmari::store
