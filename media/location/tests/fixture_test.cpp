// Location removal on real files made by exiftool and ffmpeg: after one run the file has its
// old length, exiftool finds no location in it, the media payload is the same, and a second
// run changes nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "media/location/location_data.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace velmari::media::location {
namespace {

namespace fs = std::filesystem;

using velmari::testing::read_file;

// A tool's standard output without its standard error, and its exit status through `status`.
std::string run(const std::string& cmd, int* status = nullptr) {
  velmari::testing::CommandRun r = velmari::testing::run_command(cmd + " 2>/dev/null");
  if (status) *status = r.status;
  return r.output;
}

std::string quote(const fs::path& p) { return velmari::testing::shell_quote(p.string()); }

// The location tags exiftool reports, one per line ("[Group] Name : value").
std::string location_tags(const fs::path& p) {
  std::string all = run("exiftool -a -G1 -s -u " + quote(p));
  std::string hits;
  std::regex tag(R"(^\[[^\]]*\]\s+(\S*(GPS|Location|xyz)\S*)\s*:)", std::regex::icase);
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (std::regex_search(line, tag)) hits += line + "\n";
    start = end + 1;
  }
  return hits;
}

// The payload that must survive: for a JPEG the bytes from its start of scan, for a GIF the
// md5 of its decoded pictures, for a video the md5 of its streams as ffmpeg demuxes them.
std::string payload_of(const fs::path& p, Format format) {
  if (format == Format::jpeg) {
    std::string bytes = read_file(p);
    std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
    auto segs = list_jpeg_segments(v);
    std::size_t sos = segs.empty() ? 2 : segs.back().end;
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[sos + 1]), 0xDA) << p;
    return bytes.substr(sos);
  }
  // A GIF's packets hold its extension blocks too; its pictures are what must stay.
  if (format == Format::gif) return run("ffmpeg -v error -i " + quote(p) + " -f md5 -");
  return run("ffmpeg -v error -i " + quote(p) + " -map 0 -c copy -f md5 -");
}

class LocationFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"exiftool -ver", "ffmpeg -version"}) {
      int st = 0;
      run(tool, &st);
      ASSERT_EQ(st, 0) << tool << " is needed for these tests (scripts/setup.sh installs it)";
    }
  }

  fs::path make(const std::string& name, const std::string& commands) {
    int st = 0;
    run("cd " + quote(dir_) + " && " + commands, &st);
    EXPECT_EQ(st, 0) << commands;
    return dir_ / name;
  }

  void check(const fs::path& file, const char* ext) {
    SCOPED_TRACE(file.filename().string());
    ASSERT_TRUE(fs::exists(file));
    const Format format = format_for_extension(ext);
    const auto size = fs::file_size(file);
    const std::string payload = payload_of(file, format);
    ASSERT_FALSE(payload.empty());
    ASSERT_NE(location_tags(file), "") << "the fixture carries no location";

    auto first = remove_location_data(file, ext);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(*first);
    EXPECT_EQ(fs::file_size(file), size);
    EXPECT_EQ(location_tags(file), "");
    EXPECT_EQ(payload_of(file, format), payload);

    const std::string bytes = read_file(file);
    struct stat before {};
    ::stat(file.c_str(), &before);
    auto second = remove_location_data(file, ext);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(*second);
    EXPECT_EQ(read_file(file), bytes);
    struct stat after {};
    ::stat(file.c_str(), &after);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  }

  velmari::testing::TempDir tmp_{"velmari-location"};
  const fs::path dir_ = tmp_.path();
};

const std::string kImage =
    "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=1 -frames:v 1 ";
const std::string kExifGps =
    " -GPSLatitude=48.8577 -GPSLatitudeRef=N -GPSLongitude=2.295 -GPSLongitudeRef=E"
    " -GPSAltitude=35 -GPSAltitudeRef=0 -GPSDateStamp=2024:05:01 -GPSTimeStamp=12:00:00";
const std::string kXmpGps = " -XMP-exif:GPSLatitude=48.8577N -XMP-exif:GPSLongitude=2.295E";

TEST_F(LocationFixtures, JpegWithExifAndXmpGpsInBothByteOrders) {
  for (const char* order : {"II", "MM"}) {
    const std::string name = std::string("photo-") + order + ".jpg";
    auto file = make(name, kImage + name + " && exiftool -q -overwrite_original '-ExifByteOrder#=" +
                               order + "' -Make=Acme" + kExifGps + kXmpGps + " " + name);
    check(file, "jpg");
  }
}

TEST_F(LocationFixtures, JpegWithUpperCaseExtension) {
  auto file = make("photo.JPEG", kImage + "photo.jpg && exiftool -q -overwrite_original" + kExifGps +
                                     " photo.jpg && mv photo.jpg photo.JPEG");
  check(file, "JPEG");
}

const std::string kVideo =
    "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine=d=1 -t 1 "
    "-c:v libx264 -preset ultrafast -c:a aac -metadata location=+48.8577+002.2950/ ";

TEST_F(LocationFixtures, Mp4WithLociKeysItemListAndXmpUuid) {
  // ffmpeg writes the location as a 3GPP loci box and, with metadata tags, as a keys item;
  // exiftool adds an ilst ©xyz item and a top-level XMP uuid box.
  auto file = make("clip.mp4", kVideo + "-movflags +use_metadata_tags clip.mp4 && "
                                        "exiftool -q -overwrite_original"
                                        " '-ItemList:GPSCoordinates=48.8577, 2.295'" + kXmpGps +
                                        " clip.mp4");
  ASSERT_NE(location_tags(file).find("[ItemList]"), std::string::npos);
  ASSERT_NE(run("exiftool -v2 " + quote(file)).find("Tag 'uuid'"), std::string::npos);
  check(file, "mp4");
}

TEST_F(LocationFixtures, MovWithXyzKeysLocationAndXmpBox) {
  // ffmpeg writes ©xyz into moov/udta; exiftool adds the QuickTime keys item
  // com.apple.quicktime.location.ISO6709 and an XMP_ box.
  auto file = make("clip.mov", kVideo + "clip.mov && exiftool -q -overwrite_original"
                                        " '-Keys:GPSCoordinates=48.8577, 2.295, 35'" + kXmpGps +
                                        " clip.mov");
  std::string dump = run("exiftool -v2 " + quote(file));
  ASSERT_NE(dump.find("Tag 'keys'"), std::string::npos);
  ASSERT_NE(dump.find("Tag 'XMP_'"), std::string::npos);
  check(file, "mov");
}

TEST_F(LocationFixtures, M4vIsTreatedAsIsoBmff) {
  auto file = make("clip.m4v", kVideo + "-f mp4 clip.m4v");
  check(file, "m4v");
}

TEST_F(LocationFixtures, GifWithGpsInItsXmp) {
  // exiftool stores XMP in a GIF as an "XMP DataXMP" application extension: raw text and the
  // magic trailer that lets a decoder step over it.
  auto file = make("anim.gif", "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 0.4 "
                               "anim.gif && exiftool -q -overwrite_original" + kXmpGps + " anim.gif");
  ASSERT_NE(location_tags(file).find("[XMP-exif]"), std::string::npos);
  check(file, "gif");
}

}  // namespace
}  // namespace velmari::media::location
