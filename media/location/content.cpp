// The content tests shared by every format: does a block carry location data, and where is
// the GPS IFD of a TIFF structure; and the clearing of that GPS IFD, which JPEG and PNG share.
#include <array>
#include <cstring>
#include <string_view>

#include "media/location/bytes.h"
#include "media/location/location_data.h"

namespace velmari::media::location {

using namespace detail;

namespace {

constexpr std::string_view kExifHeader{"Exif\0\0", 6};
// Parsing stops after this many Exif blocks; one more means "assume location data", so a
// block crafted to hold thousands of Exif headers cannot make the test slow or blind.
constexpr int kMaxExifBlocks = 64;
// TIFF 6.0 field sizes for types 1..12.
constexpr std::array<std::uint8_t, 13> kTiffTypeSize = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

std::uint16_t tiff16(const std::uint8_t* p, ByteOrder o) {
  return o == ByteOrder::little ? le16(p) : be16(p);
}
std::uint32_t tiff32(const std::uint8_t* p, ByteOrder o) {
  return o == ByteOrder::little ? le32(p) : be32(p);
}

}  // namespace

GpsIfdLookup look_up_gps_ifd(std::span<const std::uint8_t> tiff) {
  const std::size_t len = tiff.size();
  if (len < 2) return {};
  ByteOrder order;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    order = ByteOrder::little;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    order = ByteOrder::big;
  } else {
    return {};
  }
  auto u16 = [&](std::uint64_t at) {
    return order == ByteOrder::little ? le16(tiff.data() + at) : be16(tiff.data() + at);
  };
  auto u32 = [&](std::uint64_t at) {
    return order == ByteOrder::little ? le32(tiff.data() + at) : be32(tiff.data() + at);
  };
  if (len < 8) return {};
  const std::uint64_t ifd0 = u32(4);
  if (ifd0 + 2 > len) return {};
  const std::uint16_t n = u16(ifd0);
  if (n == 0) return {};
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t entry = ifd0 + 2 + 12 * k;
    if (entry + 12 > len) break;  // later entries lie further out still
    if (u16(entry) != 0x8825) continue;
    const std::uint64_t g = u32(entry + 8);
    if (g + 2 > len) return {};
    const std::uint16_t m = u16(g);
    if (m == 0) return {};
    // Entries that lie inside can still be read by a lenient reader.
    if (g + 12 * std::uint64_t{m} + 6 > len) return {GpsIfdState::broken, {}};
    return {GpsIfdState::present, GpsIfd{static_cast<std::uint32_t>(g), order, m}};
  }
  return {};
}

std::optional<GpsIfd> find_gps_ifd(std::span<const std::uint8_t> tiff) {
  const GpsIfdLookup found = look_up_gps_ifd(tiff);
  if (found.state != GpsIfdState::present) return std::nullopt;
  return found.ifd;
}

ExifGps clear_exif_gps(std::span<std::uint8_t> tiff) {
  const GpsIfdLookup found = look_up_gps_ifd(tiff);
  if (found.state == GpsIfdState::broken) return ExifGps::broken;
  if (found.state == GpsIfdState::absent) return ExifGps::none;
  const GpsIfd* gps = &found.ifd;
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
  return ExifGps::cleared;
}

bool has_location_data(std::span<const std::uint8_t> bytes) {
  if (contains(bytes, "GPSLatitude")) return true;
  if (contains(bytes, "GPSLongitude")) return true;
  if (contains(bytes, "brob")) return true;
  std::size_t at = find(bytes, kExifHeader, 0);
  for (int parsed = 1; at != std::string_view::npos; ++parsed) {
    if (find_gps_ifd(bytes.subspan(at + kExifHeader.size()))) return true;
    if (parsed == kMaxExifBlocks) return find(bytes, kExifHeader, at + 1) != std::string_view::npos;
    at = find(bytes, kExifHeader, at + 1);
  }
  return false;
}

}  // namespace velmari::media::location
