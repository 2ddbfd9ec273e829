// Chunked staging of an upload into the open profile's media folder, and its commit under the
// stored name.
//
// The web user interface never hands the shell a path: it appends the medium's bytes chunk by
// chunk to "<stage>-staging.<ext>" in the media folder, then commits it (location data removed
// in place before it takes its final name) or discards it.
//
// Invariants:
//  - No path is formed from a stage id, extension or file name before it passed its rule, so
//    nothing outside the media folder can be named.
//  - A chunk is appended only at the staging file's current length: a chunk whose offset does
//    not match changes nothing (a first refused chunk leaves an empty staging file).
//  - A failed write leaves no staging file; a failed commit leaves the staging file in place.
//  - A committed file has been cleaned of location data, and its extension is the staged one,
//    so an "m4v" stage can never be committed. A file whose structure the cleaning cannot
//    follow to its end is refused ("Datei ist beschädigt, Ortsdaten lassen sich nicht sicher
//    entfernen: {fileName}", code invalid) and stays a staging file, unstored.
//  - Writers open what they write in the media folder opened as a folder that is no link, and
//    never through a link at the file's name: a link planted at a staging name is refused
//    ("keine gewöhnliche Datei: {}") and neither the file it points to nor the link is used.
// The functions take no lock: the open-profile lock is held only while `media_dir` copies the
// folder path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_error.h"
#include "core/result.h"
#include "media/media_dir.h"
#include "store/errors.h"

namespace velmari::media {

// "{stage}-staging.{ext}" in `media_dir`, or the invalid-file-name error naming
// "{stage}.{ext}" when the stage id or the staging extension breaks its rule.
Result<std::filesystem::path, store::FileError> staging_path(const std::filesystem::path& media_dir,
                                                             std::string_view stage,
                                                             std::string_view ext);

// An unsigned 64-bit decimal: digits with one optional leading "+", no sign, no space, no
// overflow; none otherwise.
std::optional<std::uint64_t> parse_chunk_offset(std::string_view text);

// The header values of one chunk, each as visible ASCII text, or empty when the header is
// missing or holds other bytes.
struct ChunkHeaders {
  std::string stage;   // "x-stage"
  std::string ext;     // "x-ext"
  std::string offset;  // "x-offset"
};

// Appends `chunk` to the staging file when its offset equals the file's length.
Status<CommandError> media_stage(const MediaDir& media_dir, std::string_view chunk,
                                 const ChunkHeaders& headers);

// Deletes the staging file; one that does not exist counts as deleted.
Status<CommandError> media_stage_discard(const MediaDir& media_dir, std::string_view stage,
                                         std::string_view ext);

// Removes the location data from the staging file and renames it to `file_name`, replacing a
// file of that name. The file is cleaned through a descriptor held from its opening to the end;
// when the name holds another file after the rename (one put under the staging name meanwhile),
// that file is deleted again and the commit fails: nothing uncleaned is ever stored.
Status<CommandError> media_commit(const MediaDir& media_dir, std::string_view stage,
                                  std::string_view ext, std::string_view file_name);

}  // namespace velmari::media
