// ISO BMFF: location boxes, QuickTime metadata items, XMP and C2PA boxes on hand-built files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "media/location/location_data.h"
#include "media/location/tests/builders.h"
#include "media/location/tests/expectations.h"
#include "tests/support/temp_dir.h"

namespace velmari::media::location {
namespace {

using namespace testing;

// Sits last in most of the test files, behind the moov box, so any byte shifted by a removal shows
// up as a difference at the file's end.
const Bytes kMdat = box("mdat", Bytes(4096, 0x77));
// 24 bytes long: an 8-byte header, the brand, four zeros and two more brands. Tests use
// kFtyp.size() as the offset of the box that follows it.
const Bytes kFtyp = box("ftyp", cat({str("isom"), zeros(4), str("isomavc1")}));
// The hex escape ends at the `x`, which is no hex digit, so this is the single byte 0xA9 and three
// letters: a four-byte box type. A © typed in UTF-8 would take two bytes and make five.
const std::string kXyz = "\xA9xyz";
constexpr Format kBmff = Format::bmff;

Bytes mvhd() { return box("mvhd", zeros(100)); }

// Whether the box of this type at `at` was cleared: now `free`, same size, zero payload.
void expect_cleared(const Bytes& before, const Bytes& after, std::size_t at,
                    std::size_t header = 8) {
  // The size must stay the same, since the boxes behind this one are found by it. An ASSERT here
  // leaves only this helper, so the calling test goes on after it fails.
  ASSERT_EQ(be32_at(after, at), be32_at(before, at));
  EXPECT_EQ(std::string(after.begin() + at + 4, after.begin() + at + 8), "free");
  std::size_t size = be32_at(before, at);
  // With the default header of 8, the 16-byte user type of a uuid box counts as payload and must
  // be zero too. A box with a 64-bit size holds 1 in this field, so the loop would check nothing;
  // such a box needs its own check.
  for (std::size_t i = at + header; i < at + size; ++i) ASSERT_EQ(after[i], 0) << i;
}

// Gives the start of the first box whose type is `needle`: the type lies 4 bytes into the box,
// hence the - 4. For text that is no box type the number has no use beyond the comparison with
// npos.
std::size_t find(const Bytes& hay, std::string_view needle) {
  // The cast matters where char is signed: there '\xA9' is negative and would never equal the byte
  // 169.
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin()) - 4;
}

Removal run(MemoryMediaFile& f) { return remove_from_bmff(f); }

// The same location data is placed in different containers and box forms. Besides the cleared box,
// each case checks that the file keeps its length, mdat its bytes, that one sync covers the
// writes, and that a second run finds nothing to do.
TEST(BmffRemoval, LocationBoxesBecomeFreeBoxesOfTheSameSize) {
  struct Case {
    const char* name;
    Bytes moov;
    std::string cleared;  // the type of the box that must be cleared
  } cases[] = {
      {"udta ©xyz", box("moov", cat({mvhd(), box("udta", box(kXyz, str("\x00\x12\x15\xc7+48.8577+002.2950/")))})), kXyz},
      {"udta loci", box("moov", cat({mvhd(), box("udta", box("loci", Bytes(30, 3)))})), "loci"},
      {"trak udta ©xyz", box("moov", cat({mvhd(), box("trak", box("udta", box(kXyz, Bytes(12, 1))))})), kXyz},
      {"XMP_ with altitude", box("moov", box("udta", box("XMP_", str("<exif:GPSAltitude>35</exif:GPSAltitude>")))), "XMP_"},
      {"large-size ©xyz", box("moov", box("udta", large_box(kXyz, Bytes(20, 1)))), kXyz},
  };
  for (const auto& c : cases) {
    Bytes file = cat({kFtyp, c.moov, kMdat});
    MemoryMediaFile f(file);
    auto r = run(f);
    ASSERT_FALSE(r.failure) << c.name;
    EXPECT_TRUE(r.changed) << c.name;
    ASSERT_EQ(f.bytes().size(), file.size()) << c.name;
    // Searched in the input, because in the output the type has already become `free`. The offset
    // holds for both, as nothing moves.
    const std::size_t at = find(file, c.cleared);
    ASSERT_NE(at, std::string::npos);
    // A 32-bit size of 1 means that a 64-bit size follows the type, so the header takes 16 bytes.
    // With 20 bytes of payload the box is 36 long, and the zeros must run from at + 16 to at + 35.
    const bool large = be32_at(file, at) == 1;
    if (large) {
      EXPECT_EQ(std::string(f.bytes().begin() + at + 4, f.bytes().begin() + at + 8), "free");
      for (std::size_t i = at + 16; i < at + 36; ++i) ASSERT_EQ(f.bytes()[i], 0);
    } else {
      expect_cleared(file, f.bytes(), at);
    }
    EXPECT_TRUE(std::equal(kMdat.begin(), kMdat.end(), f.bytes().end() - kMdat.size())) << c.name;
    EXPECT_EQ(f.syncs(), 1) << c.name;
    EXPECT_TRUE(second_run_is_unchanged(f.bytes(), kBmff)) << c.name;
  }
}

TEST(BmffRemoval, QuickTimeKeysSelectTheLocationItems) {
  // An item's number is the position of its key in this list, counted from 1, so the order here
  // decides which items must go. The fourth key shows that neither Apple's prefix nor lower case
  // is required for a match.
  const Bytes keys = keys_box({"com.apple.quicktime.make", "com.apple.quicktime.model",
                               "com.apple.quicktime.location.ISO6709",
                               "com.example.Location.Name", "loc"});
  const Bytes ilst = box("ilst", cat({ilst_item(1, box("data", str("Acme"))),
                                      ilst_item(2, box("data", str("Cam"))),
                                      ilst_item(3, box("data", str("+48.85+002.29/"))),
                                      ilst_item(4, box("data", str("Paris"))),
                                      ilst_item(5, box("data", str("short key")))}));
  // QuickTime form (no version and flags) under moov, and ISO form under moov/udta.
  for (bool iso : {false, true}) {
    // The ISO form puts four bytes of version and flags before the children, so hdlr starts 12
    // bytes into the meta box instead of 8. Both forms have to lead the walk to the same items.
    Bytes meta_payload = cat({iso ? zeros(4) : Bytes{}, hdlr_box(), keys, ilst});
    Bytes meta = box("meta", meta_payload);
    Bytes moov = box("moov", cat({mvhd(), iso ? box("udta", meta) : meta}));
    Bytes file = cat({kFtyp, moov, kMdat});
    MemoryMediaFile f(file);
    auto r = run(f);
    ASSERT_FALSE(r.failure);
    EXPECT_TRUE(r.changed);
    const Bytes& out = f.bytes();
    // Items 3 and 4 are location items; 1, 2 and 5 ("loc" is too short) stay.
    std::size_t items = find(file, "ilst") + 8;
    std::vector<std::size_t> at;
    // Steps through the input's items by their sizes, starting behind the 8-byte ilst header.
    // at[i] is the start of item i + 1, so the location items 3 and 4 are at[2] and at[3].
    for (std::size_t p = items, i = 0; i < 5; ++i) {
      at.push_back(p);
      p += be32_at(file, p);
    }
    expect_cleared(file, out, at[2]);
    expect_cleared(file, out, at[3]);
    for (int i : {0, 1, 4}) {
      EXPECT_TRUE(std::equal(file.begin() + at[i], file.begin() + at[i] + be32_at(file, at[i]),
                             out.begin() + at[i]));
    }
    // The keys box keeps its texts.
    EXPECT_NE(find(out, "com.apple.quicktime.location.ISO6709"), std::string::npos);
    EXPECT_TRUE(second_run_is_unchanged(out, kBmff));
  }
}

// Here the item's own type marks it as a location, so it must be found without a keys box.
TEST(BmffRemoval, IsoMetaWithXyzItemIsCleared) {
  Bytes meta = box("meta", cat({zeros(4), hdlr_box(), box("ilst", box(kXyz, box("data", str("+1+2/"))))}));
  Bytes file = cat({kFtyp, box("moov", box("udta", meta)), kMdat});
  MemoryMediaFile f(file);
  EXPECT_TRUE(run(f).changed);
  expect_cleared(file, f.bytes(), find(file, kXyz));
}

TEST(BmffRemoval, WalksThatBreakOffAreRefusedUnwritten) {
  const Bytes xyz_udta = box("udta", box(kXyz, str("+1+2/")));
  Bytes broken = box("zzzz", {});
  // Sizes are big-endian, so byte 3 is the lowest: the empty box's size goes from 8 to 127.
  broken[3] = 0x7F;  // claims more than its container holds
  Bytes broken_keys = keys_box({"com.apple.quicktime.location.ISO6709", "other"});
  // Skips the box header (8) and the version, flags and count (8) to reach the lowest byte of the
  // first key's size. The two entries take 44 + 13 = 57 bytes, so a size of 127 cannot fit.
  broken_keys[8 + 8 + 3] = 0x7F;  // the first key's size runs past the box
  Bytes broken_item = box("\xA9xyz", str("+1+2/"));
  broken_item[3] = 0x7F;
  Bytes trailing_junk = cat({kFtyp, box("moov", xyz_udta), kMdat, box("free", {})});
  // Replaces the empty 8-byte free box with a bare header claiming 0x30 = 48 bytes where only 8
  // are left. The break therefore comes after moov and mdat, when the location box has already
  // been passed.
  trailing_junk.resize(trailing_junk.size() - 8);
  trailing_junk.insert(trailing_junk.end(), {0, 0, 0, 0x30, 'f', 'r', 'e', 'e'});
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"meta with a child claiming more than the meta box",
       cat({kFtyp, box("moov", box("udta", box("meta", cat({hdlr_box(),
                                                           box("ilst", box(kXyz, str("+1+2/"))),
                                                           broken})))),
            kMdat})},
      {"udta with a broken box after a location box",
       cat({kFtyp, box("moov", box("udta", cat({box(kXyz, str("+1+2/")), broken}))), kMdat})},
      {"keys list breaking off",
       cat({kFtyp, box("moov", box("meta", cat({hdlr_box(), broken_keys,
                                               box("ilst", ilst_item(1, str("+1+2/")))}))),
            kMdat})},
      {"ilst item claiming more than the ilst",
       cat({kFtyp, box("moov", box("udta", box("meta", cat({hdlr_box(), box("ilst", broken_item)})))),
            kMdat})},
      // The location box in moov must not be written either: the whole file is refused.
      {"top-level box after moov claiming more than the file", trailing_junk},
  };
  for (const auto& c : cases) expect_refused(remove_from_bmff, c.file, c.name);
}

// Covers leftovers on two levels at once: four bytes inside udta and three at the end of the file.
// Neither may turn into a refusal, and the location box before them must still be cleared.
TEST(BmffRemoval, FewerThanEightBytesAtTheEndOfARangeAreNoBox) {
  // QuickTime ends some udta lists with four zero bytes.
  Bytes file = cat({kFtyp, box("moov", box("udta", cat({box(kXyz, str("+1+2/")), zeros(4)}))),
                    kMdat, Bytes{1, 2, 3}});
  MemoryMediaFile f(file);
  auto r = run(f);
  ASSERT_FALSE(r.failure) << r.failure->message;
  EXPECT_TRUE(r.changed);
  expect_cleared(file, f.bytes(), find(file, kXyz));
}

TEST(BmffRemoval, XmpIsClearedOnlyWhenItMentionsGps) {
  // A place name in the title is not enough; only a mention of GPS makes XMP count as location
  // data.
  Bytes quiet = box("moov", box("udta", box("XMP_", str("<dc:title>Paris</dc:title>"))));
  Bytes file = cat({kFtyp, quiet, kMdat});
  MemoryMediaFile f(file);
  EXPECT_FALSE(run(f).changed);
  // Stricter than comparing the bytes: writing identical bytes back would also fail here.
  EXPECT_EQ(f.bytes_written(), 0u);

  // A top-level XMP uuid box (as MP4 writers place it) with GPS is cleared, user type too.
  Bytes xmp = uuid_box(xmp_uuid(), str("<exif:GPSLatitude>48,51N</exif:GPSLatitude>"));
  Bytes file2 = cat({kFtyp, box("moov", mvhd()), kMdat, xmp});
  MemoryMediaFile f2(file2);
  EXPECT_TRUE(run(f2).changed);
  expect_cleared(file2, f2.bytes(), file2.size() - xmp.size());
}

// A manifest stays only when it holds no location data itself and nothing else in the file
// changes; the three cases take these conditions one by one.
TEST(BmffRemoval, C2paBoxFollowsTheManifestRule) {
  const Bytes quiet_c2pa = uuid_box(c2pa_uuid(), cat({zeros(8), Bytes(200, 'c')}));
  const Bytes loud_c2pa = uuid_box(c2pa_uuid(), cat({zeros(8), str("GPSLatitude")}));
  const Bytes xyz_moov = box("moov", box("udta", box(kXyz, str("+1+2/"))));
  const Bytes plain_moov = box("moov", mvhd());
  struct Case {
    const char* name;
    Bytes moov;
    Bytes c2pa;
    bool changed;
  } cases[] = {
      {"manifest alone stays", plain_moov, quiet_c2pa, false},
      {"manifest dropped with other change", xyz_moov, quiet_c2pa, true},
      {"manifest with location dropped", plain_moov, loud_c2pa, true},
  };
  for (const auto& c : cases) {
    // The manifest lies before moov, so whether it must go can depend on a box that the walk
    // reaches later.
    Bytes file = cat({kFtyp, c.c2pa, c.moov, kMdat});
    MemoryMediaFile f(file);
    auto r = run(f);
    ASSERT_FALSE(r.failure) << c.name;
    EXPECT_EQ(r.changed, c.changed) << c.name;
    if (!c.changed) {
      EXPECT_EQ(f.bytes(), file) << c.name;
      EXPECT_EQ(f.bytes_written(), 0u) << c.name;
      EXPECT_EQ(f.syncs(), 0) << c.name;
    } else {
      expect_cleared(file, f.bytes(), kFtyp.size());  // user type zeroed as well
      EXPECT_TRUE(second_run_is_unchanged(f.bytes(), kBmff)) << c.name;
    }
  }
}

TEST(BmffRemoval, OversizedC2paBoxIsDroppedWithoutBeingRead) {
  // The payload alone is kMaxUuidBytes long, so with its header and user type the box is over the
  // limit.
  Bytes c2pa = uuid_box(c2pa_uuid(), Bytes(kMaxUuidBytes, 'c'));
  Bytes file = cat({kFtyp, box("moov", mvhd()), c2pa});
  MemoryMediaFile f(file);
  auto r = run(f);
  ASSERT_FALSE(r.failure);
  EXPECT_TRUE(r.changed);
  // The read counter shows that only headers and the small moov were loaded; the oversized payload
  // is zeroed unseen.
  EXPECT_LT(f.bytes_read(), 4096u);
  const std::size_t at = file.size() - c2pa.size();
  EXPECT_EQ(std::string(f.bytes().begin() + at + 4, f.bytes().begin() + at + 8), "free");
  EXPECT_TRUE(std::all_of(f.bytes().begin() + at + 8, f.bytes().end(), [](auto b) { return b == 0; }));
  EXPECT_TRUE(second_run_is_unchanged(f.bytes(), kBmff));
}

TEST(BmffRemoval, DeepNestingIsBounded) {
  // meta with a ©xyz item nested below n udta boxes.
  auto nested = [](int n) {
    Bytes inner = box("meta", cat({hdlr_box(), box("ilst", box("\xA9xyz", str("+1+2/")))}));
    // Each round adds one level around the meta box. With n = 15 it lies 16 levels below moov and
    // is still cleared; with n = 16 it lies at 17 and the file is refused.
    for (int i = 0; i < n; ++i) inner = box("udta", inner);
    return cat({kFtyp, box("moov", inner), kMdat});
  };
  // moov is depth 0; below n udta boxes the meta box sits n + 1 levels below moov.
  for (int levels : {14, 15}) {
    MemoryMediaFile f(nested(levels));
    EXPECT_TRUE(run(f).changed) << levels;
  }
  // Deeper than the walk goes: refused, since the walk cannot see what is there.
  expect_refused(remove_from_bmff, nested(16), "16 levels");
  // The walk has to stop at its bound, not at the bottom: going down all 5000 levels by recursion
  // would cost a stack frame for each.
  expect_refused(remove_from_bmff, nested(5000), "5000 levels");
}

TEST(BmffRemoval, BrokenTopLevelStructureIsRefused) {
  Bytes claims_too_much = box("moov", box("udta", box(kXyz, str("+1+2/"))));
  // Raises the size from 29 (0x1D) to 0x101D = 4125, in a file of 29 bytes.
  claims_too_much[2] = 0x10;
  // A size of 4 cannot even cover the 8-byte header; a walk that trusted it would step into the
  // middle of the box.
  Bytes size_below_header = {0, 0, 0, 4, 'm', 'o', 'o', 'v', 0, 0, 0, 0};
  // Size 1 announces a 64-bit size, but only three of its eight bytes are there.
  Bytes large_size_cut_off = {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0};
  expect_refused(remove_from_bmff, claims_too_much, "moov claiming more than the file");
  expect_refused(remove_from_bmff, size_below_header, "size below the header");
  expect_refused(remove_from_bmff, large_size_cut_off, "64-bit size cut off");
  // Nothing to walk: unchanged.
  for (const Bytes& b : {Bytes{}, Bytes{0, 0, 0}}) {
    MemoryMediaFile f(b);
    auto r = run(f);
    EXPECT_FALSE(r.failure);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(f.bytes_written(), 0u);
  }
}

TEST(BmffRemoval, SizeZeroBoxesReachToTheEnd) {
  Bytes moov = box("moov", box("udta", box(kXyz, str("+1+2/"))));
  // Only the outer size is zeroed. The inner location box keeps its real size, which
  // expect_cleared needs to know how far to check.
  moov[0] = moov[1] = moov[2] = moov[3] = 0;  // top-level size 0: to the end of the file
  Bytes file = cat({kFtyp, moov});
  MemoryMediaFile f(file);
  EXPECT_TRUE(run(f).changed);
  expect_cleared(file, f.bytes(), find(file, kXyz));
}

// A sparse file at `path` with a moov box of the given size, to test the size limit without
// holding the bytes.
std::filesystem::path sparse_moov(const std::filesystem::path& path, std::uint64_t size) {
  // Only these first bytes are written. The rest of moov is a hole that reads as zeros, and the
  // walk of the file at the limit must get through it without refusing.
  Bytes head = cat({kFtyp, box("moov", box("udta", box(kXyz, str("+1+2/"))))});
  const std::uint64_t moov_size = size;
  head[kFtyp.size() + 0] = static_cast<std::uint8_t>(moov_size >> 24);
  head[kFtyp.size() + 1] = static_cast<std::uint8_t>(moov_size >> 16);
  head[kFtyp.size() + 2] = static_cast<std::uint8_t>(moov_size >> 8);
  head[kFtyp.size() + 3] = static_cast<std::uint8_t>(moov_size);
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // Extends the file to the size moov claims. Without this the box would run past the file's end,
  // and the size limit would not be what is tested.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(kFtyp.size() + moov_size)), 0);
  ::close(fd);
  return path;
}

// The limit is inclusive: a moov of exactly kMaxMoovBytes is cleaned, one byte more fails with
// invalid_data, which callers can tell from a malformed file.
TEST(BmffRemoval, MoovSizeLimit) {
  velmari::testing::TempDir dir("velmari-moov");
  auto at_limit = sparse_moov(dir / "at-limit.mp4", kMaxMoovBytes);
  auto r = remove_location_data(at_limit, "mp4");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);
  EXPECT_EQ(std::filesystem::file_size(at_limit), kFtyp.size() + kMaxMoovBytes);

  auto over = sparse_moov(dir / "over.mp4", kMaxMoovBytes + 1);
  // The upper-case extension also shows that the format is chosen without regard to case;
  // otherwise the file would be skipped and the call would succeed.
  auto r2 = remove_location_data(over, "MP4");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, IoKind::invalid_data);
  EXPECT_EQ(r2.error().message, "moov zu groß");
}

TEST(RemoveLocationData, MissingFilesAndSkippedFormats) {
  velmari::testing::TempDir dir("velmari-missing");
  auto missing = dir / "does-not-exist.mp4";
  auto r = remove_location_data(missing, "mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoKind::not_found);
  EXPECT_EQ(r.error().message, "No such file or directory");
  for (const char* ext : {"jpg", "gif", "png"}) {
    // Images are opened for reading only at first, videos for reading and writing at once; both
    // ways must report not_found.
    auto r2 = remove_location_data(missing, ext);
    ASSERT_FALSE(r2) << ext;
    EXPECT_EQ(r2.error().kind, IoKind::not_found) << ext;
  }
  // A pdf, or a file of no known extension, is not even opened.
  for (const char* ext : {"pdf", ""}) {
    // The path does not exist, so success proves that the format was ruled out before any open;
    // the value false means unchanged.
    auto r3 = remove_location_data(missing, ext);
    ASSERT_TRUE(r3) << ext;
    EXPECT_FALSE(*r3);
  }
}

}  // namespace
}  // namespace velmari::media::location
