/*
 * Answers the read-only media commands. Those that touch files first get the folder from
 * media_dir, so a closed profile fails before a name or length is looked at, then leave opening
 * and checking to the store functions. The fingerprint alone runs its own read loop, on the
 * descriptor of the opened file. Store errors become CommandError here.
 */
#include "media/reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "core/hex.h"
#include "core/media_file_name.h"
#include "media/blake2b.h"
#include "media/media_error.h"
#include "store/library_commands.h"
#include "store/stored_file.h"

namespace velmari::media {

namespace fs = std::filesystem;
using store::FileError;
using store::file_error_to_command_error;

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
  // A length of exactly kRangeLimit passes. Only the length is checked here; the offset goes to
  // read_at as given.
  if (length > kRangeLimit) {
    return Err(file_error_to_command_error(FileError::range_too_large(length)));
  }
  auto file = store::open_stored_file(dir, file_name);
  if (!file) return Err(file_error_to_command_error(file.error()));
  auto bytes = file->read_at(offset, length);
  if (!bytes) return Err(file_error_to_command_error(bytes.error()));
  return std::move(bytes).value();
}

Result<std::string, CommandError> media_fingerprint(const MediaDir& media_dir,
                                                    std::string_view file_name) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  auto file = store::open_stored_file(dir, file_name);
  if (!file) return Err(file_error_to_command_error(file.error()));
  // Only a file that could be uploaded is fingerprinted, and only the bytes it had when opened.
  if (file->size() > store::kStoredFileLimit) {
    return Err(file_error_to_command_error(
        FileError::too_large(file_name, file->size(), store::kStoredFileLimit)));
  }
  Blake2b256 hash;
  // One heap block serves every round. It starts uninitialised, so only the `got` bytes just read
  // may be hashed.
  std::unique_ptr<unsigned char[]> block(new unsigned char[kFingerprintReadBytes]);
  std::uint64_t left = file->size();
  // `left` starts at the size taken on opening, so bytes appended later are not read. A file of
  // 2,500,000 bytes is asked for as 1,048,576, 1,048,576 and 402,848; a short read only adds
  // rounds.
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFingerprintReadBytes));
    ssize_t got = ::read(file->fd(), block.get(), want);
    if (got < 0) {
      // An interrupted read delivered nothing, so `left` stays and the same request is repeated.
      if (errno == EINTR) continue;
      return Err(file_error_to_command_error(file_error_from_errno(errno)));
    }
    // End of file before `left` is used up means the file shrank after opening. Without this break
    // the loop would never end; the digest then covers the bytes read so far.
    if (got == 0) break;
    hash.update(block.get(), static_cast<std::size_t>(got));
    left -= static_cast<std::uint64_t>(got);
  }
  const auto digest = hash.finish();
  return lower_hex(digest.data(), digest.size());
}

Result<std::vector<std::string>, CommandError> media_missing(
    const MediaDir& media_dir, const std::vector<std::string>& file_names) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  std::vector<std::string> missing;
  for (const auto& name : file_names) {
    // A bad name is listed like an absent file and does not fail the call; the only error answered
    // here is that of media_dir.
    if (!store::is_stored_regular_file(dir, name)) missing.push_back(name);
  }
  return missing;
}

Result<std::string, CommandError> media_decode_image(std::string image_bytes) {
  // No decoder exists on this system; the bytes are released unread.
  std::string().swap(image_bytes);
  return Err(media_error_to_command_error(MediaError::unsupported()));
}

}  // namespace velmari::media
