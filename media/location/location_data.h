// Removal of embedded location data from photos and videos, in place.
//
// Invariants every procedure keeps:
//  - The file's path, name and length never change: nothing is created, truncated, renamed,
//    inserted or removed. A structure that carried location data becomes an inert structure
//    of the same size (a JPEG comment segment, a GIF comment extension, a PNG chunk of the
//    private type `frEe`, an ISO BMFF `free` box) with zeroed contents; XMP text inside a
//    JPEG, GIF or PNG is blanked with spaces.
//  - A file that needs no change is neither written nor flushed; a changed file is flushed
//    to the storage device before success is answered.
//  - A file whose structure a walk cannot follow to its proper end (a JPEG to its start of
//    scan, a GIF to its trailer, a PNG chunk by chunk to its IEND chunk, an ISO BMFF file box
//    by box to its last byte, and every container and metadata list entered on the way) is
//    refused with the malformed failure, and nothing of it is written: what lies beyond the
//    break may be read by other programs and may carry location data, so no promise can be
//    made for it. An empty file holds nothing and is unchanged.
//  - Neither the file nor its folder is reached through a symbolic link (PosixMediaFile).
//  - Cost follows the size of the metadata, not of the file: a JPEG is read only up to its
//    start of scan, a PNG only in its chunk headers and metadata chunks, an ISO BMFF file only
//    in its `moov` box and top-level `uuid` boxes.
//  - C2PA content credentials are a unit: dropped when they carry location data themselves
//    or when anything else in the file was changed, else left byte for byte.
// The functions are synchronous, keep no state between calls and take no lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "media/location/media_file.h"

namespace velmari::media::location {

enum class Format { none, jpeg, gif, png, bmff };

// The procedure for a file extension, compared after ASCII lower-casing: jpg and jpeg,
// gif, png, mp4/mov/m4v; everything else (pdf, the empty text ...) is none.
Format format_for_extension(std::string_view ext);

// Removes the location data of the file at `path`, whose format `ext` names. Answers
// whether any byte was rewritten, or the I/O failure (with the system's kind and text; a
// link or other non-regular file is not_regular, a structure that breaks off is malformed).
// A file of format none is not even opened.
Result<bool, IoFailure> remove_location_data(const std::filesystem::path& path,
                                             std::string_view ext);
// The same for `name` inside the folder open as `dir_fd`.
Result<bool, IoFailure> remove_location_data_at(int dir_fd, const std::string& name,
                                                std::string_view ext);

// The same procedures on an already opened file. Answer changed, or the failure.
struct Removal {
  bool changed = false;
  IoStatus failure;
};
Removal remove_from_jpeg(MediaFile& file);
Removal remove_from_gif(MediaFile& file);
Removal remove_from_png(MediaFile& file);
Removal remove_from_bmff(MediaFile& file);
Removal remove_from_file(MediaFile& file, Format format);

// --- Content tests shared by all formats -------------------------------------------------

// Whether a block (a C2PA manifest) carries location data: the texts "GPSLatitude" or
// "GPSLongitude", a "brob" box (compressed, so it cannot be inspected), or an Exif block
// with a GPS IFD. At most 64 Exif blocks are parsed; a 65th counts as location data.
bool has_location_data(std::span<const std::uint8_t> bytes);

enum class ByteOrder { little, big };

struct GpsIfd {
  std::uint32_t offset = 0;  // from the first TIFF byte
  ByteOrder order = ByteOrder::big;
  std::uint16_t entries = 0;  // never 0
};

// The GPS IFD of a TIFF structure (the bytes after a JPEG's Exif header), when IFD0 has a
// GPS pointer entry and the whole GPS IFD (count, entries, next offset) lies inside.
std::optional<GpsIfd> find_gps_ifd(std::span<const std::uint8_t> tiff);

// The same lookup, telling a missing GPS IFD from one that IFD0 points to but that runs past
// the end of the TIFF data (`broken`: its first entries may still be read by other programs).
enum class GpsIfdState { absent, present, broken };
struct GpsIfdLookup {
  GpsIfdState state = GpsIfdState::absent;
  GpsIfd ifd;  // when present
};
GpsIfdLookup look_up_gps_ifd(std::span<const std::uint8_t> tiff);

// Zeroes the GPS IFD of a TIFF structure (its count, entries and next offset) and the
// out-of-line values its entries point to; IFD0's pointer entry stays and now points to an IFD
// without entries. `broken`: the GPS IFD runs past the end, nothing was changed.
enum class ExifGps { none, cleared, broken };
ExifGps clear_exif_gps(std::span<std::uint8_t> tiff);

// --- JPEG ---------------------------------------------------------------------------------

// One marker segment: FF, marker, two length bytes at payload_start - 4 .. payload_start,
// payload up to end (exclusive).
struct JpegSegment {
  std::size_t payload_start = 0;
  std::uint8_t marker = 0;
  std::size_t end = 0;
};

// The segments before the start of scan, in file order.
std::vector<JpegSegment> list_jpeg_segments(std::span<const std::uint8_t> bytes);

// What a cleaning pass over bytes in memory came to. `malformed`: the walk broke off before
// the structure's end; the bytes may have been changed in memory and must not be written.
enum class Cleaning { unchanged, changed, malformed };

// The end of a cleaning pass over the file's first bytes in memory (JPEG, GIF): unchanged answers
// unchanged and writes nothing; malformed answers the malformed failure and writes nothing;
// changed writes `bytes` back at the file's start and flushes the file before it answers changed.
Removal write_back(MediaFile& file, Cleaning cleaning, std::span<const std::uint8_t> bytes);

// Cleans the JPEG head in `head` (the file's bytes from 0 up to at least the start of scan;
// `file_size` is the whole file's length).
Cleaning clean_jpeg_head(std::span<std::uint8_t> head, std::uint64_t file_size);

// --- GIF ----------------------------------------------------------------------------------

// Cleans a whole GIF in memory: GPS-bearing XMP ("XMP DataXMP" application extension) is
// blanked with spaces, C2PA manifests are dropped under the C2PA rule.
Cleaning clean_gif(std::span<std::uint8_t> bytes);

// --- PNG ----------------------------------------------------------------------------------

// One chunk: length, type, data, CRC. `at` is the offset of its length field; the data lies
// from at + 8 to at + 8 + length, the CRC in the four bytes after it.
struct PngChunk {
  std::uint64_t at = 0;
  std::uint32_t length = 0;
  std::array<char, 4> type{};
  bool after_end = false;  // a whole chunk after the IEND chunk, which readers still read
};

// The chunks of a PNG file in file order, up to and including IEND and then every whole chunk
// after it, or none when the structure breaks off first (a bad signature, a chunk that runs
// past the end or claims more than 2^31 - 1 bytes, no IEND).
std::optional<std::vector<PngChunk>> list_png_chunks(std::span<const std::uint8_t> bytes);

// Limits of the PNG procedure: a metadata chunk larger than this is not read; it becomes
// inert (a C2PA manifest that large counts as carrying location data).
inline constexpr std::uint32_t kMaxPngMetadataChunkBytes = 16'777'216;

// --- ISO BMFF -----------------------------------------------------------------------------

// Walks the boxes in [start, end) of `buffer` and clears location boxes, location metadata
// items and GPS-bearing XMP in place; at most 16 levels below the top-level box. Answers
// whether anything was cleared; `*complete` becomes false (and is never set true) when a
// walk that was entered broke off or went deeper than the limit.
bool clear_location_boxes(std::span<std::uint8_t> buffer, std::size_t start, std::size_t end,
                          int depth, bool* complete);

// Limits of the ISO BMFF procedure.
inline constexpr std::uint64_t kMaxMoovBytes = 268'435'456;
inline constexpr std::uint64_t kMaxUuidBytes = 16'777'216;
inline constexpr std::size_t kZeroChunkBytes = 65'536;
inline constexpr int kMaxBoxDepth = 16;

}  // namespace velmari::media::location
