// Reading stored media back: whole files, ranges of at most 64 MiB, fingerprints, and which of
// a draft's files are missing; and the image-decoding fallback, which this system does not
// have.
//
// Every name is checked against the stored-name rule before a path is formed from it, and every
// file is opened as store/stored_file.h says: never through a symbolic link, only a regular file,
// whole reads and fingerprints within 300 MiB, nothing past the size the file had when opened.
// The commands hold no lock: `media_dir` copies the folder path under the open-profile lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_error.h"
#include "core/result.h"
#include "media/media_dir.h"

namespace velmari::media {

inline constexpr std::uint64_t kRangeLimit = 67'108'864;  // 64 MiB
inline constexpr std::size_t kFingerprintReadBytes = 1'048'576;

// The whole file.
Result<std::string, CommandError> media_read(const MediaDir& media_dir, std::string_view file_name);

// At most `length` bytes from `offset`; fewer at the end of the file, none at or beyond it.
// A length above 64 MiB is refused before the name is looked at.
Result<std::string, CommandError> media_read_range(const MediaDir& media_dir,
                                                   std::string_view file_name,
                                                   std::uint64_t offset, std::uint64_t length);

// BLAKE2b-256 of the whole file as 64 lowercase hexadecimal digits, read in 1 MiB blocks; a file
// above 300 MiB is refused before it is read.
Result<std::string, CommandError> media_fingerprint(const MediaDir& media_dir,
                                                    std::string_view file_name);

// The given names, in order and with repeats, that break the rule, cannot be examined or are
// not regular files reached without a symbolic link.
Result<std::vector<std::string>, CommandError> media_missing(
    const MediaDir& media_dir, const std::vector<std::string>& file_names);

// The decoding fallback: there is no image decoder here, so every image is answered with
// "Umwandeln geht auf diesem System nicht" (code unsupported). The bytes are only taken.
Result<std::string, CommandError> media_decode_image(std::string image_bytes);

}  // namespace velmari::media
