// Positioned access to one media file while its location data is removed.
//
// The removal procedures never create, truncate, rename or resize a file: they read
// ranges, write ranges of the same bytes' length back, and flush. This seam holds exactly
// those operations so that the procedures run unchanged on a real file (PosixMediaFile)
// and on bytes in memory (MemoryMediaFile, used by the fuzzers and the failure tests).
// An instance is used by one thread at a time; it is not safe for concurrent use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmari::media::location {

// The kinds of failure callers tell apart; everything else is `other`. `not_regular` is a
// symbolic link, a folder, a FIFO or a device where a file was expected; `malformed` is a file
// whose structure the removal cannot follow to its end, so it cannot promise that no location
// data is left in it.
enum class IoKind {
  not_found,
  permission_denied,
  invalid_data,
  unexpected_eof,
  not_regular,
  malformed,
  other
};

// An I/O failure with the system's kind and text. `os_error` is the errno value when the
// failure came from the system, 0 when it is of the program's own making.
struct IoFailure {
  IoKind kind = IoKind::other;
  int os_error = 0;
  std::string message;

  static IoFailure from_errno(int err);
  static IoFailure invalid_data(std::string text);
  static IoFailure unexpected_eof();
  static IoFailure not_regular();
  static IoFailure malformed();
};

// An operation that can fail but gives nothing: no value means success.
using IoStatus = std::optional<IoFailure>;

// The whole span read from, or written to, an open descriptor at `offset`, through short reads
// and writes and interruptions; a read that meets the file's end is `unexpected_eof`.
IoStatus read_fully_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out);
IoStatus write_fully_at(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes);

class MediaFile {
 public:
  virtual ~MediaFile() = default;

  // The file's length in bytes, fixed when the file was opened.
  virtual std::uint64_t size() const = 0;

  // Fills `out` with the bytes from `offset`. A file that ends first fails with
  // unexpected_eof; `out` is then unspecified.
  virtual IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;

  // Writes all of `bytes` at `offset`. Callers only ever overwrite bytes inside the file.
  virtual IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;

  // Makes every earlier write durable on the storage device.
  virtual IoStatus sync() = 0;
};

// How a PosixMediaFile takes write access.
enum class WriteAccess {
  // Opened for reading and writing at once (a read-only file fails to open).
  up_front,
  // Opened for reading; the first write opens the file a second time for writing only,
  // so a file that needs no change is never opened for writing.
  on_first_write,
};

// A regular file reached without following a symbolic link: neither its own name nor its
// folder (the last part of the folder's path) may be a link, so a link planted at a staging
// name can never make the removal read or rewrite a file outside the profile. A second open
// for writing goes through the same folder descriptor and must find the same file.
class PosixMediaFile final : public MediaFile {
 public:
  // Opens an existing file; it is never created or truncated. A link, a folder, a FIFO or a
  // device fails with not_regular.
  static std::optional<std::unique_ptr<PosixMediaFile>> open(const std::filesystem::path& path,
                                                             WriteAccess access,
                                                             IoFailure* failure);
  // The same for `name` inside the folder open as `dir_fd` (which stays the caller's).
  static std::optional<std::unique_ptr<PosixMediaFile>> open_at(int dir_fd, const std::string& name,
                                                                WriteAccess access,
                                                                IoFailure* failure);
  ~PosixMediaFile() override;

  std::uint64_t size() const override { return size_; }
  IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  IoStatus sync() override;

 private:
  PosixMediaFile(int dir_fd, std::string name, int read_fd, int write_fd, std::uint64_t size)
      : dir_fd_(dir_fd), name_(std::move(name)), read_fd_(read_fd), write_fd_(write_fd),
        size_(size) {}

  int dir_fd_;  // owned; the folder the file was opened in
  std::string name_;
  int read_fd_;
  int write_fd_;  // -1 until write access is taken
  std::uint64_t size_;
};

// A file held in memory; its bytes can be inspected after the procedure ran.
class MemoryMediaFile final : public MediaFile {
 public:
  explicit MemoryMediaFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::uint64_t size() const override { return bytes_.size(); }
  IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  IoStatus sync() override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::uint64_t bytes_read() const { return bytes_read_; }
  std::uint64_t bytes_written() const { return bytes_written_; }
  int syncs() const { return syncs_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t bytes_read_ = 0;
  std::uint64_t bytes_written_ = 0;
  int syncs_ = 0;
};

}  // namespace velmari::media::location
