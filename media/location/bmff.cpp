// ISO BMFF (mp4, mov, m4v): location boxes (loci, ©xyz), location items of QuickTime
// metadata and GPS-bearing XMP become `free` boxes with zeroed payloads; C2PA manifest boxes
// (top-level uuid) are dropped the same way under the C2PA rule. Only `moov` (at most
// 256 MiB) and top-level `uuid` boxes (at most 16 MiB) are read, one at a time, so the media
// data is never read and every chunk offset stays valid.
//
// Every walk that is entered (the top level, moov, trak, udta, meta and its children, ilst,
// keys) must go box by box to the end of its range; a box header that claims less than itself
// or more than its range, a keys list that breaks off, or nesting beyond the depth limit refuses
// the file, since what lies beyond is read by other programs. Fewer than 8 bytes left at the end
// of a range hold no box (QuickTime ends some lists with four zero bytes) and are allowed.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <vector>

#include "media/location/bytes.h"
#include "media/location/location_data.h"

namespace velmari::media::location {

using namespace detail;

namespace {

constexpr std::array<std::uint8_t, 16> kXmpUuid = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                                   0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
constexpr std::array<std::uint8_t, 16> kC2paUuid = {0xD8, 0xFE, 0xC3, 0xD6, 0x1B, 0x0E, 0x48, 0x3C,
                                                    0x92, 0x97, 0x58, 0x28, 0x87, 0x7E, 0xC4, 0x81};

constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}
constexpr std::uint32_t kMoov = fourcc("moov"), kTrak = fourcc("trak"), kUdta = fourcc("udta"),
                        kMeta = fourcc("meta"), kHdlr = fourcc("hdlr"), kKeys = fourcc("keys"),
                        kIlst = fourcc("ilst"), kLoci = fourcc("loci"), kXmp = fourcc("XMP_"),
                        kUuid = fourcc("uuid");
constexpr std::uint32_t kXyz = 0xA978797A;  // ©xyz

struct Box {
  std::size_t start;
  std::size_t header;  // 8 or 16
  std::size_t end;     // exclusive
  std::uint32_t type;
};

// The box at p inside [p, end) of an in-memory buffer, when its header fits and its size is
// consistent with the range (size 0 reaches to the range's end).
std::optional<Box> box_at(std::span<const std::uint8_t> buf, std::size_t p, std::size_t end) {
  if (end - p < 8) return std::nullopt;
  const std::uint64_t size32 = be32(buf.data() + p);
  const std::uint32_t type = be32(buf.data() + p + 4);
  std::uint64_t size = size32;
  std::size_t header = 8;
  if (size32 == 1) {
    if (end - p < 16) return std::nullopt;
    size = be64(buf.data() + p + 8);
    header = 16;
  } else if (size32 == 0) {
    size = end - p;
  }
  if (size < header || size > end - p) return std::nullopt;
  return Box{p, header, p + static_cast<std::size_t>(size), type};
}

void clear_box(std::span<std::uint8_t> buf, const Box& b) {
  std::memcpy(buf.data() + b.start + 4, "free", 4);
  std::memset(buf.data() + b.start + b.header, 0, b.end - b.start - b.header);
}

bool payload_mentions_gps(std::span<const std::uint8_t> buf, const Box& b) {
  auto payload = buf.subspan(b.start + b.header, b.end - b.start - b.header);
  return payload.size() >= 3 && contains(payload, "GPS");
}

// The 1-based numbers of the keys whose text, lower-cased, holds "location". `*complete`
// becomes false when the list breaks off before its announced count.
std::set<std::uint32_t> location_keys(std::span<const std::uint8_t> buf, const Box& keys,
                                      bool* complete) {
  std::set<std::uint32_t> out;
  const std::size_t pstart = keys.start + keys.header;
  const std::size_t plen = keys.end - pstart;
  if (plen < 8) return out;
  const std::uint32_t count = be32(buf.data() + pstart + 4);
  std::size_t q = 8;
  for (std::uint32_t index = 1; index <= count && count != 0; ++index) {
    if (plen - q < 4) {
      *complete = false;
      break;
    }
    const std::uint32_t key_size = be32(buf.data() + pstart + q);
    if (key_size < 8 || key_size > plen - q) {
      *complete = false;
      break;
    }
    std::string text(reinterpret_cast<const char*>(buf.data() + pstart + q + 8), key_size - 8);
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (text.size() >= 8 && text.find("location") != std::string::npos) out.insert(index);
    q += key_size;
  }
  return out;
}

// Whether the walk of [p, end) stopped at a box that does not fit rather than at its end.
bool broke_off(std::size_t p, std::size_t end) { return p < end && end - p >= 8; }

bool clear_in_meta(std::span<std::uint8_t> buf, const Box& meta, int depth, bool* complete) {
  std::size_t children = meta.start + meta.header;
  // QuickTime writes meta without version and flags: its first child (hdlr) starts at once.
  if (!(meta.end - children >= 8 && equals_at(buf, children + 4, "hdlr"))) children += 4;
  if (children >= meta.end) return false;

  // First scan: the whole child list must be consistent, and the last keys box wins.
  std::set<std::uint32_t> keys;
  for (std::size_t p = children; p < meta.end;) {
    auto child = box_at(buf, p, meta.end);
    if (!child) {
      if (broke_off(p, meta.end)) *complete = false;
      return false;
    }
    if (child->type == kKeys) keys = location_keys(buf, *child, complete);
    p = child->end;
  }

  bool changed = false;
  for (std::size_t p = children; p < meta.end;) {
    auto child = box_at(buf, p, meta.end);
    if (!child) break;
    if (child->type == kIlst) {
      for (std::size_t q = child->start + child->header; q < child->end;) {
        auto item = box_at(buf, q, child->end);
        if (!item) {
          if (broke_off(q, child->end)) *complete = false;
          break;
        }
        if (keys.count(item->type) || item->type == kLoci || item->type == kXyz) {
          clear_box(buf, *item);
          changed = true;
        }
        q = item->end;
      }
    } else if (child->type != kHdlr && child->type != kKeys) {
      if (clear_location_boxes(buf, child->start, child->end, depth + 1, complete)) changed = true;
    }
    p = child->end;
  }
  return changed;
}

}  // namespace

bool clear_location_boxes(std::span<std::uint8_t> buf, std::size_t start, std::size_t end,
                          int depth, bool* complete) {
  if (start >= end || end > buf.size()) return false;
  if (depth > kMaxBoxDepth) {
    *complete = false;
    return false;
  }
  bool changed = false;
  for (std::size_t p = start; p < end;) {
    auto box = box_at(buf, p, end);
    if (!box) {
      if (broke_off(p, end)) *complete = false;
      break;
    }
    switch (box->type) {
      case kMoov:
      case kTrak:
      case kUdta:
        if (clear_location_boxes(buf, box->start + box->header, box->end, depth + 1, complete)) {
          changed = true;
        }
        break;
      case kMeta:
        if (clear_in_meta(buf, *box, depth, complete)) changed = true;
        break;
      case kLoci:
      case kXyz:
        clear_box(buf, *box);
        changed = true;
        break;
      case kXmp:
        if (payload_mentions_gps(buf, *box)) {
          clear_box(buf, *box);
          changed = true;
        }
        break;
      case kUuid:
        if (box->end - box->start >= box->header + 16 &&
            std::memcmp(buf.data() + box->start + box->header, kXmpUuid.data(), 16) == 0 &&
            payload_mentions_gps(buf, *box)) {
          clear_box(buf, *box);
          changed = true;
        }
        break;
      default:
        break;
    }
    p = box->end;
  }
  return changed;
}

namespace {

struct TopBox {
  std::uint64_t pos;
  std::uint64_t header;
  std::uint64_t size;
  std::uint32_t type;
};

// The top-level box at p. No box and no failure: the pass is at its end (fewer than 8 bytes
// left hold no box). A header that does not fit the file is the malformed failure.
std::optional<TopBox> top_box_at(MediaFile& f, std::uint64_t p, IoStatus& failure) {
  const std::uint64_t size = f.size();
  if (p > size || size - p < 8) return std::nullopt;
  std::array<std::uint8_t, 16> h{};
  if ((failure = f.read_at(p, std::span(h).first(8)))) return std::nullopt;
  std::uint64_t box = be32(h.data());
  std::uint64_t header = 8;
  if (box == 1) {
    if (size - p < 16) {
      failure = IoFailure::malformed();
      return std::nullopt;
    }
    if ((failure = f.read_at(p + 8, std::span(h).subspan(8, 8)))) return std::nullopt;
    box = be64(h.data() + 8);
    header = 16;
  } else if (box == 0) {
    box = size - p;
  }
  if (box < header || box > size - p) {
    failure = IoFailure::malformed();
    return std::nullopt;
  }
  return TopBox{p, header, box, be32(h.data() + 4)};
}

bool is_read_whole(const TopBox& box) {
  return box.type == kMoov || (box.type == kUuid && box.size <= kMaxUuidBytes);
}

}  // namespace

Removal remove_from_bmff(MediaFile& f) {
  Removal r;
  if (f.size() == 0) return r;

  // First pass, without writing: the top level and every walk inside moov and the uuid boxes
  // must reach their ends, so that a refused file is left as it was. It notes which boxes
  // change; the second pass reads those again and writes them back, one at a time.
  std::vector<TopBox> to_write;
  std::vector<std::uint8_t> buf;
  for (std::uint64_t p = 0;;) {
    auto box = top_box_at(f, p, r.failure);
    if (r.failure) return r;
    if (!box) break;
    if (box->type == kMoov && box->size > kMaxMoovBytes) {
      r.failure = IoFailure::invalid_data("moov zu groß");
      return r;
    }
    if (is_read_whole(*box)) {
      buf.resize(static_cast<std::size_t>(box->size));
      if ((r.failure = f.read_at(box->pos, buf))) return r;
      bool complete = true;
      const bool cleared = clear_location_boxes(buf, 0, buf.size(), 0, &complete);
      if (!complete) {
        r.failure = IoFailure::malformed();
        return r;
      }
      if (cleared) to_write.push_back(*box);
    }
    p = box->pos + box->size;
  }
  for (const auto& box : to_write) {
    buf.resize(static_cast<std::size_t>(box.size));
    if ((r.failure = f.read_at(box.pos, buf))) return r;
    bool complete = true;
    clear_location_boxes(buf, 0, buf.size(), 0, &complete);
    if ((r.failure = f.write_at(box.pos, buf))) return r;
  }
  const bool changed = !to_write.empty();
  buf = {};

  std::vector<TopBox> c2pa;
  for (std::uint64_t p = 0;;) {
    auto box = top_box_at(f, p, r.failure);
    if (r.failure) return r;
    if (!box) break;
    if (box->type == kUuid && box->size >= box->header + 16) {
      std::array<std::uint8_t, 16> user{};
      if ((r.failure = f.read_at(box->pos + box->header, user))) return r;
      if (user == kC2paUuid) c2pa.push_back(*box);
    }
    p = box->pos + box->size;
  }

  bool c2pa_location = false;
  for (const auto& box : c2pa) {
    if (box.size > kMaxUuidBytes) {
      c2pa_location = true;  // too large to inspect: assume the worst
      break;
    }
    buf.resize(static_cast<std::size_t>(box.size));
    if ((r.failure = f.read_at(box.pos, buf))) return r;
    if (has_location_data(buf)) {
      c2pa_location = true;
      break;
    }
  }

  if (!c2pa_location && !changed) return r;
  static const std::array<std::uint8_t, kZeroChunkBytes> zeros{};
  static constexpr std::array<std::uint8_t, 4> kFree = {'f', 'r', 'e', 'e'};
  for (const auto& box : c2pa) {
    if ((r.failure = f.write_at(box.pos + 4, kFree))) return r;
    for (std::uint64_t q = box.pos + box.header; q < box.pos + box.size;) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(zeros.size(), box.pos + box.size - q));
      if ((r.failure = f.write_at(q, std::span(zeros).first(n)))) return r;
      q += n;
    }
  }
  if ((r.failure = f.sync())) return r;
  r.changed = true;
  return r;
}

}  // namespace velmari::media::location
