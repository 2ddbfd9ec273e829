// GIF: an XMP packet (application extension "XMP DataXMP") that mentions "GPS" is blanked
// with spaces, and the C2PA manifests (application extensions "C2PA_GIF") become zero-filled
// comment extensions of the same layout when one of them carries location data or when the XMP
// was blanked. The block walk must reach the trailer, or the end of the file right after a
// whole block, or the file is refused.
//
// GIF stores XMP as raw text: a decoder reads the text's bytes as sub-block lengths, and the
// 258-byte "magic trailer" after the text (01, FF, FE, ... 01, 00, then the terminator 00)
// brings every such walk to the extension's terminator. Text of spaces keeps that promise, so
// the blanked file has the same block structure; the walk checks that it does.
#include <cstring>
#include <utility>
#include <vector>

#include "media/location/bytes.h"
#include "media/location/location_data.h"

namespace velmari::media::location {

using namespace detail;

namespace {

struct SubBlock {
  std::size_t payload;
  std::size_t length;
};

// Reads a sub-block chain from p. Answers false when the walk must end (a block that runs
// past the data, or a chain without its terminator); p then is meaningless.
bool read_chain(std::span<const std::uint8_t> d, std::size_t& p, std::vector<SubBlock>* blocks) {
  while (p < d.size()) {
    const std::size_t n = d[p];
    if (n == 0) {
      p += 1;
      return true;
    }
    if (p + n + 1 > d.size()) return false;
    if (blocks) blocks->push_back({p + 1, n});
    p += n + 1;
  }
  return false;
}

}  // namespace

namespace {

constexpr std::size_t kMagicTrailerBytes = 257;  // 01, FF down to 00; the terminator follows

bool is_magic_trailer(std::span<const std::uint8_t> d, std::size_t at) {
  if (d[at] != 0x01) return false;
  for (std::size_t i = 1; i < kMagicTrailerBytes; ++i) {
    if (d[at + i] != 0x100 - i) return false;
  }
  return true;
}

// Blanks the XMP text of an "XMP DataXMP" extension whose identifier sub-block begins at
// `chain_start` and whose terminator lies at `terminator`. Answers unchanged, changed, or
// malformed when the text mentions "GPS" but cannot be blanked safely.
Cleaning clean_gif_xmp(std::span<std::uint8_t> d, std::size_t chain_start, std::size_t terminator) {
  const std::size_t text_start = chain_start + 1 + 11;
  auto region = d.subspan(text_start, terminator - text_start);
  if (!contains(region, "GPS")) return Cleaning::unchanged;
  if (region.size() < kMagicTrailerBytes ||
      !is_magic_trailer(d, terminator - kMagicTrailerBytes)) {
    return Cleaning::malformed;
  }
  std::memset(region.data(), ' ', region.size() - kMagicTrailerBytes);
  std::size_t p = chain_start;
  if (!read_chain(d, p, nullptr) || p != terminator + 1) return Cleaning::malformed;
  return Cleaning::changed;
}

struct C2paExtension {
  std::size_t label_at;
  std::vector<SubBlock> blocks;
};

}  // namespace

Cleaning clean_gif(std::span<std::uint8_t> d) {
  if (d.empty()) return Cleaning::unchanged;
  if (d.size() < 13 || !(equals_at(d, 0, "GIF87a") || equals_at(d, 0, "GIF89a"))) {
    return Cleaning::malformed;
  }
  const std::uint8_t flags = d[10];
  std::size_t p = 13;
  if (flags & 0x80) p += 3u << ((flags & 7) + 1);
  if (p > d.size()) return Cleaning::malformed;
  bool changed = false;
  bool c2pa_location = false;
  std::vector<C2paExtension> c2pa;
  std::vector<SubBlock> blocks;
  for (;;) {
    // A file that ends right after a whole block has been walked to its end, trailer or not.
    if (p >= d.size()) break;
    const std::uint8_t b = d[p];
    if (b == 0x3B) break;
    if (b == 0x2C) {
      if (p + 9 >= d.size()) return Cleaning::malformed;
      const std::uint8_t packed = d[p + 9];
      const std::size_t table = (packed & 0x80) ? (3u << ((packed & 7) + 1)) : 0;
      p += 11 + table;
      if (p >= d.size() || !read_chain(d, p, nullptr)) return Cleaning::malformed;
    } else if (b == 0x21) {
      if (p + 1 >= d.size()) return Cleaning::malformed;
      const std::size_t label_at = p + 1;
      p += 2;
      if (p >= d.size()) return Cleaning::malformed;
      const std::size_t chain_start = p;
      blocks.clear();
      if (!read_chain(d, p, &blocks)) return Cleaning::malformed;
      if (d[label_at] != 0xFF || blocks.empty() || blocks[0].length != 11) continue;
      if (equals_at(d, blocks[0].payload, "XMP DataXMP")) {
        switch (clean_gif_xmp(d, chain_start, p - 1)) {
          case Cleaning::changed:
            changed = true;
            break;
          case Cleaning::malformed:
            return Cleaning::malformed;
          case Cleaning::unchanged:
            break;
        }
      } else if (equals_at(d, blocks[0].payload, "C2PA_GIF")) {
        std::vector<std::uint8_t> manifest;
        for (std::size_t i = 1; i < blocks.size(); ++i) {
          manifest.insert(manifest.end(), d.begin() + blocks[i].payload,
                          d.begin() + blocks[i].payload + blocks[i].length);
        }
        if (has_location_data(manifest)) c2pa_location = true;
        c2pa.push_back({label_at, blocks});
      }
    } else {
      return Cleaning::malformed;  // a byte that starts no block
    }
  }
  if (!changed && !c2pa_location) return Cleaning::unchanged;
  for (const auto& ext : c2pa) {
    d[ext.label_at] = 0xFE;
    for (const auto& blk : ext.blocks) std::memset(d.data() + blk.payload, 0, blk.length);
  }
  return Cleaning::changed;
}

Removal remove_from_gif(MediaFile& file) {
  Removal r;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
  if ((r.failure = file.read_at(0, bytes))) return r;
  return write_back(file, clean_gif(bytes), bytes);
}

}  // namespace velmari::media::location
