// The content tests shared by every format: does a block carry location data, and where is
// the GPS IFD of a TIFF structure.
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
