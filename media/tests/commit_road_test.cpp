// One upload's road on real files: a photo, a PNG and a video with location data, made by
// ffmpeg and exiftool, are staged in chunks, committed, read back and fingerprinted; damaged and
// mutated copies of such files are either refused or stored without any location exiftool can
// read.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "media/location/location_data.h"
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

// The tags of exiftool's report that name a location, per file ("[Group] Name : value" lines
// whose name holds GPS, Location or xyz), for every file in `folder` at once.
std::map<std::string, std::string> location_tags_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  const std::string all = run("exiftool -a -G1 -s -u '" + folder.string() + "'");
  const std::regex tag(R"(^\[[^\]]*\]\s+(\S*(GPS|Location|xyz)\S*)\s*:)", std::regex::icase);
  std::string current;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    if (line.rfind("======== ", 0) == 0) {
      current = fs::path(line.substr(9)).filename().string();
    } else if (!current.empty() && std::regex_search(line, tag)) {
      out[current] += line + "\n";
    }
    start = end + 1;
  }
  return out;
}

// A stage id or stored name of the UUID form, different for every n.
std::string uuid_for(std::size_t n) {
  char text[37];
  std::snprintf(text, sizeof text, "%08zx-0000-4000-8000-%012zx", n, n * 7919);
  return text;
}

// Stages `bytes` in chunks under a stage of its own and commits it as `name`; a refused
// commit's stage is discarded, as the web user interface does.
Status<CommandError> stage_and_commit(const MediaFolder& f, std::string_view bytes,
                                      const std::string& ext, const std::string& stage,
                                      const std::string& name) {
  constexpr std::size_t kChunk = 4096;
  for (std::size_t off = 0; off == 0 || off < bytes.size(); off += kChunk) {
    VELMARI_TRY(media_stage(f.dir(), bytes.substr(off, kChunk), {stage, ext, std::to_string(off)}));
    if (bytes.empty()) break;
  }
  auto committed = media_commit(f.dir(), stage, ext, name);
  if (!committed) (void)media_stage_discard(f.dir(), stage, ext);
  return committed;
}

const std::string kPhoto =
    "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=1 -frames:v 1 src.jpg && "
    "exiftool -q -overwrite_original -GPSLatitude=52.52 -GPSLatitudeRef=N -GPSLongitude=13.405 "
    "-GPSLongitudeRef=E -XMP-exif:GPSLatitude=52.52N -XMP-exif:GPSLongitude=13.405E "
    "-IPTC:City=Berlin src.jpg";
const std::string kGif =
    "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 0.4 src.gif && "
    "exiftool -q -overwrite_original -XMP-exif:GPSLatitude=52.52N -XMP-exif:GPSLongitude=13.405E "
    "src.gif";
const std::string kPng =
    "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 src.png && "
    "exiftool -q -overwrite_original -GPSLatitude=52.52 -GPSLatitudeRef=N -GPSLongitude=13.405 "
    "-GPSLongitudeRef=E -XMP-exif:GPSLatitude=52.52N -XMP-exif:GPSLongitude=13.405E src.png";
const std::string kMp4 =
    "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 0.4 -c:v libx264 -preset "
    "ultrafast -metadata location=+52.5200+013.4050/ src.mp4 && exiftool -q -overwrite_original "
    "'-Keys:GPSCoordinates=52.52, 13.405' -XMP-exif:GPSLatitude=52.52N src.mp4";
const std::string kMov =
    "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 0.4 -c:v libx264 -preset "
    "ultrafast -metadata location=+52.5200+013.4050/ src.mov && exiftool -q -overwrite_original "
    "'-Keys:GPSCoordinates=52.52, 13.405' src.mov";

// Makes a source file with `make` in the profile folder and answers its bytes.
std::string made(const MediaFolder& f, const std::string& make, const char* ext) {
  run("cd '" + f.root().string() + "' && " + make);
  return velmari::testing::read_file(f.root() / (std::string("src.") + ext));
}

TEST(CommitRoad, PhotoWithStrayBytesAfterItsPhotoshopSegmentIsRefusedUnstored) {
  MediaFolder f;
  std::string photo = made(f, kPhoto, "jpg");
  // The APP13 segment (FF ED) gets 4 bytes more than its length says; the XMP packet with GPS
  // follows it.
  const std::size_t app13 = photo.find("\xFF\xED");
  ASSERT_NE(app13, std::string::npos);
  const std::size_t length = (static_cast<std::uint8_t>(photo[app13 + 2]) << 8) |
                             static_cast<std::uint8_t>(photo[app13 + 3]);
  ASSERT_GT(photo.find("http://ns.adobe.com/xap/1.0/"), app13);
  photo.insert(app13 + 2 + length, "8BIM");
  std::ofstream(f.root() / "damaged.jpg", std::ios::binary) << photo;
  ASSERT_NE(run("exiftool -XMP:GPSLatitude '" + (f.root() / "damaged.jpg").string() + "'")
                .find("52 deg 31' 12.00\" N"),
            std::string::npos)
      << "a lenient reader finds the location after the stray bytes";

  const std::string name = std::string(kName) + ".jpg";
  auto r = stage_and_commit(f, photo, "jpg", kStage, name);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (CommandError{"invalid", "Datei ist beschädigt, Ortsdaten lassen sich "
                                                "nicht sicher entfernen: " + name}));
  EXPECT_FALSE(fs::exists(f.media() / name));
  EXPECT_TRUE(location_tags_in(f.media()).empty());
}

TEST(CommitRoad, GifWithGpsInItsXmpIsStoredWithoutLocationAndThePicturesUnchanged) {
  MediaFolder f;
  const std::string gif = made(f, kGif, "gif");
  const fs::path src = f.root() / "src.gif";
  ASSERT_FALSE(location_tags_in(f.root()).empty());
  const std::string frames = run("ffmpeg -v error -i '" + src.string() + "' -f md5 -");
  ASSERT_FALSE(frames.empty());

  const std::string name = std::string(kName) + ".gif";
  auto r = stage_and_commit(f, gif, "gif", kStage, name);
  ASSERT_TRUE(r) << r.error().message;
  const fs::path stored = f.media() / name;
  EXPECT_EQ(fs::file_size(stored), gif.size());
  EXPECT_EQ(location_tags_in(f.media()), (std::map<std::string, std::string>{}));
  EXPECT_EQ(run("ffmpeg -v error -i '" + stored.string() + "' -f md5 -"), frames);
}

// The bounds [at, end) of the first chunk of this type in a PNG whose chunks walk to IEND.
std::pair<std::size_t, std::size_t> chunk_bounds(const std::string& png, std::string_view type) {
  const std::vector<std::uint8_t> bytes(png.begin(), png.end());
  auto chunks = location::list_png_chunks(bytes);
  EXPECT_TRUE(chunks);
  if (chunks) {
    for (const auto& c : *chunks) {
      if (std::string_view(c.type.data(), 4) == type) {
        return {static_cast<std::size_t>(c.at), static_cast<std::size_t>(c.at + 12 + c.length)};
      }
    }
  }
  ADD_FAILURE() << "no " << type << " chunk";
  return {0, 0};
}

// The image data of a PNG: its IDAT chunks, headers and CRCs included, one after the other.
std::string idat_of(const std::string& png) {
  const std::vector<std::uint8_t> bytes(png.begin(), png.end());
  auto chunks = location::list_png_chunks(bytes);
  std::string out;
  if (!chunks) return out;
  for (const auto& c : *chunks) {
    if (std::string_view(c.type.data(), 4) == "IDAT") out += png.substr(c.at, 12 + c.length);
  }
  return out;
}

// The PNG's Exif chunk moved behind its IEND chunk, where readers still find it.
std::string exif_after_iend(std::string png) {
  const auto [at, end] = chunk_bounds(png, "eXIf");
  const std::string exif = png.substr(at, end - at);
  png.erase(at, end - at);
  return png + exif;
}

// The PNG's Exif chunk replaced by the form ImageMagick writes: a zTXt chunk "Raw profile type
// exif" holding, deflated, the Exif block (with its APP1 header) as lines of hex digits.
std::string exif_as_hex_profile(std::string png) {
  const auto [at, end] = chunk_bounds(png, "eXIf");
  const std::string exif = std::string("Exif\0\0", 6) + png.substr(at + 8, end - at - 12);
  std::string profile = "\nexif\n" + std::to_string(exif.size()) + "\n";
  for (std::size_t i = 0; i < exif.size(); ++i) {
    static const char* kDigits = "0123456789abcdef";
    profile += kDigits[static_cast<std::uint8_t>(exif[i]) >> 4];
    profile += kDigits[static_cast<std::uint8_t>(exif[i]) & 15];
    if (i % 36 == 35) profile += '\n';
  }
  std::string deflated(compressBound(profile.size()), '\0');
  uLongf n = deflated.size();
  compress(reinterpret_cast<Bytef*>(deflated.data()), &n,
           reinterpret_cast<const Bytef*>(profile.data()), profile.size());
  deflated.resize(n);
  const std::string body = "zTXt" + std::string("Raw profile type exif\0\0", 23) + deflated;
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  png.replace(at, end - at, be32(static_cast<std::uint32_t>(body.size() - 4)) + body + be32(crc));
  return png;
}

TEST(CommitRoad, PngWithLocationIsStoredWithoutItAndWithItsImageDataUnchanged) {
  const std::string exif_gps =
      " -GPSLatitude=52.52 -GPSLatitudeRef=N -GPSLongitude=13.405 -GPSLongitudeRef=E";
  const std::string xmp_gps = " -XMP:GPSLatitude=52.52N -XMP:GPSLongitude=13.405E";
  struct PngRoad {
    const char* name;
    std::string tags;                       // what exiftool writes
    std::string (*rework)(std::string);     // then done to the file, or none
    const char* chunk;                      // what exiftool's dump must show
  } roads[] = {
      {"gps in exif", exif_gps, nullptr, "PNG eXIf"},
      {"gps in xmp", xmp_gps, nullptr, "PNG iTXt"},
      {"gps in exif and xmp", exif_gps + xmp_gps, nullptr, "PNG eXIf"},
      {"exif after IEND", exif_gps, exif_after_iend, "Trailer data after PNG IEND"},
      {"exif as a compressed hex profile", exif_gps, exif_as_hex_profile, "PNG zTXt"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    MediaFolder f;
    std::string png = made(f, "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 "
                              "-frames:v 1 src.png && exiftool -q -overwrite_original" +
                                  road.tags + " src.png", "png");
    ASSERT_FALSE(png.empty());
    const fs::path src = f.root() / "src.png";
    if (road.rework) {
      png = road.rework(png);
      std::ofstream(src, std::ios::binary | std::ios::trunc) << png;
    }
    ASSERT_NE(run("exiftool -v3 '" + src.string() + "'").find(road.chunk), std::string::npos);
    ASSERT_EQ(location_tags_in(f.root()).count("src.png"), 1u) << "exiftool reads no location";
    const std::string frames = run("ffmpeg -v error -i '" + src.string() + "' -f md5 -");
    ASSERT_FALSE(frames.empty());

    const std::string name = std::string(kName) + ".png";
    auto r = stage_and_commit(f, png, "png", kStage, name);
    ASSERT_TRUE(r) << r.error().message;
    const fs::path stored = f.media() / name;
    const std::string bytes = velmari::testing::read_file(stored);
    EXPECT_EQ(bytes.size(), png.size());
    EXPECT_EQ(location_tags_in(f.media()), (std::map<std::string, std::string>{}));
    EXPECT_EQ(idat_of(bytes), idat_of(png));
    EXPECT_FALSE(idat_of(png).empty());
    EXPECT_EQ(run("ffmpeg -v error -i '" + stored.string() + "' -f md5 -"), frames);
    EXPECT_EQ(run("exiftool -validate -warning -a '" + stored.string() + "'").find("Bad CRC"),
              std::string::npos);

    auto again = location::remove_location_data(stored, "png");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(*again);
    EXPECT_EQ(velmari::testing::read_file(stored), bytes);
  }
}

// One changed copy of a source file.
struct Mutant {
  std::string bytes;
  std::string what;
};

// Byte flips, overwritten words, inserted and removed bytes and truncations, at positions
// drawn from [from, to) of the source: the region that holds its metadata.
std::vector<Mutant> mutants_of(const std::string& source, std::size_t from, std::size_t to,
                               std::size_t count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Mutant> out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = from + rng() % (to - from);
    Mutant m{source, {}};
    switch (i % 5) {
      case 0:
      case 1: {
        const int bit = static_cast<int>(rng() % 8);
        m.bytes[at] = static_cast<char>(m.bytes[at] ^ (1 << bit));
        m.what = "bit " + std::to_string(bit) + " flipped at " + std::to_string(at);
        break;
      }
      case 2:
        for (std::size_t k = at; k < at + 4 && k < m.bytes.size(); ++k) {
          m.bytes[k] = static_cast<char>(rng());
        }
        m.what = "4 bytes overwritten at " + std::to_string(at);
        break;
      case 3:
        if (rng() % 2) {
          m.bytes.insert(at, std::string{static_cast<char>(rng()), static_cast<char>(rng()),
                                         static_cast<char>(rng()), static_cast<char>(rng())});
          m.what = "4 bytes inserted at " + std::to_string(at);
        } else {
          m.bytes.erase(at, 4);
          m.what = "4 bytes removed at " + std::to_string(at);
        }
        break;
      default:
        m.bytes.resize(at);
        m.what = "cut off at " + std::to_string(at);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Where the metadata of a source lies: a JPEG's segments before its start of scan, a GIF's
// blocks, a PNG's chunks, an ISO BMFF file's moov box.
std::pair<std::size_t, std::size_t> metadata_region(const std::string& bytes, const std::string& ext) {
  if (ext == "jpg") return {2, bytes.find("\xFF\xDA")};
  if (ext == "gif") return {6, bytes.size()};
  if (ext == "png") return {8, bytes.size()};
  const std::size_t moov = bytes.find("moov") - 4;
  const std::size_t size = (static_cast<std::uint8_t>(bytes[moov]) << 24) |
                           (static_cast<std::uint8_t>(bytes[moov + 1]) << 16) |
                           (static_cast<std::uint8_t>(bytes[moov + 2]) << 8) |
                           static_cast<std::uint8_t>(bytes[moov + 3]);
  return {moov, moov + size};
}

TEST(CommitRoad, NoMutatedPhotoOrVideoIsCommittedWithLocation) {
  MediaFolder f;
  struct Source {
    const char* ext;
    const std::string& make;
    std::size_t mutants;
  } sources[] = {{"jpg", kPhoto, 120}, {"gif", kGif, 60}, {"mp4", kMp4, 80}, {"mov", kMov, 80},
                 {"png", kPng, 80}};
  std::map<std::string, std::string> what_of;  // stored name -> the mutant's description
  std::size_t committed = 0, refused = 0, n = 0;
  for (const auto& source : sources) {
    const std::string bytes = made(f, source.make, source.ext);
    ASSERT_FALSE(bytes.empty()) << source.ext;
    const auto [from, to] = metadata_region(bytes, source.ext);
    ASSERT_LT(from, to) << source.ext;
    for (auto& m : mutants_of(bytes, from, to, source.mutants, 47 + n)) {
      ++n;
      const std::string name = uuid_for(n) + "." + source.ext;
      auto r = stage_and_commit(f, m.bytes, source.ext, uuid_for(100000 + n), name);
      if (r) {
        ++committed;
        what_of[name] = std::string(source.ext) + ": " + m.what;
      } else {
        ++refused;
        EXPECT_EQ(r.error().code, "invalid") << source.ext << ": " << m.what << ": "
                                             << r.error().message;
        EXPECT_FALSE(fs::exists(f.media() / name)) << m.what;
      }
    }
  }
  // Both answers occur, so the sweep tests the cleaning and the refusal alike.
  EXPECT_GT(committed, 0u);
  EXPECT_GT(refused, 0u);
  for (const auto& [name, tags] : location_tags_in(f.media())) {
    ADD_FAILURE() << (what_of.count(name) ? what_of[name] : name) << " kept:\n" << tags;
  }
}

}  // namespace
}  // namespace velmari::media
