// The app data folder's own lock; see data_dir_lock.h.
#include "store/data_dir_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/whole_file_lock.h"
#include "store/errors.h"

namespace velmari::store {

// Opens the lock file in the data folder, asks for a lock on the whole of it and keeps the
// descriptor in a shared object. The lock lasts until the last shared_ptr goes, when the
// destructor closes the descriptor.
std::string DataDirLock::held_text(const std::filesystem::path& data_dir) {
  return "Der Datenordner " + data_dir.string() +
         " wird schon von einer anderen laufenden velmari-Instanz benutzt (auf diesem oder einem "
         "anderen Rechner); beende sie zuerst";
}

Result<std::shared_ptr<DataDirLock>, std::string> DataDirLock::acquire(
    const std::filesystem::path& data_dir) {
  const std::filesystem::path path = data_dir / "velmari.lock";
  // Without O_EXCL a file left by an earlier run is accepted, since the lock and not the file's
  // existence marks a running instance. O_NOFOLLOW makes the open fail if "velmari.lock" is a
  // symbolic link.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    return Err(path.string() + ": " + io_error_text(std::error_code(errno, std::system_category())));
  }
  if (const int err = lock_whole_file(fd); err != 0) {
    // POSIX allows either code for a conflicting lock. No object owns the descriptor yet, so this
    // path must close it itself.
    if (err == EAGAIN || err == EACCES) {
      ::close(fd);
      return Err(held_text(data_dir));
    }
    // No lock service on this file system (ENOLCK, EINVAL, EOPNOTSUPP): run as before it.
    const std::string line = "Datenordner " + data_dir.string() + ": keine Sperre möglich (" +
                             io_error_text(std::error_code(err, std::system_category())) +
                             "); eine zweite Instanz auf ihm wird nicht erkannt\n";
    std::fputs(line.c_str(), stderr);
  }
  return std::shared_ptr<DataDirLock>(new DataDirLock(fd));
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmari::store
