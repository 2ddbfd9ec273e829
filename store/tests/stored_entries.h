// Entries that stand in a profile folder under a stored name without the app having written them:
// what a reader of stored files meets when the disk holds something else than it wrote.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmari::testing {

// 64 GiB: a sparse file of this size takes no room on disk.
inline constexpr std::uint64_t kHugeSparseBytes = 64ull << 30;

enum class BadEntry { Fifo, LinkToDevZero, LinkOutside, HugeSparse, Folder };

struct BadEntryCase {
  const char* name;
  BadEntry kind;
};

inline const std::vector<BadEntryCase>& bad_entry_cases() {
  static const std::vector<BadEntryCase> cases = {
      {"a FIFO", BadEntry::Fifo},
      {"a link to /dev/zero", BadEntry::LinkToDevZero},
      {"a link to a file outside the profile", BadEntry::LinkOutside},
      {"a sparse 64 GiB file", BadEntry::HugeSparse},
      {"a folder", BadEntry::Folder},
  };
  return cases;
}

// Puts `kind` at `path` (whose folder exists); `outside` is a folder outside the profile, where
// the linked file is written. False when the entry could not be made.
inline bool make_bad_entry(BadEntry kind, const std::filesystem::path& path,
                           const std::filesystem::path& outside) {
  switch (kind) {
    case BadEntry::Fifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case BadEntry::LinkToDevZero:
      return ::symlink("/dev/zero", path.c_str()) == 0;
    case BadEntry::LinkOutside: {
      const std::filesystem::path secret = outside / "private.jpg";
      std::ofstream(secret, std::ios::binary) << "the user's own file";
      return ::symlink(secret.c_str(), path.c_str()) == 0;
    }
    case BadEntry::HugeSparse: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      const bool sized = ::ftruncate(fd, static_cast<off_t>(kHugeSparseBytes)) == 0;
      ::close(fd);
      return sized;
    }
    case BadEntry::Folder:
      return ::mkdir(path.c_str(), 0700) == 0;
  }
  return false;
}

}  // namespace velmari::testing
