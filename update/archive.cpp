// Downloaded archives as unnamed temporary files (see updater.h).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "update/updater.h"

namespace velmari::update {

namespace {

std::string system_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

}  // namespace

Result<Archive, std::string> Archive::create_temporary() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // The kernel frees an unnamed file when its last descriptor closes, so nothing needs cleaning
  // up. Any failure here, not just a lack of O_TMPFILE support, leads to the named attempt.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, removed at once.
    std::string path = (dir / "velmari-update-XXXXXX").string();
    // mkostemp replaces the X's inside path itself, so the unlink below gets the real name.
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return Err(system_text(errno));
    ::unlink(path.c_str());
  }
  return Archive(fd);
}

Result<Archive, std::string> Archive::from_bytes(std::span<const std::uint8_t> bytes) {
  auto archive = create_temporary();
  if (!archive) return archive;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the data: if 4 of 10 bytes go, the next call sends 6 from
    // offset 4.
    const ssize_t n = ::write(archive->fd(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(system_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  archive->set_size(bytes.size());
  return archive;
}

Archive::Archive(Archive&& other) noexcept
    : fd_(other.fd_), size_(other.size_), map_(other.map_), map_size_(other.map_size_) {
  // With no descriptor and no mapping left, the destructor of the moved-from object frees nothing.
  other.fd_ = -1;
  other.map_ = nullptr;
  other.map_size_ = 0;
}

Archive& Archive::operator=(Archive&& other) noexcept {
  if (this != &other) {
    // What this object held is freed first; on self-assignment that would destroy the source too,
    // hence the test.
    release();
    fd_ = other.fd_;
    size_ = other.size_;
    map_ = other.map_;
    map_size_ = other.map_size_;
    other.fd_ = -1;
    other.map_ = nullptr;
    other.map_size_ = 0;
  }
  return *this;
}

Archive::~Archive() { release(); }

void Archive::release() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
  if (fd_ >= 0) ::close(fd_);
  map_ = nullptr;
  fd_ = -1;
}

Result<std::span<const std::uint8_t>, std::string> Archive::bytes() const {
  // mmap refuses a length of zero, so an empty archive is answered without it.
  if (size_ == 0) return std::span<const std::uint8_t>();
  if (map_ == nullptr) {
    void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (m == MAP_FAILED) return Err(system_text(errno));
    // The mapping is kept for later calls, and the returned span is valid only until release()
    // unmaps it.
    map_ = m;
    map_size_ = size_;
  }
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map_), size_);
}

}  // namespace velmari::update
