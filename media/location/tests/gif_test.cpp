// GIF: the C2PA and XMP application extensions and the refusal of broken files, on hand-built
// files.
#include <gtest/gtest.h>

#include "media/location/location_data.h"
#include "media/location/tests/builders.h"
#include "media/location/tests/expectations.h"

namespace velmari::media::location {
namespace {

using namespace testing;

// The manifest content is 300 + 12 + 10 = 322 bytes, more than the 255 that one GIF sub-block can
// carry, so the cleaning has to follow the chain across sub-blocks instead of stopping after the
// first.
TEST(GifRemoval, ManifestWithLocationBecomesZeroedComment) {
  Bytes manifest = cat({Bytes(300, 'm'), str("GPSLongitude"), Bytes(10, 'm')});
  Bytes ext = c2pa_gif_extension(manifest);
  Bytes file = gif({gif_extension(0xF9, {Bytes{0, 0, 0, 0}}), ext});
  const std::size_t at = file.size() - 16 - ext.size();  // the image and trailer are 16 bytes
  // Guards the offset arithmetic: if the builders changed their layout, later checks would look at
  // the wrong block.
  ASSERT_EQ(file[at], 0x21);
  MemoryMediaFile f(file);
  auto r = remove_from_gif(f);
  ASSERT_FALSE(r.failure);
  EXPECT_TRUE(r.changed);
  const Bytes& out = f.bytes();
  ASSERT_EQ(out.size(), file.size());
  // Only the label byte after the 0x21 introducer turns the application extension into a comment,
  // which decoders skip.
  EXPECT_EQ(out[at + 1], 0xFE);
  // Sub-block lengths and the terminator stay; every payload byte is zero.
  std::size_t p = at + 2;
  // The walk uses the output's own lengths, and each is compared with the input first. An 11-byte
  // identifier block at at + 2 is zeroed too and moves p on by 12.
  while (out[p] != 0) {
    EXPECT_EQ(out[p], file[p]);
    for (std::size_t i = 1; i <= out[p]; ++i) ASSERT_EQ(out[p + i], 0);
    p += out[p] + 1u;
  }
  EXPECT_TRUE(std::equal(out.begin() + p, out.end(), file.begin() + p));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + at + 1, file.begin()));
  EXPECT_TRUE(second_run_is_unchanged(out, Format::gif));
}

TEST(GifRemoval, LeavesFilesWithoutLocationAlone) {
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"manifest without location", gif({c2pa_gif_extension(Bytes(40, 'm'))})},
      {"xmp without gps", gif({gif_xmp_extension("<x:xmpmeta dc:title='Paris'/>")})},
      {"location in a comment", gif({gif_extension(0xFE, {str("GPSLatitude")})})},
      {"empty file", Bytes{}},
      {"no trailer after the last whole block", [] {
         // Dropping the single trailer byte leaves the image complete, so the file ends on a block
         // boundary and is accepted. A cut inside a block is refused in the last test.
         Bytes b = gif({gif_extension(0xFE, {str("GPSLatitude")})});
         b.pop_back();
         return b;
       }()},
  };
  for (const auto& c : cases) {
    MemoryMediaFile f(c.file);
    auto r = remove_from_gif(f);
    EXPECT_FALSE(r.failure) << c.name;
    EXPECT_FALSE(r.changed) << c.name;
    // Stricter than changed being false: writing back identical bytes would fail here as well.
    EXPECT_EQ(f.bytes_written(), 0u) << c.name;
  }
}

// XMP lies in the extension as raw text, and its bytes double as sub-block lengths. A space reads
// as length 32, so a walker jumps 33 bytes at a time until the magic trailer leads it to the
// terminator. Zeros would end the chain early.
TEST(GifRemoval, GpsInXmpIsBlankedWithSpacesAndTheBlocksStillWalkToTheTrailer) {
  const std::string packet =
      "<x:xmpmeta><rdf:Description exif:GPSLatitude='52,31.2N' exif:GPSLongitude='13,24.3E'/>"
      "</x:xmpmeta>";
  const Bytes xmp = gif_xmp_extension(packet);
  for (bool with_manifest : {false, true}) {
    SCOPED_TRACE(with_manifest ? "with a manifest without location" : "xmp alone");
    std::vector<Bytes> extensions = {xmp};
    if (with_manifest) extensions.push_back(c2pa_gif_extension(Bytes(40, 'm')));
    const Bytes file = gif(extensions);
    const std::size_t text = 13 + 6 + 3 + 11;  // header, global table, 21 FF 0B, identifier
    MemoryMediaFile f(file);
    auto r = remove_from_gif(f);
    // The message is evaluated only when the assertion fails, so an empty failure is not
    // dereferenced.
    ASSERT_FALSE(r.failure) << r.failure->message;
    EXPECT_TRUE(r.changed);
    const Bytes& out = f.bytes();
    ASSERT_EQ(out.size(), file.size());
    for (std::size_t i = text; i < text + packet.size(); ++i) ASSERT_EQ(out[i], ' ') << i;
    // The identifier, the magic trailer and the image are as they were.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + text, file.begin()));
    EXPECT_TRUE(std::equal(out.begin() + text + packet.size(),
                           out.begin() + 13 + 6 + xmp.size(), file.begin() + text + packet.size()));
    EXPECT_TRUE(std::equal(out.end() - 16, out.end(), file.end() - 16));
    if (with_manifest) {
      // Anything else changed, so the content credentials go as a unit.
      EXPECT_EQ(out[13 + 6 + xmp.size() + 1], 0xFE);
    }
    EXPECT_TRUE(second_run_is_unchanged(out, Format::gif));
  }
}

TEST(GifRemoval, FilesWhoseBlocksDoNotWalkToTheTrailerAreRefusedUnwritten) {
  Bytes truncated = gif({c2pa_gif_extension(str("GPSLongitude"))});
  truncated.resize(truncated.size() - 16);  // drop image and trailer
  // The sub-block claims 0x40 = 64 bytes and two follow. The manifest before it could be cleaned,
  // so the whole chain must be walked before the first write.
  truncated.insert(truncated.end(), {0x21, 0xFE, 0x40, 'a', 'b'});  // runs past the end
  Bytes unknown_block = gif({});
  unknown_block.insert(unknown_block.end() - 16, {0x77});
  Bytes broken_xmp = gif({gif_xmp_extension("exif:GPSLatitude='52,31.2N'")});
  // The packet is 27 bytes long, so this is index 65, the sixth byte of the magic trailer.
  broken_xmp[13 + 6 + 3 + 11 + 27 + 5] ^= 0x01;  // a byte of the magic trailer
  // In the last case the flags 0x87 announce a global table of 3 * 256 = 768 bytes in a file of
  // 13.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"chain running past the end after a cleaned manifest", truncated},
      {"image descriptor without its data", [] {
         Bytes b = gif({});
         b.resize(b.size() - 5);
         return b;
       }()},
      {"a byte that starts no block", unknown_block},
      {"xmp with gps but a damaged magic trailer", broken_xmp},
      {"xmp with gps and no magic trailer",
       gif({gif_extension(0xFF, {str("XMP DataXMP"), str("GPSLatitude")})})},
      {"not a gif", str("GIF88a.......GPSLatitude")},
      {"too short", str("GIF89a")},
      {"global table beyond end", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x87, 0, 0}},
  };
  for (const auto& c : cases) expect_refused(remove_from_gif, c.file, c.name);
}

}  // namespace
}  // namespace velmari::media::location
