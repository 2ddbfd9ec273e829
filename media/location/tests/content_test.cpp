// The shared content tests and the extension dispatch.
#include <gtest/gtest.h>

#include <cerrno>

#include "media/location/location_data.h"
#include "media/location/tests/builders.h"

namespace velmari::media::location {
namespace {

using namespace testing;

// The near misses show that the whole extension must match: a trailing blank or a leading letter,
// as in "apng", gives none.
TEST(FormatForExtension, ComparesAfterAsciiLowerCasing) {
  struct Case {
    const char* ext;
    Format format;
  } cases[] = {
      {"jpg", Format::jpeg}, {"JPG", Format::jpeg}, {"Jpeg", Format::jpeg},
      {"gif", Format::gif},  {"GIF", Format::gif},  {"mp4", Format::bmff},
      {"MOV", Format::bmff}, {"m4v", Format::bmff}, {"png", Format::png},
      {"PNG", Format::png},  {"pdf", Format::none}, {"", Format::none},
      {"jpg ", Format::none}, {"heic", Format::none}, {"apng", Format::none},
  };
  for (const auto& c : cases) EXPECT_EQ(format_for_extension(c.ext), c.format) << c.ext;
}

// Drops the 6-byte Exif header, so that index 0 is the byte order mark and offsets in the TIFF
// data can be used as indexes.
Bytes tiff_of(const Bytes& exif) { return Bytes(exif.begin() + 6, exif.end()); }

TEST(FindGpsIfd, ReadsBothByteOrdersAndRefusesBrokenStructures) {
  // A single inline entry, so the TIFF data ends with the GPS IFD, at 26 + 2 + 12 + 4 = 44 bytes.
  // The broken variants below rely on that size.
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
  // The entry count is little-endian and was 1, so clearing its low byte makes it 0.
  zero_entries[kGpsIfdOffset] = 0;
  Bytes ifd0_outside = le;
  // Turns the IFD0 offset from 8 into 240, far behind the 44 bytes there are.
  ifd0_outside[4] = 0xF0;
  Bytes no_pointer = le;
  // IFD0 starts at 8 and its entry count takes two bytes, so the tag's low byte is at 10.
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
  // Three rationals of 8 bytes each make the 24 bytes, too many for the entry's value field, so
  // they are stored out of line.
  const Bytes exif_gps = exif_payload(false, {{0x0002, 5, 3, zeros(24)}});
  Bytes exif_no_gps = exif_gps;
  // The data is big-endian, so this is the tag's high byte: 0x8825 becomes 0x2625. The 6 steps
  // over the Exif header.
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

// Bare headers without TIFF data hold no GPS pointer, so the number of blocks alone decides: 64
// still give false and one more gives true.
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

namespace velmari::media::location {
namespace {

using namespace testing;

// Forwards to a file in memory but fails the n-th write (counted from 1) or every flush.
class FailingFile final : public MediaFile {
 public:
  // A failing_write of 0 lets every write through, because the counter is already 1 at the first
  // comparison.
  FailingFile(Bytes bytes, int failing_write, bool failing_sync)
      : inner_(std::move(bytes)), failing_write_(failing_write), failing_sync_(failing_sync) {}
  std::uint64_t size() const override { return inner_.size(); }
  IoStatus read_at(std::uint64_t o, std::span<std::uint8_t> out) override { return inner_.read_at(o, out); }
  IoStatus write_at(std::uint64_t o, std::span<const std::uint8_t> b) override {
    // The failed write never reaches inner_, and as the counter moves on, later writes would
    // succeed again.
    if (++writes_ == failing_write_) return IoFailure::from_errno(ENOSPC);
    return inner_.write_at(o, b);
  }
  IoStatus sync() override {
    if (failing_sync_) return IoFailure::from_errno(EIO);
    return inner_.sync();
  }
  // Counts only flushes that reached inner_. One that fails in sync() is left out, which is why
  // the flush cases can expect 0 as well.
  int syncs() const { return inner_.syncs(); }

 private:
  MemoryMediaFile inner_;
  int failing_write_;
  bool failing_sync_;
  int writes_ = 0;
};

// The second bmff case fails after the moov write has gone through, and changed must be false even
// then. The flush cases ask the same when all writes have succeeded.
TEST(RemovalFailures, WriteAndFlushFailuresAreReportedNotSuccess) {
  const Bytes jpg = jpeg({segment(0xE1, xmp_payload("GPSLatitude"))}, str("scan"));
  const Bytes gif_file = gif({c2pa_gif_extension(str("GPSLongitude"))});
  // A moov with a location box and a C2PA box: the moov write, then the C2PA writes.
  const Bytes mp4 = cat({box("moov", box("udta", box("\xA9xyz", str("+1+2/")))),
                         uuid_box(c2pa_uuid(), Bytes(10, 'c'))});
  // Each case breaks one thing: either failing_write is set or failing_sync is. The two error
  // numbers differ, so the result shows which call failed.
  struct Case {
    const char* name;
    Bytes bytes;
    Format format;
    int failing_write;
    bool failing_sync;
    int expected_errno;
  } cases[] = {
      {"jpeg write", jpg, Format::jpeg, 1, false, ENOSPC},
      {"jpeg flush", jpg, Format::jpeg, 0, true, EIO},
      {"gif write", gif_file, Format::gif, 1, false, ENOSPC},
      {"bmff moov write", mp4, Format::bmff, 1, false, ENOSPC},
      {"bmff c2pa write", mp4, Format::bmff, 2, false, ENOSPC},
      {"bmff flush", mp4, Format::bmff, 0, true, EIO},
  };
  for (const auto& c : cases) {
    FailingFile f(c.bytes, c.failing_write, c.failing_sync);
    Removal r = remove_from_file(f, c.format);
    // Has to stop the test here, since the next line reads through r.failure. It also ends the
    // loop, so later cases do not run.
    ASSERT_TRUE(r.failure) << c.name;
    EXPECT_EQ(r.failure->os_error, c.expected_errno) << c.name;
    EXPECT_FALSE(r.changed) << c.name;
    EXPECT_EQ(f.syncs(), 0) << c.name;  // nothing is flushed after a failure
  }
}

}  // namespace
}  // namespace velmari::media::location
