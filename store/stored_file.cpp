// Reading stored files of a profile folder; see stored_file.h for what is refused and why.
#include "store/stored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/media_file_name.h"
#include "core/unique_fd.h"

namespace velmari::store {
namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) { return {err, std::system_category()}; }

int open_retrying(int dir_fd, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir_fd, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Result<int, FileError> open_profile_folder(const fs::path& folder) {
  // O_NOFOLLOW refuses a link as the last part of the path: a profile's own folders are never
  // links, and following one would read (or clean) a folder the app did not make.
  const int fd = open_retrying(AT_FDCWD, folder.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int err = errno;
  if (err == ENOENT) return -1;
  // With O_DIRECTORY a link answers ENOTDIR as a file in the folder's place does.
  struct stat st {};
  if (err == ELOOP || (err == ENOTDIR && ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
    return Err(FileError::linked_folder(folder.string()));
  }
  return Err(FileError::io(errno_code(err)));
}

StoredFile::StoredFile(StoredFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

StoredFile::~StoredFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::string, FileError> StoredFile::read_at(std::uint64_t offset, std::uint64_t n) const {
  if (offset >= size_) return std::string();
  if (n > size_ - offset) n = size_ - offset;
  std::string out;
  out.resize(static_cast<std::size_t>(n));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(FileError::io(errno_code(errno)));
    }
    if (got == 0) break;  // shrunk since it was opened
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return out;
}

Result<StoredFile, FileError> open_stored_file(const fs::path& folder, std::string_view name) {
  if (!media::is_media_file_name(name)) return Err(FileError::invalid_file_name(name));
  VELMARI_ASSIGN_OR_RETURN(const int dir_fd, open_profile_folder(folder));
  if (dir_fd < 0) return Err(FileError::missing(name));
  UniqueFd dir{dir_fd};
  // O_NONBLOCK: opening a FIFO never waits for a writer; reads of a regular file ignore it.
  const std::string owned(name);
  const int fd = open_retrying(dir_fd, owned.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Err(FileError::missing(name));
    if (errno == ELOOP) return Err(FileError::not_regular(name));
    return Err(FileError::io(errno_code(errno)));
  }
  UniqueFd file{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(FileError::io(errno_code(errno)));
  if (!S_ISREG(st.st_mode)) return Err(FileError::not_regular(name));
  file.release();
  return StoredFile(fd, static_cast<std::uint64_t>(st.st_size));
}

Result<std::string, FileError> read_stored_file(const fs::path& folder, std::string_view name,
                                                std::uint64_t limit) {
  VELMARI_ASSIGN_OR_RETURN(const StoredFile file, open_stored_file(folder, name));
  if (file.size() > limit) return Err(FileError::too_large(name, file.size(), limit));
  return file.read_at(0, file.size());
}

bool is_stored_regular_file(const fs::path& folder, std::string_view name) {
  if (!media::is_media_file_name(name)) return false;
  auto dir_fd = open_profile_folder(folder);
  if (!dir_fd || *dir_fd < 0) return false;
  UniqueFd dir{*dir_fd};
  struct stat st {};
  const std::string owned(name);
  return ::fstatat(*dir_fd, owned.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace velmari::store
