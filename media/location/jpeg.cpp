// JPEG: Exif GPS IFDs and GPS-bearing XMP are zeroed or blanked; C2PA packets (APP11) are
// turned into zero-filled comment segments when they carry location data or when anything
// else was changed. Only the segments before the start of scan are ever looked at, so the
// file is read only that far and the entropy-coded data is never touched.
//
// Readers of metadata are lenient where this walk is strict: they step over stray bytes to the
// next marker, take an Exif header whose second zero byte is damaged, an XMP packet whose
// identifier is, and the first entries of a GPS IFD that runs past its segment. So a walk that
// does not reach the start of scan, and a GPS IFD that does not fit, refuse the file, and every
// APP1 segment that is not Exif and mentions "GPS" is blanked, whatever its identifier.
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

constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp11 = 0xEB;
constexpr std::uint8_t kComment = 0xFE;

struct SegmentWalk {
  std::vector<JpegSegment> segments;
  bool complete = false;  // reached the start of scan or the end of image
};

// The segment walk, written once for a whole buffer and for a file read lazily. `ensure(n)`
// makes the first n bytes available and answers false when the file is shorter than n (or
// reading failed, which the caller notices). `data()` gives the bytes available so far.
template <typename Source>
SegmentWalk walk_segments(Source& src, std::uint64_t length) {
  SegmentWalk out;
  std::uint64_t p = 2;
  while (p + 2 <= length) {
    if (!src.ensure(p + 2)) break;
    const std::uint8_t* d = src.data();
    if (d[p] != 0xFF) break;
    const std::uint8_t c = d[p + 1];
    if (c == 0xFF) {
      p += 1;
      continue;
    }
    if (c == 0xD9 || c == 0xDA) {
      out.complete = true;
      break;
    }
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
      p += 2;
      continue;
    }
    if (p + 4 > length || !src.ensure(p + 4)) break;
    const std::uint16_t len = be16(src.data() + p + 2);
    if (len < 2) break;
    const std::uint64_t end = p + 2 + len;
    if (end > length) break;
    if (!src.ensure(end)) break;
    out.segments.push_back(
        JpegSegment{static_cast<std::size_t>(p + 4), c, static_cast<std::size_t>(end)});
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

// Where the TIFF data of an Exif APP1 payload begins, or npos when it is none. Besides the
// exact header, "Exif" and one zero byte up to 4 bytes in, followed by any byte, is taken as
// one: metadata readers accept that much damage.
std::size_t exif_tiff_start(std::span<const std::uint8_t> payload) {
  if (payload.size() >= kExifHeader.size() && equals_at(payload, 0, kExifHeader)) {
    return kExifHeader.size();
  }
  for (std::size_t k = 0; k <= 4; ++k) {
    if (equals_at(payload, k, kExifHeader.substr(0, 5)) && payload.size() >= k + 6) return k + 6;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<JpegSegment> list_jpeg_segments(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 6) return {};
  SpanSource src{bytes};
  return walk_segments(src, bytes.size()).segments;
}

namespace {

Cleaning clean_segments(std::span<std::uint8_t> head, const std::vector<JpegSegment>& segments) {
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
    if (const std::size_t tiff = exif_tiff_start(p); tiff != std::string_view::npos) {
      switch (clear_exif_gps(p.subspan(tiff))) {
        case ExifGps::cleared:
          changed = true;
          break;
        case ExifGps::broken:
          return Cleaning::malformed;
        case ExifGps::none:
          break;
      }
      continue;
    }
    // XMP, extended XMP, or a segment whose identifier is damaged: the text after the
    // standard identifier, or the whole payload, becomes spaces.
    auto text = equals_at(p, 0, kXmpId) ? p.subspan(kXmpId.size()) : p;
    if (text.size() >= 3 && contains(text, "GPS")) {
      std::memset(text.data(), ' ', text.size());
      changed = true;
    }
  }

  if (!c2pa_location && !changed) return Cleaning::unchanged;
  for (const auto& s : packets) {
    head[s.payload_start - 3] = kComment;
    auto p = payload(s);
    std::memset(p.data(), 0, p.size());
  }
  return Cleaning::changed;
}

}  // namespace

Cleaning clean_jpeg_head(std::span<std::uint8_t> head, std::uint64_t file_size) {
  if (file_size == 0) return Cleaning::unchanged;
  if (file_size < 2 || head.size() < 2 || head[0] != 0xFF || head[1] != 0xD8) {
    return Cleaning::malformed;
  }
  SpanSource src{head};
  const SegmentWalk walk = walk_segments(src, file_size);
  if (!walk.complete) return Cleaning::malformed;
  return clean_segments(head, walk.segments);
}

Removal remove_from_jpeg(MediaFile& file) {
  Removal r;
  if (file.size() == 0) return r;
  PrefixSource src(file);
  if (!src.ensure(2) || src.data()[0] != 0xFF || src.data()[1] != 0xD8) {
    r.failure = src.failure() ? std::move(src.failure()) : IoFailure::malformed();
    return r;
  }
  const SegmentWalk walk = walk_segments(src, file.size());
  if (src.failure()) {
    r.failure = std::move(src.failure());
    return r;
  }
  if (!walk.complete) {
    r.failure = IoFailure::malformed();
    return r;
  }
  // Everything the procedure may change lies before the end of the last segment.
  const std::size_t head_end = walk.segments.empty() ? 0 : walk.segments.back().end;
  auto head = std::span(src.buffer()).first(head_end);
  return write_back(file, clean_segments(head, walk.segments), head);
}

}  // namespace velmari::media::location
