// JPEG: Exif GPS, XMP and C2PA packets on hand-built files.
#include <gtest/gtest.h>

#include <algorithm>

#include "media/location/location_data.h"
#include "media/location/tests/builders.h"
#include "media/location/tests/expectations.h"

namespace velmari::media::location {
namespace {

using namespace testing;

// The second byte of each marker, after FF: APP1 carries Exif and XMP, APP11 the C2PA packets.
constexpr std::uint8_t kApp1 = 0xE1, kApp11 = 0xEB;

Removal run(MemoryMediaFile& f) { return remove_from_jpeg(f); }

// Where a segment with this payload begins (its FF byte), or npos.
std::size_t find_bytes(const Bytes& hay, const Bytes& needle) {
  // The result is the offset of the needle's own first byte at its first match. The tests compare
  // it before and after a run to see that the scan has not moved.
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

// Plain ASCII holds no FF byte, so no part of it can be taken for a marker.
const Bytes kScan = str("entropy-coded data that must never change");

TEST(JpegSegments, StopsAtStartOfScanAndAtBrokenStructure) {
  Bytes file = jpeg({segment(0xE0, str("JFIF")), segment(kApp1, str("abc"))}, kScan);
  auto segs = list_jpeg_segments(file);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].marker, 0xE0);
  // SOI takes 2 bytes and the marker and length 4, so the payload starts at 6. "JFIF" then ends at
  // 10, which is one past its last byte.
  EXPECT_EQ(segs[0].payload_start, 6u);
  EXPECT_EQ(segs[0].end, 10u);
  EXPECT_EQ(segs[1].marker, kApp1);

  // The second FF is fill and D0 has no length field. The APP1 marker is at 5 and its length at 7.
  // The value 3 counts the length field itself plus one payload byte, and EOI ends the list
  // without being listed.
  Bytes fill = {0xFF, 0xD8, 0xFF, 0xFF, 0xD0, 0xFF, 0xE1, 0x00, 0x03, 'x', 0xFF, 0xD9};
  segs = list_jpeg_segments(fill);
  ASSERT_EQ(segs.size(), 1u);  // fill byte and RST0 are stepped over
  EXPECT_EQ(segs[0].payload_start, 9u);

  // A length of 0x20 = 32 counted from offset 4 would end at 36 in a file of 8 bytes. The lister
  // just stops, while the removal refuses these same bytes further down.
  Bytes too_long = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20, 'x', 'y'};
  EXPECT_TRUE(list_jpeg_segments(too_long).empty());
  // The length includes its own two bytes, so 1 is impossible, and following it would step
  // backwards into the field.
  Bytes short_len = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 'x', 'y'};
  EXPECT_TRUE(list_jpeg_segments(short_len).empty());
  EXPECT_TRUE(list_jpeg_segments(Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0}).empty());
}

TEST(JpegRemoval, ZeroesGpsIfdAndItsOutOfLineValuesInBothByteOrders) {
  for (bool le : {true, false}) {
    // Three entries, one of them a RATIONAL triple (24 bytes out of line).
    Bytes rational(24, 0x11);
    // A value of up to 4 bytes sits inside its 12-byte entry, as in the first two. Three rationals
    // of 8 bytes each do not fit, so the entry holds an offset and the 24 bytes lie outside.
    Bytes exif = exif_payload(le, {{0x0000, 1, 4, {}, 0x00000302},
                                   {0x0001, 2, 2, {}, 0x4E000000},
                                   {0x0002, 5, 3, rational}});
    Bytes file = jpeg({segment(kApp1, exif)}, kScan);
    MemoryMediaFile f(file);
    auto r = run(f);
    ASSERT_FALSE(r.failure);
    EXPECT_TRUE(r.changed);
    ASSERT_EQ(f.bytes().size(), file.size());
    const std::size_t tiff = 6 + 6;  // SOI + segment header, then the Exif header
    const std::size_t gps = tiff + kGpsIfdOffset;
    // Entry count, three entries of 12 bytes and the offset of the next IFD. The 24 value bytes
    // follow directly, so the loop below expects 42 + 24 = 66 zeros.
    const std::size_t gps_len = 2 + 12 * 3 + 4;
    EXPECT_EQ(gps_len, 42u);
    for (std::size_t i = gps; i < gps + gps_len + 24; ++i) EXPECT_EQ(f.bytes()[i], 0) << i;
    // Everything else, IFD0's pointer entry included, is as it was.
    for (std::size_t i = 0; i < gps; ++i) EXPECT_EQ(f.bytes()[i], file[i]) << i;
    for (std::size_t i = gps + gps_len + 24; i < file.size(); ++i) EXPECT_EQ(f.bytes()[i], file[i]);
    // One sync covers the whole removal, however many ranges were written.
    EXPECT_EQ(f.syncs(), 1);

    // The zeroed entry count makes the GPS IFD an empty one that IFD0 still points to. A second
    // run has to accept that and write nothing.
    MemoryMediaFile again(f.bytes());
    auto r2 = run(again);
    EXPECT_FALSE(r2.changed);
    EXPECT_EQ(again.bytes_written(), 0u);
  }
}

TEST(JpegRemoval, BlanksXmpThatMentionsGpsAndKeepsOtherXmp) {
  const std::string with = "<x:xmpmeta><rdf:Description exif:GPSLatitude='48,51.4N'/></x:xmpmeta>";
  // There is no GPS property here, only the letters inside a namespace prefix. That is enough to
  // blank the packet.
  const std::string attr = "<rdf:Description xmlns:myGPSns='urn:x'/>";
  const std::string without = "<x:xmpmeta><rdf:Description dc:title='Paris'/></x:xmpmeta>";
  for (const auto& packet : {with, attr}) {
    Bytes file = jpeg({segment(kApp1, xmp_payload(packet))}, kScan);
    MemoryMediaFile f(file);
    auto r = run(f);
    ASSERT_FALSE(r.failure);
    EXPECT_TRUE(r.changed);
    // SOI and segment header take 6 bytes, and the XMP identifier is 28 characters plus its zero
    // byte. Blanking starts after it, so the segment is still recognisable as XMP.
    const std::size_t text = 6 + 29;
    for (std::size_t i = text; i < text + packet.size(); ++i) ASSERT_EQ(f.bytes()[i], ' ');
    EXPECT_TRUE(second_run_is_unchanged(f.bytes(), Format::jpeg));
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + text, f.bytes().begin()));
  }
  Bytes file = jpeg({segment(kApp1, xmp_payload(without))}, kScan);
  MemoryMediaFile f(file);
  auto r = run(f);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(f.bytes(), file);
  EXPECT_EQ(f.bytes_written(), 0u);
  // A file that needs no change must not cost a sync either.
  EXPECT_EQ(f.syncs(), 0);
}

TEST(JpegRemoval, EveryOtherApp1MentioningGpsIsBlankedWhateverItsIdentifier) {
  // Metadata readers take XMP whose identifier is damaged ("Non-standard header"), and
  // extended XMP carries the rest of a large packet.
  const std::string packet = "<x:xmpmeta exif:GPSLatitude='52,31.2N'/>";
  Bytes damaged_id = xmp_payload(packet);
  // Turns the 'a' of "adobe" into a backquote, so the identifier no longer matches although its
  // length is right.
  damaged_id[10] ^= 0x01;
  Bytes damaged_nul = xmp_payload(packet);
  damaged_nul[28] = 'x';
  // The extended XMP identifier is passed with an explicit length of 35, because the view would
  // otherwise end before the zero byte.
  struct Case {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"extended xmp",
       cat({str(std::string_view("http://ns.adobe.com/xmp/extension/\0", 35)), str("GPSLatitude")})},
      {"xmp identifier with a damaged letter", damaged_id},
      {"xmp identifier without its zero byte", damaged_nul},
      {"no identifier at all", str(packet)},
  };
  for (const auto& c : cases) {
    Bytes file = jpeg({segment(kApp1, c.payload)}, kScan);
    MemoryMediaFile f(file);
    auto r = run(f);
    ASSERT_FALSE(r.failure) << c.name;
    EXPECT_TRUE(r.changed) << c.name;
    // Unlike XMP with an intact identifier, the blanking starts at the first payload byte, so the
    // identifier goes too.
    for (std::size_t i = 6; i < 6 + c.payload.size(); ++i) {
      ASSERT_EQ(f.bytes()[i], ' ') << c.name << " " << i;
    }
    EXPECT_TRUE(second_run_is_unchanged(f.bytes(), Format::jpeg)) << c.name;
  }
}

TEST(JpegRemoval, ExifHeaderWithADamagedZeroByteIsStillCleaned) {
  Bytes exif = exif_payload(true, {{0x0001, 2, 2, {}, 0x4E}});
  exif[5] = 0x01;  // "Exif\0\x01": readers still take the TIFF data after it
  Bytes file = jpeg({segment(kApp1, exif)}, kScan);
  MemoryMediaFile f(file);
  auto r = run(f);
  ASSERT_FALSE(r.failure);
  EXPECT_TRUE(r.changed);
  const std::size_t gps = 6 + 6 + kGpsIfdOffset;
  // The one entry has its value inline, so the IFD is 2 + 12 + 4 = 18 bytes with nothing out of
  // line.
  for (std::size_t i = gps; i < gps + 2 + 12 + 4; ++i) EXPECT_EQ(f.bytes()[i], 0) << i;
}

TEST(JpegRemoval, SegmentsAfterScanAreNotExamined) {
  Bytes file = jpeg({}, kScan);
  Bytes after = segment(kApp1, xmp_payload("GPSLatitude"));
  // The last two bytes are EOI, so the segment lands between scan data and end. The same segment
  // before the scan would be blanked.
  file.insert(file.end() - 2, after.begin(), after.end());
  MemoryMediaFile f(file);
  auto r = run(f);
  ASSERT_FALSE(r.failure);
  EXPECT_FALSE(r.changed);
  EXPECT_EQ(f.bytes(), file);
}

// Zero bytes count as nothing to do, whereas a single FF byte is refused in the next test.
TEST(JpegRemoval, EmptyFileIsUnchanged) {
  MemoryMediaFile f(Bytes{});
  auto r = run(f);
  EXPECT_FALSE(r.failure);
  EXPECT_FALSE(r.changed);
}

TEST(JpegRemoval, FilesWhoseSegmentsDoNotWalkToTheScanAreRefusedUnwritten) {
  const Bytes gps_exif = exif_payload(false, {{0x0001, 2, 2, {}, 0x4E000000}});
  const Bytes gps_xmp = segment(kApp1, xmp_payload("<x:xmpmeta exif:GPSLatitude='52,31.2N'/>"));
  // Photoshop's APP13 with 4 bytes more than its length says, and GPS-bearing XMP after it:
  // the walk stops at the stray bytes, a lenient reader steps over them to the XMP.
  Bytes stray = segment(0xED, str("Photoshop 3.0"));
  stray.insert(stray.end(), {'8', 'B', 'I', 'M'});
  Bytes broken_gps = exif_payload(true, {{0x0001, 2, 2, {}, 0x4E}});
  // The payload is little-endian, so this is the low byte of the entry count. 64 entries need 2 +
  // 64 * 12 + 4 = 774 bytes, and the segment was built for one.
  broken_gps[6 + kGpsIfdOffset] = 0x40;  // 64 GPS entries: the IFD runs past the segment
  Bytes no_scan = jpeg({segment(kApp1, gps_exif)}, kScan);
  // Keeps SOI, the 4-byte segment header and the payload. The file then ends exactly on a segment
  // boundary but never reaches a scan, which is still refused.
  no_scan.resize(2 + 4 + gps_exif.size());
  // Several cases hold GPS data that could be cleaned ahead of the break, so a removal that wrote
  // while walking would be caught.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"stray bytes after a segment", jpeg({segment(kApp1, gps_exif), stray, gps_xmp}, kScan)},
      {"segment longer than the file", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x20, 'x', 'y'}},
      {"segment length below 2", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 'x', 'y'}},
      {"length cut off", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0}},
      {"file ends after the segments", no_scan},
      {"gps ifd running past its segment", jpeg({segment(kApp1, broken_gps)}, kScan)},
      {"start of image only", Bytes{0xFF, 0xD8}},
      {"one byte", Bytes{0xFF}},
      {"no start of image", Bytes{0xFF, 0xD9, 0, 0, 0, 0, 0}},
      {"not a jpeg", str("GIF89a GPSLatitude")},
  };
  for (const auto& c : cases) expect_refused(remove_from_jpeg, c.file, c.name);
}

// One manifest and its surroundings. The size of order is also the number of packets the manifest
// is cut into, and its values are sequence numbers, so packet seq is found at index seq - 1.
struct C2paCase {
  const char* name;
  std::vector<Bytes> extra_segments;  // before the manifest
  Bytes content;                      // manifest content after the description box
  std::vector<int> order;             // packet order in the file (1-based sequence numbers)
  bool expect_changed;
};

// A manifest goes when its reassembled content mentions location, when it holds a brob box, or
// when something else in the file was cleaned. The first two cases share the same content and
// differ only in the Exif GPS beside it.
TEST(JpegRemoval, C2paManifestIsDroppedOnlyWithLocationOrOtherChanges) {
  const Bytes gps_exif = exif_payload(false, {{0x0001, 2, 2, {}, 0x4E000000}});
  // "GPSLatitude" placed so that it straddles packets 2 and 3 in sequence order.
  Bytes split(60, '.');
  const std::string lat = "GPSLatitude";
  // The 11 letters take bytes 25 to 35 of the 60.
  std::copy(lat.begin(), lat.end(), split.begin() + 25);
  C2paCase cases[] = {
      {"no location anywhere", {}, Bytes(90, 'm'), {1, 2, 3}, false},
      {"exif gps elsewhere", {segment(kApp1, gps_exif)}, Bytes(90, 'm'), {1, 2, 3}, true},
      {"brob box inside", {}, cat({Bytes(40, 'm'), box("brob", Bytes(20, 'z'))}), {1, 2}, true},
      {"latitude split over out-of-order packets", {}, split, {3, 1, 2}, true},
  };
  for (const auto& c : cases) {
    auto payloads = c2pa_app11_payloads(c.content, c.order.size());
    std::vector<Bytes> segs = c.extra_segments;
    for (int seq : c.order) segs.push_back(segment(kApp11, payloads[seq - 1]));
    segs.push_back(segment(0xE2, str("ICC_PROFILE")));
    Bytes file = jpeg(segs, kScan);
    MemoryMediaFile f(file);
    auto r = run(f);
    ASSERT_FALSE(r.failure) << c.name;
    EXPECT_EQ(r.changed, c.expect_changed) << c.name;
    ASSERT_EQ(f.bytes().size(), file.size()) << c.name;
    // The packets must keep their lengths when their marker changes, or this listing would stop
    // early and the scan would move.
    for (const auto& s : list_jpeg_segments(f.bytes())) {
      if (!c.expect_changed) break;
      // Every manifest packet is now a zero-filled comment of the same length.
      EXPECT_NE(s.marker, kApp11) << c.name;
      if (s.marker == 0xFE) {
        for (std::size_t i = s.payload_start; i < s.end; ++i) ASSERT_EQ(f.bytes()[i], 0);
      }
    }
    if (!c.expect_changed) {
      EXPECT_EQ(f.bytes(), file) << c.name;
      EXPECT_EQ(f.bytes_written(), 0u) << c.name;
    }
    // The scan data never moves or changes.
    EXPECT_EQ(find_bytes(f.bytes(), kScan), find_bytes(file, kScan)) << c.name;
    // This also runs for the manifest that was kept, which must stay kept.
    EXPECT_TRUE(second_run_is_unchanged(f.bytes(), Format::jpeg)) << c.name;
  }
}

TEST(JpegRemoval, LatitudeSplitAcrossPacketsIsMissedWithoutReordering) {
  // Guard for the case above: in file order the text is not contiguous, so only the
  // sequence-number ordering finds it.
  Bytes split(60, '.');
  const std::string lat = "GPSLatitude";
  std::copy(lat.begin(), lat.end(), split.begin() + 25);
  auto payloads = c2pa_app11_payloads(split, 3);
  Bytes in_file_order;
  for (int seq : {3, 1, 2}) {
    const auto& p = payloads[seq - 1];
    // Each payload starts with 8 bytes of packet header, followed by an 8-byte box header that is
    // repeated in every packet. The join needs the box header once, so only packet 3, first in the
    // file, keeps it.
    in_file_order.insert(in_file_order.end(), p.begin() + (seq == 3 ? 8 : 16), p.end());
  }
  // If this found the text, the out-of-order case above would pass without any sorting and prove
  // nothing.
  EXPECT_FALSE(has_location_data(in_file_order));
}

TEST(JpegRemoval, ReadsOnlyUpToTheStartOfScan) {
  // Four MiB of scan against a read limit of 128 KiB, a thirty-second of that. Reading the whole
  // file would break the limit clearly, while buffered reads of the header fit.
  Bytes big_scan(4 << 20, 0x5A);
  Bytes file = jpeg({segment(kApp1, exif_payload(true, {{0x0001, 2, 2, {}, 0x4E}}))}, big_scan);
  MemoryMediaFile f(file);
  auto r = run(f);
  ASSERT_FALSE(r.failure);
  EXPECT_TRUE(r.changed);
  EXPECT_LE(f.bytes_read(), 128u * 1024);
  // The GPS IFD here is 18 bytes, so the limit leaves room for small block writes but not for
  // rewriting the file.
  EXPECT_LE(f.bytes_written(), 1024u);
  EXPECT_EQ(f.bytes().size(), file.size());
  EXPECT_EQ(find_bytes(f.bytes(), Bytes(1000, 0x5A)), find_bytes(file, Bytes(1000, 0x5A)));
}

}  // namespace
}  // namespace velmari::media::location
