// GIF: the C2PA application extension, on hand-built files.
#include <gtest/gtest.h>

#include "media/location/location_data.h"
#include "media/location/tests/builders.h"

namespace velmari::media::location {
namespace {

using namespace testing;

TEST(GifRemoval, ManifestWithLocationBecomesZeroedComment) {
  Bytes manifest = cat({Bytes(300, 'm'), str("GPSLongitude"), Bytes(10, 'm')});
  Bytes ext = c2pa_gif_extension(manifest);
  Bytes file = gif({gif_extension(0xF9, {Bytes{0, 0, 0, 0}}), ext});
  const std::size_t at = file.size() - 16 - ext.size();  // the image and trailer are 16 bytes
  ASSERT_EQ(file[at], 0x21);
  MemoryMediaFile f(file);
  auto r = remove_from_gif(f);
  ASSERT_FALSE(r.failure);
  EXPECT_TRUE(r.changed);
  const Bytes& out = f.bytes();
  ASSERT_EQ(out.size(), file.size());
  EXPECT_EQ(out[at + 1], 0xFE);
  // Sub-block lengths and the terminator stay; every payload byte is zero.
  std::size_t p = at + 2;
  while (out[p] != 0) {
    EXPECT_EQ(out[p], file[p]);
    for (std::size_t i = 1; i <= out[p]; ++i) ASSERT_EQ(out[p + i], 0);
    p += out[p] + 1u;
  }
  EXPECT_TRUE(std::equal(out.begin() + p, out.end(), file.begin() + p));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + at + 1, file.begin()));
  EXPECT_TRUE(second_run_is_unchanged(out, Format::gif));
}

TEST(GifRemoval, LeavesFilesWithoutLocationInManifestAlone) {
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"manifest without location", gif({c2pa_gif_extension(Bytes(40, 'm'))})},
      {"location in another application", gif({gif_extension(0xFF, {str("XMP DataXMP"),
                                                                       str("GPSLatitude")})})},
      {"location in a comment", gif({gif_extension(0xFE, {str("GPSLatitude")})})},
      {"not a gif", str("GIF88a.......GPSLatitude")},
      {"too short", str("GIF89a")},
      {"global table beyond end", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x87, 0, 0}},
  };
  for (const auto& c : cases) {
    MemoryMediaFile f(c.file);
    auto r = remove_from_gif(f);
    EXPECT_FALSE(r.failure) << c.name;
    EXPECT_FALSE(r.changed) << c.name;
    EXPECT_EQ(f.bytes_written(), 0u) << c.name;
  }
}

TEST(GifRemoval, TruncatedLastChainStillWritesEarlierChange) {
  Bytes file = gif({c2pa_gif_extension(str("GPSLongitude"))});
  file.resize(file.size() - 16);  // drop image and trailer
  file.insert(file.end(), {0x21, 0xFE, 0x40, 'a', 'b'});  // a sub-block running past the end
  MemoryMediaFile f(file);
  auto r = remove_from_gif(f);
  ASSERT_FALSE(r.failure);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(f.bytes().size(), file.size());
  EXPECT_EQ(f.bytes()[13 + 6 + 1], 0xFE);
}

}  // namespace
}  // namespace velmari::media::location
