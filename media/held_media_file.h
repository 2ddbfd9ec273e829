// A media file as a commit or a conversion holds it open: the location removal reads and rewrites
// this very file through the descriptor, whatever is put under its name meanwhile, and the holder
// can tell afterwards whether a name holds it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <span>

#include "media/location/media_file.h"

namespace velmari::media {

class HeldMediaFile final : public location::MediaFile {
 public:
  // `fd` stays the caller's and must be open for reading, and for writing where a write comes.
  HeldMediaFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const override { return size_; }
  location::IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
  location::IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  location::IoStatus sync() override;

 private:
  int fd_;
  std::uint64_t size_;
};

// Whether the entry `name` in the folder open as `dir_fd`, not followed if it is a link, is the
// file `held` describes (its device and inode).
bool names_held_file(int dir_fd, const char* name, const struct stat& held);

}  // namespace velmari::media
