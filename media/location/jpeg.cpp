// JPEG: Exif GPS IFDs and GPS-bearing XMP are zeroed or blanked; C2PA packets (APP11) are
// turned into zero-filled comment segments when they carry location data or when anything
// else was changed. Only the segments before the start of scan are ever looked at, so the
// file is read only that far and the entropy-coded data is never touched.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string_view>

#include "media/location/bytes.h"
#include "media/location/location_data.h"

namespace velmari::media::location {

using namespace detail;

namespace {

constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kXmpId{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::array<std::uint8_t, 16> kC2paDescription = {
    0x63, 0x32, 0x70, 0x61, 0x00, 0x11, 0x00, 0x10, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// TIFF 6.0 field sizes for types 1..12.
constexpr std::array<std::uint8_t, 13> kTiffTypeSize = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp11 = 0xEB;
constexpr std::uint8_t kComment = 0xFE;

// The segment walk, written once for a whole buffer and for a file read lazily. `ensure(n)`
// makes the first n bytes available and answers false when the file is shorter than n (or
// reading failed, which the caller notices). `data()` gives the bytes available so far.
template <typename Source>
std::vector<JpegSegment> walk_segments(Source& src, std::uint64_t length) {
  std::vector<JpegSegment> out;
  if (length < 6) return out;
  std::uint64_t p = 2;
  while (p + 4 <= length) {
    if (!src.ensure(p + 4)) break;
    const std::uint8_t* d = src.data();
    if (d[p] != 0xFF) break;
    const std::uint8_t c = d[p + 1];
    if (c == 0xFF) {
      p += 1;
      continue;
    }
    if (c == 0xD9 || c == 0xDA) break;
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
      p += 2;
      continue;
    }
    const std::uint16_t len = be16(d + p + 2);
    if (len < 2) break;
    const std::uint64_t end = p + 2 + len;
    if (end > length) break;
    if (!src.ensure(end)) break;
    out.push_back(JpegSegment{static_cast<std::size_t>(p + 4), c, static_cast<std::size_t>(end)});
    p = end;
  }
  return out;
}

struct SpanSource {
  std::span<const std::uint8_t> bytes;
  bool ensure(std::uint64_t n) const { return n <= bytes.size(); }
  const std::uint8_t* data() const { return bytes.data(); }
};

// Reads a file from its start in growing pieces, as far as the walk asks.
class PrefixSource {
 public:
  explicit PrefixSource(MediaFile& file) : file_(file) {}

  bool ensure(std::uint64_t n) {
    if (failure_) return false;
    if (n <= buf_.size()) return true;
    if (n > file_.size()) return false;
    // At least 64 KiB per read: a typical head is read in one go, a big one in few.
    const std::uint64_t want = std::min<std::uint64_t>(
        file_.size(), std::max<std::uint64_t>(n, buf_.size() + std::max<std::uint64_t>(
                                                                 buf_.size(), 65'536)));
    const std::size_t old = buf_.size();
    buf_.resize(static_cast<std::size_t>(want));
    if (auto f = file_.read_at(old, std::span(buf_).subspan(old))) {
      failure_ = std::move(f);
      buf_.resize(old);
      return false;
    }
    return true;
  }
  const std::uint8_t* data() const { return buf_.data(); }
  std::vector<std::uint8_t>& buffer() { return buf_; }
  IoStatus& failure() { return failure_; }

 private:
  MediaFile& file_;
  std::vector<std::uint8_t> buf_;
  IoStatus failure_;
};

std::uint16_t tiff16(const std::uint8_t* p, ByteOrder o) {
  return o == ByteOrder::little ? le16(p) : be16(p);
}
std::uint32_t tiff32(const std::uint8_t* p, ByteOrder o) {
  return o == ByteOrder::little ? le32(p) : be32(p);
}

// Zeroes the GPS IFD of one Exif payload and the out-of-line values its entries point to.
bool clear_exif_gps(std::span<std::uint8_t> tiff) {
  auto gps = find_gps_ifd(tiff);
  if (!gps) return false;
  const std::uint64_t len = tiff.size();
  for (std::uint64_t k = 0; k < gps->entries; ++k) {
    std::uint8_t* e = tiff.data() + gps->offset + 2 + 12 * k;
    const std::uint16_t type = tiff16(e + 2, gps->order);
    const std::uint32_t count = tiff32(e + 4, gps->order);
    const std::uint32_t value = tiff32(e + 8, gps->order);
    if (type < 1 || type > 12) continue;
    const std::uint64_t size = std::uint64_t{kTiffTypeSize[type]} * count;  // cannot overflow
    if (size >= 5 && value + size <= len) {
      std::memset(tiff.data() + value, 0, static_cast<std::size_t>(size));
    }
  }
  std::memset(tiff.data() + gps->offset, 0, 12 * std::size_t{gps->entries} + 6);
  return true;
}

}  // namespace

std::vector<JpegSegment> list_jpeg_segments(std::span<const std::uint8_t> bytes) {
  SpanSource src{bytes};
  return walk_segments(src, bytes.size());
}

namespace {

bool clean_segments(std::span<std::uint8_t> head, const std::vector<JpegSegment>& segments) {
  auto payload = [&](const JpegSegment& s) {
    return std::span<std::uint8_t>(head.data() + s.payload_start, s.end - s.payload_start);
  };
  auto is_jp_app11 = [&](const JpegSegment& s) {
    auto p = payload(s);
    return s.marker == kApp11 && p.size() >= 8 && p[0] == 'J' && p[1] == 'P';
  };

  // C2PA box instances: the JUMBF superbox whose description box names the manifest store.
  std::set<std::uint16_t> instances;
  for (const auto& s : segments) {
    if (!is_jp_app11(s)) continue;
    auto p = payload(s);
    if (p.size() >= 40 && equals_at(p, 12, "jumb") && equals_at(p, 20, "jumd") &&
        std::memcmp(p.data() + 24, kC2paDescription.data(), kC2paDescription.size()) == 0) {
      instances.insert(be16(p.data() + 2));
    }
  }
  std::vector<JpegSegment> packets;
  if (!instances.empty()) {
    for (const auto& s : segments) {
      if (is_jp_app11(s) && instances.count(be16(payload(s).data() + 2))) packets.push_back(s);
    }
    // Put the packets of each box back into sequence before their content is examined.
    std::stable_sort(packets.begin(), packets.end(), [&](const JpegSegment& a, const JpegSegment& b) {
      const auto pa = payload(a), pb = payload(b);
      const auto ka = be16(pa.data() + 2), kb = be16(pb.data() + 2);
      if (ka != kb) return ka < kb;
      return be32(pa.data() + 4) < be32(pb.data() + 4);
    });
  }
  std::vector<std::uint8_t> manifest;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    auto p = payload(packets[i]);
    std::size_t skip = 8;
    if (i > 0) skip = (p.size() >= 12 && be32(p.data() + 8) == 1) ? 24 : 16;
    if (p.size() > skip) manifest.insert(manifest.end(), p.begin() + skip, p.end());
  }
  const bool c2pa_location = !packets.empty() && has_location_data(manifest);

  bool changed = false;
  for (const auto& s : segments) {
    if (s.marker != kApp1) continue;
    auto p = payload(s);
    if (p.size() >= kExifHeader.size() && equals_at(p, 0, kExifHeader)) {
      if (clear_exif_gps(p.subspan(kExifHeader.size()))) changed = true;
    } else if (p.size() >= kXmpId.size() && equals_at(p, 0, kXmpId)) {
      auto xmp = p.subspan(kXmpId.size());
      if (xmp.size() >= 3 && contains(xmp, "GPS")) {
        std::memset(xmp.data(), ' ', xmp.size());
        changed = true;
      }
    }
  }

  if (!c2pa_location && !changed) return false;
  for (const auto& s : packets) {
    head[s.payload_start - 3] = kComment;
    auto p = payload(s);
    std::memset(p.data(), 0, p.size());
  }
  return true;
}

}  // namespace

bool clean_jpeg_head(std::span<std::uint8_t> head, std::uint64_t file_size) {
  if (file_size < 2 || head.size() < 2 || head[0] != 0xFF || head[1] != 0xD8) return false;
  SpanSource src{head};
  return clean_segments(head, walk_segments(src, file_size));
}

Removal remove_from_jpeg(MediaFile& file) {
  Removal r;
  PrefixSource src(file);
  if (!src.ensure(2)) {
    r.failure = std::move(src.failure());
    return r;  // shorter than 2 bytes: unchanged, unless reading failed
  }
  if (src.data()[0] != 0xFF || src.data()[1] != 0xD8) return r;
  const auto segments = walk_segments(src, file.size());
  if (src.failure()) {
    r.failure = std::move(src.failure());
    return r;
  }
  // Everything the procedure may change lies before the end of the last segment.
  const std::size_t head_end = segments.empty() ? 0 : segments.back().end;
  auto head = std::span(src.buffer()).first(head_end);
  if (!clean_segments(head, segments)) return r;
  if ((r.failure = file.write_at(0, head))) return r;
  if ((r.failure = file.sync())) return r;
  r.changed = true;
  return r;
}

}  // namespace velmari::media::location
