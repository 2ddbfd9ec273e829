// The shared content tests and the extension dispatch.
#include <gtest/gtest.h>

#include "media/location/location_data.h"
#include "media/location/tests/builders.h"

namespace velmari::media::location {
namespace {

using namespace testing;

TEST(FormatForExtension, ComparesAfterAsciiLowerCasing) {
  struct Case {
    const char* ext;
    Format format;
  } cases[] = {
      {"jpg", Format::jpeg}, {"JPG", Format::jpeg}, {"Jpeg", Format::jpeg},
      {"gif", Format::gif},  {"GIF", Format::gif},  {"mp4", Format::bmff},
      {"MOV", Format::bmff}, {"m4v", Format::bmff}, {"png", Format::none},
      {"pdf", Format::none}, {"", Format::none},    {"jpg ", Format::none},
      {"heic", Format::none},
  };
  for (const auto& c : cases) EXPECT_EQ(format_for_extension(c.ext), c.format) << c.ext;
}

Bytes tiff_of(const Bytes& exif) { return Bytes(exif.begin() + 6, exif.end()); }

TEST(FindGpsIfd, ReadsBothByteOrdersAndRefusesBrokenStructures) {
  const std::vector<GpsEntry> one = {{0x0000, 1, 4, {}, 0x02030000}};
  Bytes le = tiff_of(exif_payload(true, one));
  Bytes be = tiff_of(exif_payload(false, one));

  auto g = find_gps_ifd(le);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->offset, kGpsIfdOffset);
  EXPECT_EQ(g->order, ByteOrder::little);
  EXPECT_EQ(g->entries, 1);
  g = find_gps_ifd(be);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->order, ByteOrder::big);

  struct Case {
    const char* name;
    Bytes tiff;
  };
  Bytes bad_order = le;
  bad_order[0] = 'X';
  Bytes cut_ifd = le;
  cut_ifd.resize(kGpsIfdOffset + 2 + 12 + 3);  // next-IFD offset does not fit
  Bytes zero_entries = le;
  zero_entries[kGpsIfdOffset] = 0;
  Bytes ifd0_outside = le;
  ifd0_outside[4] = 0xF0;
  Bytes no_pointer = le;
  no_pointer[10] = 0x26;  // tag 0x8826
  Case cases[] = {
      {"empty", {}},
      {"one byte", {'I'}},
      {"bad byte order", bad_order},
      {"header only", Bytes(le.begin(), le.begin() + 7)},
      {"gps ifd cut", cut_ifd},
      {"gps ifd without entries", zero_entries},
      {"ifd0 outside", ifd0_outside},
      {"no gps pointer", no_pointer},
  };
  for (const auto& c : cases) EXPECT_FALSE(find_gps_ifd(c.tiff)) << c.name;
}

TEST(HasLocationData, FindsTextsCompressedBoxesAndExifGps) {
  const Bytes exif_gps = exif_payload(false, {{0x0002, 5, 3, zeros(24)}});
  Bytes exif_no_gps = exif_gps;
  exif_no_gps[6 + 10] = 0x26;  // IFD0 tag no longer the GPS pointer
  struct Case {
    const char* name;
    Bytes bytes;
    bool expected;
  } cases[] = {
      {"empty", {}, false},
      {"plain", str("c2pa manifest without anything"), false},
      {"latitude", str("....GPSLatitude...."), true},
      {"longitude", str("GPSLongitude"), true},
      {"latitude cut", str("GPSLatitud"), false},
      {"brob box", str("xxxxbrob"), true},
      {"exif with gps", cat({str("pad"), exif_gps}), true},
      {"exif without gps", cat({str("pad"), exif_no_gps}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_location_data(c.bytes), c.expected) << c.name;
}

TEST(HasLocationData, SixtyFiveExifBlocksCountAsLocation) {
  const Bytes header = {'E', 'x', 'i', 'f', 0, 0};
  Bytes many;
  for (int i = 0; i < 64; ++i) many.insert(many.end(), header.begin(), header.end());
  EXPECT_FALSE(has_location_data(many));
  many.insert(many.end(), header.begin(), header.end());
  EXPECT_TRUE(has_location_data(many));
}

}  // namespace
}  // namespace velmari::media::location
