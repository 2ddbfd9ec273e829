// POSIX and in-memory backends of the MediaFile seam.
#include "media/location/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmari::media::location {

// Keeps the raw errno and the system's text whatever the kind, so a code that falls under other
// can still be told apart.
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

// Made without an errno, since the system does not treat reaching the end of a file as an error.
IoFailure IoFailure::unexpected_eof() {
  IoFailure f;
  f.kind = IoKind::unexpected_eof;
  f.message = "Datei endet früher als erwartet";
  return f;
}

// Answers three cases: a link at the file's name, an opened object that is no regular file, and a
// name that leads to a different file when write_at reopens it.
IoFailure IoFailure::not_regular() {
  IoFailure f;
  f.kind = IoKind::not_regular;
  f.message = "keine gewöhnliche Datei";
  return f;
}

IoFailure IoFailure::malformed() {
  IoFailure f;
  f.kind = IoKind::malformed;
  f.message = "Aufbau der Datei nicht bis zum Ende lesbar";
  return f;
}

namespace {

// Answers the descriptor, or a negative value with errno set for the caller to read at once. No
// mode is passed on, so flags must not contain O_CREAT.
int open_retrying(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A link at the file's name answers ELOOP with O_NOFOLLOW; a link in the folder's place
// answers ENOTDIR with O_DIRECTORY, as a file there does.
IoFailure open_failure(int err) {
  if (err == ELOOP) return IoFailure::not_regular();
  return IoFailure::from_errno(err);
}

}  // namespace

// Opens the folder first and then the name inside it. A bare "a.jpg" has no parent path and uses
// "."; O_NOFOLLOW on the folder applies to the last component of its path.
std::optional<std::unique_ptr<PosixMediaFile>> PosixMediaFile::open(
    const std::filesystem::path& path, WriteAccess access, IoFailure* failure) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  const int dir_fd = open_retrying(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (dir_fd < 0) {
    *failure = open_failure(errno);
    return std::nullopt;
  }
  // open_at keeps its own duplicate of the folder descriptor, so this one is closed on success and
  // failure alike.
  auto file = open_at(dir_fd, path.filename().string(), access, failure);
  ::close(dir_fd);
  return file;
}

// Borrows dir_fd, which stays the caller's to close. On failure *failure is filled in and whatever
// was opened here is closed again.
std::optional<std::unique_ptr<PosixMediaFile>> PosixMediaFile::open_at(int dir_fd,
                                                                        const std::string& name,
                                                                        WriteAccess access,
                                                                        IoFailure* failure) {
  // With up_front, missing write permission shows up here; otherwise the file is opened for
  // reading and write_at opens it for writing when first needed.
  const bool rw = access == WriteAccess::up_front;
  // O_NONBLOCK: a FIFO at the name is opened without waiting for a writer, then refused.
  int fd = open_retrying(dir_fd, name.c_str(), (rw ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *failure = open_failure(errno);
    return std::nullopt;
  }
  // Asks the descriptor, not the name, so the type check and the size describe the file actually
  // opened even if the name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *failure = IoFailure::from_errno(errno);
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *failure = IoFailure::not_regular();
    ::close(fd);
    return std::nullopt;
  }
  // The duplicate lets the object outlive the caller's descriptor; write_at needs it to find the
  // name again in the same folder.
  const int own_dir = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (own_dir < 0) {
    *failure = IoFailure::from_errno(errno);
    ::close(fd);
    return std::nullopt;
  }
  return std::unique_ptr<PosixMediaFile>(new PosixMediaFile(
      own_dir, name, fd, rw ? fd : -1, static_cast<std::uint64_t>(st.st_size)));
}

PosixMediaFile::~PosixMediaFile() {
  // After an up_front open both members hold the same descriptor; closing it twice could hit an
  // unrelated file that had been given the number since.
  if (write_fd_ >= 0 && write_fd_ != read_fd_) ::close(write_fd_);
  if (read_fd_ >= 0) ::close(read_fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

// Fills all of out or fails. pread may deliver less than asked: of 100 bytes at offset 0 it may
// give 60, and the next round asks for 40 at offset 60.
IoStatus read_fully_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoFailure::from_errno(errno);
    }
    if (n == 0) return IoFailure::unexpected_eof();
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// A failure can come after earlier rounds have already written the first done bytes; they are not
// taken back.
IoStatus write_fully_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoFailure::from_errno(errno);
    }
    // Without this exit, a pwrite that makes no progress would repeat forever.
    if (n == 0) return IoFailure::from_errno(EIO);
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

IoStatus PosixMediaFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  return read_fully_at(read_fd_, offset, out);
}

IoStatus PosixMediaFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (write_fd_ < 0) {
    // Write only: no create, no truncate, no append, no link; and the very file that was read,
    // not one put under its name since.
    int fd = open_retrying(dir_fd_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return open_failure(errno);
    struct stat read_st {}, write_st {};
    if (::fstat(read_fd_, &read_st) != 0 || ::fstat(fd, &write_st) != 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return IoFailure::from_errno(err);
    }
    // Device and inode together identify a file; read_fd_ stays open, so its inode number cannot
    // be reused in the meantime.
    if (read_st.st_dev != write_st.st_dev || read_st.st_ino != write_st.st_ino) {
      ::close(fd);
      return IoFailure::not_regular();
    }
    // Stored only after the identity check, so a refused reopening leaves no write descriptor
    // behind and later writes reuse this one.
    write_fd_ = fd;
  }
  return write_fully_at(write_fd_, offset, bytes);
}

IoStatus PosixMediaFile::sync() {
  // fsync flushes the file itself, not just what one descriptor wrote, so the read descriptor
  // serves when nothing has been opened for writing.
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
  // Testing the offset first keeps the subtraction from wrapping. With 10 bytes, a read of 4 at
  // offset 8 is refused because only 2 remain, and nothing is copied.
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
  // Counts accepted writes only; check_removal relies on a zero count to prove that a refused or
  // unchanged file was left alone.
  bytes_written_ += bytes.size();
  return std::nullopt;
}

IoStatus MemoryMediaFile::sync() {
  // Counted even when nothing was written, so a needless flush is noticed too.
  ++syncs_;
  return std::nullopt;
}

}  // namespace velmari::media::location
