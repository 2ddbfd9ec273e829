// A writer of stored ZIP archives: the data export's archive and the assistant extension's
// bundle are both written through it.
//
// Every archive it writes has the same fixed shape, so that two runs over the same entries give
// the same bytes: each entry is stored (method 0, no compression, no encryption), dated
// 1980-01-01 00:00:00 (DOS date 0x0021, time 0), with no extra fields, no file mode or other
// attributes and no comment; the archive has no comment and never uses ZIP64. Any standard ZIP
// reader opens it. The format itself is written by minizip.
//
// Invariants:
//  - An archive never reaches 4 GiB: a start or a write that would carry the finished archive
//    (its central directory included) past 4294967295 bytes, or its entry count to 65535, is
//    refused with an Archive error before a byte of it is handed to the sink. After such a
//    refusal the writer takes nothing more; the caller throws the output away.
//  - Entry names are unique within one archive; a repeated name is refused.
//  - Entries are written one after the other: starting one ends the one before.
//
// A writer is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.h"

namespace velmari::zip {

// A failure of the writer: Archive for its own refusals (text set), Io for a failure of the
// output or of a file it read (io set, text empty).
struct ZipError {
  enum class Kind { Archive, Io };
  Kind kind = Kind::Archive;
  std::string text;
  std::error_code io;

  static ZipError archive(std::string text) { return {Kind::Archive, std::move(text), {}}; }
  static ZipError from_io(std::error_code error) { return {Kind::Io, {}, error}; }
};

// Where the archive's bytes go: a seekable byte sequence (the writer goes back to fill in each
// entry's sizes and checksum). Implementations need not be thread-safe.
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  // Writes all of `size` bytes at the current position and moves past them. Failure: the
  // system's error; what was written of them is unknown.
  virtual Status<std::error_code> write(const char* data, std::size_t size) = 0;
  // Moves the position to `offset` (at most the current end). Failure: the system's error.
  virtual Status<std::error_code> seek(std::uint64_t offset) = 0;
  virtual std::uint64_t position() const = 0;
};

// Writes through an open file descriptor, from offset 0; the descriptor stays the caller's.
class FdSink final : public ZipSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  Status<std::error_code> write(const char* data, std::size_t size) override;
  Status<std::error_code> seek(std::uint64_t offset) override;
  std::uint64_t position() const override { return position_; }

 private:
  int fd_;
  std::uint64_t position_ = 0;
};

// Keeps the archive in memory.
class MemorySink final : public ZipSink {
 public:
  Status<std::error_code> write(const char* data, std::size_t size) override;
  Status<std::error_code> seek(std::uint64_t offset) override;
  std::uint64_t position() const override { return position_; }
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
  std::uint64_t position_ = 0;
};

// Keeps nothing and only counts: how large the archive would be.
class CountingSink final : public ZipSink {
 public:
  Status<std::error_code> write(const char*, std::size_t size) override;
  Status<std::error_code> seek(std::uint64_t offset) override;
  std::uint64_t position() const override { return position_; }
  std::uint64_t size() const { return size_; }

 private:
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
};

class ZipWriter {
 public:
  // The largest archive the writer produces: the ZIP format's 32-bit limit.
  static constexpr std::uint64_t kMaxArchiveBytes = 0xFFFFFFFFull;
  // The most entries an archive holds without ZIP64.
  static constexpr std::size_t kMaxEntries = 0xFFFE;

  // A writer whose archive begins at the sink's position 0. The sink must outlive the writer.
  explicit ZipWriter(ZipSink& sink);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the current entry, if any, and starts `name` (1 to 65535 bytes, not used before).
  Status<ZipError> start_entry(std::string_view name);
  // Appends bytes to the current entry.
  Status<ZipError> write(std::string_view bytes);
  // start_entry(name), then write(bytes).
  Status<ZipError> add_bytes(std::string_view name, std::string_view bytes);
  // start_entry(name), then the content of the regular file at `path`, read through a buffer of
  // 8192 bytes (reads interrupted by a signal are repeated), never more than the size it had when
  // opened. A symbolic link or any other non-regular file is refused as Io (ELOOP or EINVAL), and a
  // file that would carry the archive past its limit as Archive, before the entry is started.
  Status<ZipError> add_file(std::string_view name, const std::filesystem::path& path);
  // The same for the file `path` inside the folder open as `dir_fd` (which stays the caller's):
  // a reader that opened the folder without following a link reads only what is in it.
  Status<ZipError> add_file_at(std::string_view name, int dir_fd, const std::filesystem::path& path);
  // Ends the current entry and writes the central directory. The writer takes nothing after it.
  Status<ZipError> finish();

  // How many bytes the finished archive would take if it ended after what was given so far.
  std::uint64_t projected_size() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One entry of an archive built in memory.
struct ZipEntry {
  std::string name;
  std::string bytes;
};

// The whole archive of `entries`, in their order, as bytes.
Result<std::string, ZipError> stored_zip(const std::vector<ZipEntry>& entries);

}  // namespace velmari::zip
