#include "media/held_media_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmari::media {

using location::IoFailure;
using location::IoStatus;

IoStatus HeldMediaFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoFailure::from_errno(errno);
    }
    if (n == 0) return IoFailure::unexpected_eof();
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

IoStatus HeldMediaFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoFailure::from_errno(errno);
    }
    if (n == 0) return IoFailure::from_errno(EIO);
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

IoStatus HeldMediaFile::sync() {
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return IoFailure::from_errno(errno);
  }
  return std::nullopt;
}

bool names_held_file(int dir_fd, const char* name, const struct stat& held) {
  struct stat named {};
  return ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace velmari::media
