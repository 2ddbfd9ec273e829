#include "media/reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/hex.h"
#include "media/blake2b.h"
#include "media/file_name.h"
#include "media/media_error.h"
#include "store/library_commands.h"

namespace velmari::media {

namespace fs = std::filesystem;
using store::FileError;
using store::file_error_to_command_error;

namespace {

// An open file descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens a stored media file for reading after checking its name; "not found" is the missing
// error naming the file.
Result<std::unique_ptr<Fd>, FileError> open_stored(const fs::path& dir, std::string_view name) {
  if (!is_media_file_name(name)) return Err(FileError::invalid_file_name(name));
  const fs::path path = dir / std::string(name);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return Err(FileError::missing(name));
    return Err(file_error_from_errno(errno));
  }
  return std::make_unique<Fd>(fd);
}

// Reads up to `n` bytes from `offset`, stopping early only at the end of the file.
Result<std::string, FileError> read_up_to(int fd, std::uint64_t offset, std::uint64_t n) {
  std::string out;
  out.resize(static_cast<std::size_t>(n));
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t got = ::pread(fd, out.data() + done, out.size() - done,
                          static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(file_error_from_errno(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return out;
}

Result<std::uint64_t, FileError> size_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(file_error_from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

Result<std::string, CommandError> media_read(const MediaDir& media_dir, std::string_view file_name) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  auto bytes = store::read_media_file(dir, file_name);
  if (!bytes) return Err(file_error_to_command_error(bytes.error()));
  return std::move(bytes).value();
}

Result<std::string, CommandError> media_read_range(const MediaDir& media_dir,
                                                   std::string_view file_name,
                                                   std::uint64_t offset, std::uint64_t length) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  if (length > kRangeLimit) {
    return Err(file_error_to_command_error(FileError::range_too_large(length)));
  }
  auto fd = open_stored(dir, file_name);
  if (!fd) return Err(file_error_to_command_error(fd.error()));
  auto size = size_of((*fd)->get());
  if (!size) return Err(file_error_to_command_error(size.error()));
  const std::uint64_t n = offset >= *size ? 0 : std::min(length, *size - offset);
  auto bytes = read_up_to((*fd)->get(), offset, n);
  if (!bytes) return Err(file_error_to_command_error(bytes.error()));
  return std::move(bytes).value();
}

Result<std::string, CommandError> media_fingerprint(const MediaDir& media_dir,
                                                    std::string_view file_name) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  auto fd = open_stored(dir, file_name);
  if (!fd) return Err(file_error_to_command_error(fd.error()));
  Blake2b256 hash;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kFingerprintReadBytes]);
  for (;;) {
    ssize_t got = ::read((*fd)->get(), block.get(), kFingerprintReadBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Err(file_error_to_command_error(file_error_from_errno(errno)));
    }
    if (got == 0) break;
    hash.update(block.get(), static_cast<std::size_t>(got));
  }
  const auto digest = hash.finish();
  return lower_hex(digest.data(), digest.size());
}

Result<std::vector<std::string>, CommandError> media_missing(
    const MediaDir& media_dir, const std::vector<std::string>& file_names) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  std::vector<std::string> missing;
  for (const auto& name : file_names) {
    struct stat st {};
    if (!is_media_file_name(name) || ::stat((dir / name).c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      missing.push_back(name);
    }
  }
  return missing;
}

Result<std::string, CommandError> media_decode_image(std::string image_bytes) {
  // No decoder exists on this system; the bytes are released unread.
  std::string().swap(image_bytes);
  return Err(media_error_to_command_error(MediaError::unsupported()));
}

}  // namespace velmari::media
