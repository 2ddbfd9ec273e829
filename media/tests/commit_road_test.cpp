// One upload's road on real files: a photo and a video with location data, made by ffmpeg and
// exiftool, are staged in chunks, committed, read back and fingerprinted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/reads.h"
#include "media/staging.h"
#include "media/tests/media_folder.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace velmari::media {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A tool's standard output, without its standard error.
std::string run(const std::string& cmd) { return velmari::testing::run_command(cmd + " 2>/dev/null").output; }

struct Road {
  const char* ext;
  std::string make;  // writes "src.<ext>" in the current folder
};

TEST(CommitRoad, StagedChunksAreCommittedWithoutLocation) {
  const Road roads[] = {
      {"jpg", "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1 src.jpg && "
              "exiftool -q -overwrite_original -GPSLatitude=48.8577 -GPSLatitudeRef=N "
              "-GPSLongitude=2.295 -GPSLongitudeRef=E -XMP-exif:GPSLatitude=48.8577N src.jpg"},
      {"mov", "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -c:v libx264 "
              "-preset ultrafast -metadata location=+48.8577+002.2950/ src.mov && "
              "exiftool -q -overwrite_original '-Keys:GPSCoordinates=48.8577, 2.295' src.mov"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.ext);
    MediaFolder f;
    run("cd '" + f.root().string() + "' && " + road.make);
    const fs::path src = f.root() / (std::string("src.") + road.ext);
    const std::string bytes = velmari::testing::read_file(src);
    ASSERT_FALSE(bytes.empty());
    ASSERT_NE(run("exiftool -gps:all -Keys:all -UserData:all '" + src.string() + "'").find("GPS"),
              std::string::npos);

    constexpr std::size_t kChunk = 1000;
    for (std::size_t off = 0; off < bytes.size(); off += kChunk) {
      auto r = media_stage(f.dir(), std::string_view(bytes).substr(off, kChunk),
                           {kStage, road.ext, std::to_string(off)});
      ASSERT_TRUE(r) << r.error().message;
    }
    const std::string name = std::string(kName) + "." + road.ext;
    auto committed = media_commit(f.dir(), kStage, road.ext, name);
    ASSERT_TRUE(committed) << committed.error().message;

    auto stored = media_read(f.dir(), name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), bytes.size());
    EXPECT_NE(*stored, bytes);
    const fs::path path = f.media() / name;
    std::string tags = run("exiftool -a -G1 -s '" + path.string() + "'");
    EXPECT_EQ(tags.find("GPS"), std::string::npos) << tags;
    auto print = media_fingerprint(f.dir(), name);
    ASSERT_TRUE(print);
    EXPECT_EQ(*print, run("b2sum -l 256 '" + path.string() + "'").substr(0, 64));
  }
}

}  // namespace
}  // namespace velmari::media
