/*
 * Forwards positioned reads and writes to a borrowed descriptor, and tells by file identity
 * whether a folder entry still names the open file.
 */
#include "media/held_media_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmari::media {

using location::IoFailure;
using location::IoStatus;

IoStatus HeldMediaFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  return location::read_fully_at(fd_, offset, out);
}

IoStatus HeldMediaFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  return location::write_fully_at(fd_, offset, bytes);
}

IoStatus HeldMediaFile::sync() {
  while (::fsync(fd_) != 0) {
    // A signal can interrupt fsync before it finishes, so only EINTR repeats the call.
    if (errno != EINTR) return IoFailure::from_errno(errno);
  }
  return std::nullopt;
}

bool names_held_file(int dir_fd, const char* name, const struct stat& held) {
  struct stat named {};
  // A failed lookup, a missing name included, counts as false: convert_video_task then leaves the
  // part name alone but rejects a renamed output.
  return ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

}  // namespace velmari::media
