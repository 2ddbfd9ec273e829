// Opening the files the app stored in a profile folder (media, library) for reading.
//
// A profile folder and the files in it are what the app wrote, but their bytes come from the
// disk, and the disk may hold anything by the time they are read: a symbolic link to a file
// outside the profile or to a device, a FIFO, a sparse file of many gigabytes. So every read of
// a stored file goes through here:
// - the name must pass the stored media file-name rule before any path is formed from it;
// - neither the folder nor the file is reached through a symbolic link, and only a regular file
//   is read (a FIFO is opened without waiting for a writer and then refused);
// - a whole read is refused at once, before any byte is read, when the file is larger than the
//   limit it is read within, and no read goes past the size the file had when it was opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/errors.h"

namespace velmari::store {

// The largest stored file read whole or fingerprinted: the largest single medium any platform
// takes (300 MiB, the service's upload limit). A larger file can never be posted.
inline constexpr std::uint64_t kStoredFileLimit = 314'572'800;

// An open regular file in a profile folder and its size at opening. Closes itself.
class StoredFile {
 public:
  StoredFile(StoredFile&& other) noexcept;
  StoredFile& operator=(StoredFile&&) = delete;
  StoredFile(const StoredFile&) = delete;
  ~StoredFile();

  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }

  // Up to `n` bytes from `offset`, never past the size at opening; fewer only at that end.
  Result<std::string, FileError> read_at(std::uint64_t offset, std::uint64_t n) const;

 private:
  friend Result<StoredFile, FileError> open_stored_file(const std::filesystem::path&,
                                                        std::string_view);
  StoredFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// Opens <folder>/<name> for reading. InvalidFileName before any file access for a name outside
// the rule; Missing when the folder or the file does not exist; NotRegular when either is a
// symbolic link or the file is no regular file (a FIFO, a device, a folder); Io otherwise.
Result<StoredFile, FileError> open_stored_file(const std::filesystem::path& folder,
                                               std::string_view name);

// The whole file, or TooLarge (nothing read) when it holds more than `limit` bytes.
Result<std::string, FileError> read_stored_file(const std::filesystem::path& folder,
                                                std::string_view name,
                                                std::uint64_t limit = kStoredFileLimit);

// Whether <folder>/<name> is a regular file reached without a symbolic link; false for a name
// outside the rule and for anything that cannot be examined.
bool is_stored_regular_file(const std::filesystem::path& folder, std::string_view name);

// Opens `folder` itself for listing, never through a symbolic link: the descriptor, -1 when it
// does not exist, NotRegular when it is a symbolic link, Io otherwise (a file in its place).
Result<int, FileError> open_profile_folder(const std::filesystem::path& folder);

}  // namespace velmari::store
