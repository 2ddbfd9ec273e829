// PNG: the chunks that readers take location data from are cleaned where they lie, each with
// its CRC computed anew, and the image data (IDAT) is never read or written:
//  - Exif (an `eXIf` chunk, its type in any case as readers take it, with or without an "Exif"
//    header): the GPS IFD is zeroed as in a JPEG. Compressed Exif (a first byte 0, or a `zxIf`
//    chunk) cannot be inspected and becomes inert.
//  - Text (`tEXt`, `iTXt`, and the obsolete `tXMP` XMP chunk): text that mentions "GPS" is
//    blanked with spaces, whatever its keyword (XMP under "XML:com.adobe.xmp", or a keyword a
//    flipped bit has damaged); the keyword and the iTXt header stay.
//  - Compressed text (`zTXt`, compressed `iTXt`) cannot be inspected and becomes inert, and so
//    does a hex-encoded "Raw profile type ..." (Exif, APP1, XMP, IPTC, a Photoshop block, any of
//    which may hold GPS), except the colour profiles "Raw profile type icc" and "icm".
//  - C2PA manifests (`caBX`) become inert when one of them carries location data or when
//    anything else was changed.
// An inert chunk keeps its place and length: its type becomes `frEe` (ancillary, private,
// safe to copy, so every decoder skips it) and its data zeros.
//
// The walk goes chunk by chunk from the signature to IEND; a chunk that runs past the end or
// claims more than 2^31 - 1 bytes, or a file without IEND, is refused. Readers go on reading
// whole chunks after IEND, so those are cleaned too; bytes after IEND that hold no whole chunk
// end every reader's walk and are left as they are, as a JPEG's or GIF's trailing bytes are.
// CRCs are not checked: only the structure decides, and readers of metadata take a chunk
// whatever its CRC.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "media/location/bytes.h"
#include "media/location/location_data.h"

namespace velmari::media::location {

using namespace detail;

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::array<std::uint8_t, 4> kInertType = {'f', 'r', 'E', 'e'};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFF;
constexpr std::string_view kRawProfile = "Raw profile type ";

bool type_is(const PngChunk& c, std::string_view type) {
  return std::string_view(c.type.data(), 4) == type;
}

// Readers take an Exif chunk's type in any case ("exIf" was its first spelling).
bool type_folds_to(const PngChunk& c, std::string_view lower) {
  for (std::size_t i = 0; i < 4; ++i) {
    char ch = c.type[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != lower[i]) return false;
  }
  return true;
}

struct ChunkWalk {
  std::vector<PngChunk> chunks;
  bool complete = false;  // reached IEND
  IoStatus failure;
};

ChunkWalk walk_chunks(MediaFile& f) {
  ChunkWalk out;
  const std::uint64_t size = f.size();
  std::array<std::uint8_t, 8> head{};
  if (size < kSignature.size()) return out;
  if ((out.failure = f.read_at(0, head))) return out;
  if (head != kSignature) return out;
  bool ended = false;
  for (std::uint64_t p = kSignature.size(); size - p >= 12;) {
    if ((out.failure = f.read_at(p, head))) return out;
    PngChunk c;
    c.at = p;
    c.length = be32(head.data());
    std::memcpy(c.type.data(), head.data() + 4, 4);
    c.after_end = ended;
    // Before IEND such a chunk breaks the structure; after it, it ends what readers read.
    if (c.length > kMaxChunkLength || c.length > size - p - 12) break;
    out.chunks.push_back(c);
    if (!ended && type_is(c, "IEND")) ended = true;
    p += 12 + std::uint64_t{c.length};
  }
  out.complete = ended;
  return out;
}

enum class Action { keep, inert, rewrite, malformed };

// An Exif chunk's data (cleaned in place when the answer is rewrite).
Action clean_exif(std::span<std::uint8_t> data) {
  const std::size_t start = equals_at(data, 0, std::string_view("Exif\0\0", 6)) ? 6 : 0;
  auto tiff = data.subspan(start);
  if (tiff.empty()) return Action::keep;
  if (tiff[0] == 0) return Action::inert;  // compressed
  if (!(equals_at(tiff, 0, "II") || equals_at(tiff, 0, "MM"))) return Action::keep;
  switch (clear_exif_gps(tiff)) {
    case ExifGps::cleared:
      return Action::rewrite;
    case ExifGps::broken:
      return Action::malformed;
    case ExifGps::none:
      break;
  }
  return Action::keep;
}

Action blank_gps_text(std::span<std::uint8_t> text) {
  if (!contains(text, "GPS")) return Action::keep;
  std::memset(text.data(), ' ', text.size());
  return Action::rewrite;
}

// A tEXt, zTXt or iTXt chunk's data: keyword, 0, then for iTXt a compression flag, method,
// language tag, 0, translated keyword, 0; then the text.
Action clean_text(const PngChunk& c, std::span<std::uint8_t> data) {
  const std::size_t keyword_end = find(data, std::string_view("\0", 1), 0);
  if (keyword_end == std::string_view::npos) return blank_gps_text(data);  // text of no form
  const std::string_view keyword(reinterpret_cast<const char*>(data.data()), keyword_end);
  if (keyword == "Raw profile type icc" || keyword == "Raw profile type icm") return Action::keep;
  if (keyword.substr(0, kRawProfile.size()) == kRawProfile) return Action::inert;
  if (type_is(c, "zTXt")) return Action::inert;
  if (type_is(c, "tEXt")) return blank_gps_text(data.subspan(keyword_end + 1));
  // iTXt
  const std::size_t flag = keyword_end + 1;
  if (flag < data.size() && data[flag] != 0) return Action::inert;
  const std::size_t language_end = find(data, std::string_view("\0", 1), flag + 2);
  const std::size_t translated_end = language_end == std::string_view::npos
                                         ? language_end
                                         : find(data, std::string_view("\0", 1), language_end + 1);
  if (translated_end == std::string_view::npos) return blank_gps_text(data);
  return blank_gps_text(data.subspan(translated_end + 1));
}

bool is_metadata(const PngChunk& c) {
  return type_folds_to(c, "exif") || type_folds_to(c, "zxif") || type_is(c, "tEXt") ||
         type_is(c, "zTXt") || type_is(c, "iTXt") || type_is(c, "tXMP") || type_is(c, "caBX");
}

// What becomes of a metadata chunk other than caBX, whose data is `data` (changed in place
// when the answer is rewrite).
Action clean_chunk(const PngChunk& c, std::span<std::uint8_t> data) {
  if (type_folds_to(c, "exif")) return clean_exif(data);
  if (type_folds_to(c, "zxif")) return Action::inert;
  if (type_is(c, "tXMP")) return blank_gps_text(data);
  return clean_text(c, data);
}

void put_be32(std::uint8_t* out, uLong v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Writes a chunk's type, its new data of the same length, and their CRC.
IoStatus write_with_crc(MediaFile& f, const PngChunk& c, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(4 + data.size() + 4);
  std::memcpy(out.data(), c.type.data(), 4);
  std::copy(data.begin(), data.end(), out.begin() + 4);
  put_be32(out.data() + 4 + data.size(), crc32(0L, out.data(), static_cast<uInt>(4 + data.size())));
  return f.write_at(c.at + 4, out);
}

IoStatus make_inert(MediaFile& f, const PngChunk& c) {
  static const std::array<std::uint8_t, kZeroChunkBytes> zeros{};
  if (auto e = f.write_at(c.at + 4, kInertType)) return e;
  uLong crc = crc32(0L, kInertType.data(), 4);
  for (std::uint64_t q = 0; q < c.length;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), c.length - q));
    if (auto e = f.write_at(c.at + 8 + q, std::span(zeros).first(n))) return e;
    crc = crc32(crc, zeros.data(), static_cast<uInt>(n));
    q += n;
  }
  std::array<std::uint8_t, 4> tail{};
  put_be32(tail.data(), crc);
  return f.write_at(c.at + 8 + c.length, tail);
}

}  // namespace

std::optional<std::vector<PngChunk>> list_png_chunks(std::span<const std::uint8_t> bytes) {
  MemoryMediaFile file(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ChunkWalk walk = walk_chunks(file);
  if (walk.failure || !walk.complete) return std::nullopt;
  return std::move(walk.chunks);
}

Removal remove_from_png(MediaFile& file) {
  Removal r;
  if (file.size() == 0) return r;
  ChunkWalk walk = walk_chunks(file);
  if (walk.failure) {
    r.failure = std::move(walk.failure);
    return r;
  }
  if (!walk.complete) {
    r.failure = IoFailure::malformed();
    return r;
  }

  // First pass, without writing: every metadata chunk is read and judged, so that a refused
  // file is left as it was. The second pass reads the chunks to rewrite again, one at a time.
  struct Edit {
    const PngChunk* chunk;
    Action action;
  };
  std::vector<Edit> edits;
  std::vector<const PngChunk*> manifests;
  bool c2pa_location = false;
  std::vector<std::uint8_t> data;
  for (const PngChunk& c : walk.chunks) {
    if (c.length == 0 || !is_metadata(c)) continue;
    const bool manifest = type_is(c, "caBX");
    if (manifest) manifests.push_back(&c);
    if (c.length > kMaxPngMetadataChunkBytes) {
      // Too large to inspect: assume the worst.
      if (manifest) {
        c2pa_location = true;
      } else {
        edits.push_back({&c, Action::inert});
      }
      continue;
    }
    data.resize(c.length);
    if ((r.failure = file.read_at(c.at + 8, data))) return r;
    if (manifest) {
      if (has_location_data(data)) c2pa_location = true;
      continue;
    }
    const Action action = clean_chunk(c, data);
    if (action == Action::malformed) {
      r.failure = IoFailure::malformed();
      return r;
    }
    if (action != Action::keep) edits.push_back({&c, action});
  }
  if (edits.empty() && !c2pa_location) return r;
  for (const PngChunk* c : manifests) edits.push_back({c, Action::inert});

  for (const Edit& e : edits) {
    if (e.action == Action::inert) {
      if ((r.failure = make_inert(file, *e.chunk))) return r;
      continue;
    }
    data.resize(e.chunk->length);
    if ((r.failure = file.read_at(e.chunk->at + 8, data))) return r;
    clean_chunk(*e.chunk, data);
    if ((r.failure = write_with_crc(file, *e.chunk, data))) return r;
  }
  if ((r.failure = file.sync())) return r;
  r.changed = true;
  return r;
}

}  // namespace velmari::media::location
