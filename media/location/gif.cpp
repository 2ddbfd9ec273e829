// GIF: a C2PA manifest (application extension "C2PA_GIF") that carries location data becomes
// a zero-filled comment extension of the same layout. Nothing else of a GIF is examined.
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

bool clean_gif(std::span<std::uint8_t> d) {
  if (d.size() < 13 || !(equals_at(d, 0, "GIF87a") || equals_at(d, 0, "GIF89a"))) return false;
  const std::uint8_t flags = d[10];
  std::size_t p = 13;
  if (flags & 0x80) p += 3u << ((flags & 7) + 1);
  bool changed = false;
  std::vector<SubBlock> blocks;
  while (p < d.size()) {
    const std::uint8_t b = d[p];
    if (b == 0x2C) {
      if (p + 9 >= d.size()) break;
      const std::uint8_t packed = d[p + 9];
      const std::size_t table = (packed & 0x80) ? (3u << ((packed & 7) + 1)) : 0;
      p += 11 + table;
      if (p >= d.size()) break;
      if (!read_chain(d, p, nullptr)) break;
    } else if (b == 0x21) {
      if (p + 1 >= d.size()) break;
      const std::size_t label_at = p + 1;
      p += 2;
      if (p >= d.size()) break;
      blocks.clear();
      if (!read_chain(d, p, &blocks)) break;
      if (d[label_at] != 0xFF || blocks.empty() || blocks[0].length != 11 ||
          !equals_at(d, blocks[0].payload, "C2PA_GIF")) {
        continue;
      }
      std::vector<std::uint8_t> manifest;
      for (std::size_t i = 1; i < blocks.size(); ++i) {
        manifest.insert(manifest.end(), d.begin() + blocks[i].payload,
                        d.begin() + blocks[i].payload + blocks[i].length);
      }
      if (!has_location_data(manifest)) continue;
      d[label_at] = 0xFE;
      for (const auto& blk : blocks) std::memset(d.data() + blk.payload, 0, blk.length);
      changed = true;
    } else {
      break;  // the trailer 3B, or anything unknown
    }
  }
  return changed;
}

Removal remove_from_gif(MediaFile& file) {
  Removal r;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
  if ((r.failure = file.read_at(0, bytes))) return r;
  if (!clean_gif(bytes)) return r;
  if ((r.failure = file.write_at(0, bytes))) return r;
  if ((r.failure = file.sync())) return r;
  r.changed = true;
  return r;
}

}  // namespace velmari::media::location
