// POSIX and in-memory backends of the MediaFile seam.
#include "media/location/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmari::media::location {

IoFailure IoFailure::from_errno(int err) {
  IoFailure f;
  f.os_error = err;
  f.message = std::system_category().message(err);
  switch (err) {
    // Only a missing entry is "not found": a path through something that is no folder
    // (ENOTDIR) is a failure of its own, which callers report with the system's text.
    case ENOENT:
      f.kind = IoKind::not_found;
      break;
    case EACCES:
    case EPERM:
      f.kind = IoKind::permission_denied;
      break;
    default:
      f.kind = IoKind::other;
  }
  return f;
}

IoFailure IoFailure::invalid_data(std::string text) {
  IoFailure f;
  f.kind = IoKind::invalid_data;
  f.message = std::move(text);
  return f;
}

IoFailure IoFailure::unexpected_eof() {
  IoFailure f;
  f.kind = IoKind::unexpected_eof;
  f.message = "Datei endet früher als erwartet";
  return f;
}

namespace {

int open_retrying(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::optional<std::unique_ptr<PosixMediaFile>> PosixMediaFile::open(
    const std::filesystem::path& path, WriteAccess access, IoFailure* failure) {
  const bool rw = access == WriteAccess::up_front;
  int fd = open_retrying(path.c_str(), rw ? O_RDWR : O_RDONLY);
  if (fd < 0) {
    *failure = IoFailure::from_errno(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *failure = IoFailure::from_errno(errno);
    ::close(fd);
    return std::nullopt;
  }
  // A directory opens read-only on Linux; reading it fails later with EISDIR, which is
  // the system's own answer for it.
  return std::unique_ptr<PosixMediaFile>(
      new PosixMediaFile(path, fd, rw ? fd : -1, static_cast<std::uint64_t>(st.st_size)));
}

PosixMediaFile::~PosixMediaFile() {
  if (write_fd_ >= 0 && write_fd_ != read_fd_) ::close(write_fd_);
  if (read_fd_ >= 0) ::close(read_fd_);
}

IoStatus PosixMediaFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(read_fd_, out.data() + done, out.size() - done,
                        static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoFailure::from_errno(errno);
    }
    if (n == 0) return IoFailure::unexpected_eof();
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

IoStatus PosixMediaFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (write_fd_ < 0) {
    // Write only: no create, no truncate, no append.
    int fd = open_retrying(path_.c_str(), O_WRONLY);
    if (fd < 0) return IoFailure::from_errno(errno);
    write_fd_ = fd;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(write_fd_, bytes.data() + done, bytes.size() - done,
                         static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoFailure::from_errno(errno);
    }
    if (n == 0) return IoFailure::from_errno(EIO);
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

IoStatus PosixMediaFile::sync() {
  int fd = write_fd_ >= 0 ? write_fd_ : read_fd_;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return IoFailure::from_errno(errno);
  return std::nullopt;
}

IoStatus MemoryMediaFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (out.empty()) return std::nullopt;
  if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
    return IoFailure::unexpected_eof();
  }
  std::memcpy(out.data(), bytes_.data() + offset, out.size());
  bytes_read_ += out.size();
  return std::nullopt;
}

IoStatus MemoryMediaFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  // The procedures promise never to grow a file; a write past the end is their fault.
  if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset) {
    return IoFailure::invalid_data("Schreiben hinter das Dateiende");
  }
  std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
  bytes_written_ += bytes.size();
  return std::nullopt;
}

IoStatus MemoryMediaFile::sync() {
  ++syncs_;
  return std::nullopt;
}

}  // namespace velmari::media::location
