// The FFmpeg exporter on real sources made by the ffmpeg command line, through the conversion's
// blocking body: each output checked with ffprobe (codec, profile, size, orientation, frame
// rate, audio, index first, no metadata) and exiftool (no location), and the failures with
// their texts and codes.
#include "platform/video/ffmpeg_exporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "media/convert.h"
#include "platform/video/tests/video_fixture.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace velmari::platform {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using velmari::testing::TempDir;

// The name the converted file gets, and also the name handed to the conversion for its messages:
// the error about an exchanged file ends with it. One fixed name means that two conversions in the
// same directory write to the same path.
const std::string kName = "0f8fad5b-d9cb-469f-a165-70867728950e.mp4";
const std::string kTestsrc = "-f lavfi -i testsrc2=size=";
// Like kTestsrc, this stops in the middle of an argument: the caller goes on with the rate and
// ":duration=". The leading space lets it follow the picture source directly, which makes the
// pictures input 0 and the tone input 1, as "-map 0 -map 1" expects.
const std::string kTone = " -f lavfi -i sine=frequency=440:sample_rate=";
// Title and creation time are in here because expect_channel_ready rejects any tag outside its
// short lists, so either of them surviving an export fails the test. The text "location=" is also
// what SourcesBecomeChannelReadyMp4 searches a case's arguments for.
const std::string kLocation = " -metadata location=+48.8577+002.2950/ -metadata title=Urlaub"
                              " -metadata creation_time=2024-05-01T10:00:00Z";

// One finished conversion: its outcome, the progress reports in the order they came, and the path
// the output should have, which is set whether or not a file was made. An entry of fractions can
// be JSON null instead of a number.
struct Converted {
  Result<std::uint64_t, media::MediaError> result;
  std::vector<Json> fractions;
  fs::path output;
};

Converted convert(media::VideoExporter& exporter, const TempDir& dir, const fs::path& source) {
  // The error is a placeholder, replaced by the task's own result below. The path is filled in
  // first so that tests of failures can check that nothing was left there.
  Converted c{Err(media::MediaError::unsupported()), {}, dir / kName};
  const media::Conversion conversion{source, c.output};
  c.result = media::convert_video_task(
      exporter, conversion, kName, [&](const Json& p) { c.fractions.push_back(p.at("fraction")); },
      std::chrono::milliseconds(20));
  return c;
}

// Answers the first stream of the type, or null when there is none. The pointer leads into
// `probe`, so the caller must keep that document in a variable for as long as it uses the stream;
// a temporary would leave it dangling.
const Json* stream_of(const Json& probe, const std::string& type) {
  for (const auto& s : probe.at("streams")) {
    if (s.at("codec_type") == type) return &s;
  }
  return nullptr;
}

// Checks every output must pass, whatever its source; answers ffprobe's view of it.
Json expect_channel_ready(const fs::path& output) {
  const Json probe = testing::ffprobe(output);
  // One video and at most one audio track. Together with the lookups below, this catches a data,
  // timecode or cover picture track that was carried over.
  EXPECT_LE(probe.at("streams").size(), 2u) << probe.dump();
  const Json* video = stream_of(probe, "video");
  if (video == nullptr) {
    // A failure is added by hand because GoogleTest's ASSERT macros return without a value and
    // cannot be used in a function that answers a Json.
    ADD_FAILURE() << "no video stream";
    return probe;
  }
  EXPECT_EQ(video->at("codec_name"), "h264");
  EXPECT_EQ(video->at("profile"), "High");
  EXPECT_EQ(video->at("codec_tag_string"), "avc1");
  EXPECT_EQ(video->at("pix_fmt"), "yuv420p");
  // ffprobe leaves the ratio out when the stream declares none, which counts as square here.
  EXPECT_EQ(video->value("sample_aspect_ratio", "1:1"), "1:1");
  // A display matrix would show up in this list, so its absence means the pictures themselves are
  // upright. The at() after << runs only when the check fails, that is, when the key exists.
  EXPECT_FALSE(video->contains("side_data_list")) << video->at("side_data_list").dump();
  EXPECT_EQ(video->at("width").get<int>() % 2, 0);
  EXPECT_EQ(video->at("height").get<int>() % 2, 0);
  // The bounds apply to the longer and the shorter side, not to width and height, so that
  // 1920×1080 and 1080×1920 both pass while 1200×1200 fails on its short side.
  const int long_side = std::max(video->at("width").get<int>(), video->at("height").get<int>());
  const int short_side = std::min(video->at("width").get<int>(), video->at("height").get<int>());
  EXPECT_LE(long_side, 1920);
  EXPECT_LE(short_side, 1080);
  if (const Json* audio = stream_of(probe, "audio")) {
    EXPECT_EQ(audio->at("codec_name"), "aac");
    EXPECT_EQ(audio->at("profile"), "LC");
    EXPECT_EQ(audio->at("sample_rate"), "48000");
    EXPECT_EQ(audio->at("channels"), 2);
    EXPECT_EQ(audio->at("channel_layout"), "stereo");
  }
  // Only the file's structure: brands, handlers, language.
  const std::set<std::string> format_tags = {"major_brand", "minor_version", "compatible_brands"};
  // A file or stream without tags has no "tags" key; the empty object then makes the loop do
  // nothing.
  const Json format = probe.at("format").value("tags", Json::object());
  for (const auto& [key, value] : format.items()) {
    EXPECT_TRUE(format_tags.count(key)) << key << "=" << value;
  }
  const std::set<std::string> stream_tags = {"handler_name", "vendor_id", "language"};
  for (const auto& s : probe.at("streams")) {
    const Json tags = s.value("tags", Json::object());
    for (const auto& [key, value] : tags.items()) {
      EXPECT_TRUE(stream_tags.count(key)) << key << "=" << value;
    }
  }
  EXPECT_TRUE(probe.at("chapters").empty());
  const auto boxes = testing::top_level_boxes(output);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  // find answers end() for a missing box, so a file without a moov box fails here too: end() does
  // not come before anything.
  EXPECT_TRUE(moov < mdat) << "index after the media data";
  // A second look with another tool: exiftool also reads places that ffprobe does not list as
  // tags.
  for (const auto& tag : testing::exiftool_tags(output)) {
    EXPECT_EQ(tag.find("GPS"), std::string::npos) << tag;
    EXPECT_EQ(tag.find("Location"), std::string::npos) << tag;
  }
  return probe;
}

// ffprobe gives the rate as a fraction in text, for example "30000/1001", which becomes 29.97. It
// is the average over the stream, so it shows the rate that came out and not just a nominal one.
double rate_of(const Json& stream) {
  const std::string text = stream.at("avg_frame_rate");
  const auto slash = text.find('/');
  return std::stod(text.substr(0, slash)) / std::stod(text.substr(slash + 1));
}

// GoogleTest builds a new fixture for every test, so each has its own exporter and directory, and
// cancel_all in one test cannot reach the exports of another.
class FfmpegExporterTest : public ::testing::Test {
 protected:
  std::shared_ptr<media::VideoExporter> exporter_ = make_ffmpeg_exporter();
  TempDir dir_;
};

TEST_F(FfmpegExporterTest, SourcesBecomeChannelReadyMp4) {
  struct Case {
    const char* name;
    const char* file;  // the source's name; its extension is the staging extension
    std::string args;  // ffmpeg's arguments before the output
    int rotate = 0;    // a display matrix set afterwards by a stream copy
    // The size expected of the output as it is seen, after rotation, scaling and the change to
    // square pixels.
    int width, height;
    double fps;
    std::optional<std::string> audio_in;  // the source's channel layout, none without audio
    // Left empty, the transfer is not checked; only the HDR case sets it, to prove the tone
    // mapping.
    std::optional<std::string> transfer = std::nullopt;  // the output's colour transfer
  };
  // How the less obvious sizes come about: 2400×1200 turned by 270° stands 1200×2400, and to fit
  // 1080×1920 it needs the smaller of 0.9 and 0.8, giving 960×1920. PAL's 720 columns at 16:15
  // become 768 square ones. 321×241 loses one column and one row to become even.
  const Case cases[] = {
      {"HEVC 10-bit HLG rotated 90°, with location", "hlg.mov",
       kTestsrc + "640x360:rate=30:duration=1" + kTone + "48000:duration=1 -map 0 -map 1"
           " -c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p10le"
           " -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -tag:v hvc1"
           " -c:a aac" + kLocation,
       90, 360, 640, 30, "mono", "bt709"},
      {"120 fps", "fast.mp4", kTestsrc + "320x240:rate=120:duration=1 -c:v libx264 -preset ultrafast",
       0, 320, 240, 60, std::nullopt},
      {"H.264 with the index last", "late.mp4",
       kTestsrc + "640x480:rate=30:duration=1" + kTone + "44100:duration=1 -c:v libx264 -preset ultrafast"
           " -c:a aac" + kLocation,
       0, 640, 480, 30, "mono"},
      {"M4V", "clip.m4v",
       kTestsrc + "480x270:rate=25:duration=1" + kTone + "48000:duration=1 -c:v libx264 -preset ultrafast"
           " -c:a aac -f ipod",
       0, 480, 270, 25, "mono"},
      {"no audio", "silent.mp4", kTestsrc + "320x240:rate=24:duration=1 -c:v libx264 -preset ultrafast",
       0, 320, 240, 24, std::nullopt},
      {"5.1 audio", "surround.mov",
       kTestsrc + "320x240:rate=30:duration=1" + kTone + "48000:duration=1 -af aformat=channel_layouts=5.1"
           " -c:v libx264 -preset ultrafast -c:a aac",
       0, 320, 240, 30, "5.1"},
      {"PCM in MOV", "pcm.mov",
       kTestsrc + "320x240:rate=30:duration=1" + kTone + "44100:duration=1 -af aformat=channel_layouts=stereo"
           " -c:v libx264 -preset ultrafast -c:a pcm_s16le",
       0, 320, 240, 30, "stereo"},
      {"1440p scaled down to 1080p", "big.mp4",
       kTestsrc + "2560x1440:rate=30:duration=0.2 -c:v libx264 -preset ultrafast", 0, 1920, 1080, 30,
       std::nullopt},
      {"portrait rotated 270°, scaled into 1080×1920", "tall.mov",
       kTestsrc + "2400x1200:rate=30:duration=0.2 -c:v libx264 -preset ultrafast", 270, 960, 1920, 30,
       std::nullopt},
      {"anamorphic PAL to square pixels", "pal.mov",
       kTestsrc + "720x576:rate=25:duration=0.4 -vf setsar=16/15 -c:v libx264 -preset ultrafast", 0,
       768, 576, 25, std::nullopt},
      {"odd size made even", "odd.mov",
       kTestsrc + "321x241:rate=30:duration=0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv444p", 0, 320,
       240, 30, std::nullopt},
  };
  // The cases run side by side, three at a time, as conversions of several files do.
  auto check = [&](const Case& c) {
    // The trace belongs to the current thread, so a failure carries the name of its own case
    // although three run at once. An ASSERT below leaves only this lambda, and the worker goes on
    // with the next case.
    SCOPED_TRACE(c.name);
    // A directory per case, not the fixture's: every conversion writes to kName, and cases running
    // side by side would otherwise overwrite each other's output.
    TempDir dir;
    fs::path source = dir / c.file;
    // A rotated source takes two steps: the pictures are encoded under a "plain-" name, then
    // copied into the real source with the rotation added.
    testing::make_video(c.rotate ? dir / (std::string("plain-") + c.file) : source, c.args);
    if (c.rotate) {
      // The stream copy leaves the encoded pictures lying on their side and only records the
      // angle, so the expected size can come out only if the exporter turns them itself.
      testing::make_video(source, "-i " + velmari::testing::shell_quote((dir / (std::string("plain-") + c.file)).string()) +
                                      " -map 0 -c copy -metadata:s:v:0 rotate=" + std::to_string(c.rotate));
    }
    // Makes sure the source really has the layout the case is about; if the 5.1 file had come out
    // as stereo, the mixdown would go untested without notice. Mono is what the tone gives by
    // itself and is not checked.
    if (c.audio_in && *c.audio_in != "mono") {
      const Json source_probe = testing::ffprobe(source);
      const Json* audio = stream_of(source_probe, "audio");
      ASSERT_NE(audio, nullptr);
      EXPECT_EQ(audio->at("channel_layout"), *c.audio_in);
    }

    // Without this, a missing location in the output would prove nothing.
    if (c.args.find("location=") != std::string::npos) {  // the source does carry a location
      const auto tags = testing::exiftool_tags(source);
      EXPECT_TRUE(std::any_of(tags.begin(), tags.end(),
                              [](const std::string& t) { return t.find("GPS") != std::string::npos; }));
    }
    const Converted out = convert(*exporter_, dir, source);
    ASSERT_TRUE(out.result) << out.result.error().text();
    // The number a conversion answers is the size of the stored file in bytes.
    EXPECT_EQ(*out.result, fs::file_size(out.output));
    EXPECT_FALSE(fs::exists(media::part_path(out.output)));
    ASSERT_FALSE(out.fractions.empty());
    EXPECT_EQ(out.fractions.back(), Json(1.0));
    for (const auto& f : out.fractions) {
      // A report may come without a number, as null; the range applies to the others. The last
      // report must be exactly 1, as checked above.
      if (!f.is_null()) EXPECT_TRUE(f.get<double>() >= 0 && f.get<double>() <= 1);
    }
    const Json probe = expect_channel_ready(out.output);
    const Json* video = stream_of(probe, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->at("width"), c.width);
    EXPECT_EQ(video->at("height"), c.height);
    EXPECT_NEAR(rate_of(*video), c.fps, 0.05);
    // Compares presence both ways: sound must not get lost, and a silent source must not gain a
    // track.
    EXPECT_EQ(stream_of(probe, "audio") != nullptr, c.audio_in.has_value());
    if (c.transfer) EXPECT_EQ(video->value("color_transfer", ""), *c.transfer);
  };
  // The workers draw case numbers from one counter, and next++ gives each number to one worker
  // only. With 11 cases the counter ends at 14, because each of the three workers draws one number
  // past the end before it stops.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      for (std::size_t k; (k = next++) < std::size(cases);) check(cases[k]);
    });
  }
  // The workers use the cases, the counter and the fixture by reference, so they must end before
  // the test returns.
  for (auto& w : workers) w.join();
}

// Frame times of a video stream, in seconds.
std::vector<double> frame_times(const fs::path& path) {
  const Json doc = Json::parse(velmari::testing::checked_output(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of json " +
      velmari::testing::shell_quote(path.string())));
  std::vector<double> times;
  for (const auto& p : doc.at("packets")) times.push_back(std::stod(p.at("pts_time").get<std::string>()));
  // Packets are stored in decoding order, which differs from the order of display when the encoder
  // uses B-frames. Sorting makes position i the i-th picture shown.
  std::sort(times.begin(), times.end());
  return times;
}

TEST_F(FfmpegExporterTest, VariableFrameTimingIsKept) {
  const fs::path source = dir_ / "vfr.mp4";
  // Four pictures out of every ten of a 30 fps source, at their original times.
  testing::make_video(source, kTestsrc + "320x240:rate=30:duration=2 -vf select='lt(mod(n\\,10)\\,4)'"
                                         " -fps_mode vfr -c:v libx264 -preset ultrafast");
  const Converted out = convert(*exporter_, dir_, source);
  ASSERT_TRUE(out.result) << out.result.error().text();
  expect_channel_ready(out.output);
  const auto in = frame_times(source);
  const auto made = frame_times(out.output);
  // The source keeps pictures 0 to 3 of every ten, 24 of 60, with gaps of 7/30 s. An export at a
  // constant rate would fill those gaps with repeated pictures and fail here. The equal counts
  // also make the index in the loop below valid for both lists.
  ASSERT_EQ(made.size(), in.size());
  // Times are taken relative to the first picture, so a constant shift of the whole stream is
  // allowed; 2 ms leaves room for rounding to another time base.
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(made[i] - made[0], in[i] - in[0], 0.002) << i;
}

TEST_F(FfmpegExporterTest, TheRateFollowsTheDurationToStayUnderTheByteLimit) {
  const fs::path source = dir_ / "noisy.mov";
  // Noise that changes with every picture hardly compresses, so without a limit the output is sure
  // to be large and the byte limit has something to do.
  testing::make_video(source, kTestsrc + "640x360:rate=30:duration=3 -vf noise=alls=80:allf=t+u"
                                         " -c:v libx264 -preset ultrafast -qp 10");
  FfmpegExportSettings small;
  small.max_bytes = 400'000;
  auto plan = plan_ffmpeg_export(source, small);
  ASSERT_TRUE(plan);
  // 95 % of 400,000 bytes are 3,040,000 bits, which over 3 s is about 1,013,000 per second. The
  // bound lies just above that and far below the default maximum of 12,000,000, so it holds only
  // if the cap was worked out from the duration.
  EXPECT_LT(plan->video_bitrate_cap, 1'100'000);
  auto limited = make_ffmpeg_exporter(small);
  const Converted out = convert(*limited, dir_, source);
  ASSERT_TRUE(out.result) << out.result.error().text();
  EXPECT_LE(*out.result, small.max_bytes);
  // Without the limit the same source is several times larger.
  fs::remove(out.output);
  // The same source with the default settings, written to the path just cleared. More than 800,000
  // bytes here shows that the limit, and not an easy source, kept the first output small.
  const Converted free = convert(*exporter_, dir_, source);
  ASSERT_TRUE(free.result);
  EXPECT_GT(*free.result, 2 * small.max_bytes);
}

TEST_F(FfmpegExporterTest, UnreadableSourcesFailWithTheirCodes) {
  const fs::path whole = dir_ / "whole.mp4";
  testing::make_video(whole, kTestsrc + "320x240:rate=30:duration=1 -c:v libx264 -preset ultrafast");
  const fs::path truncated = dir_ / "truncated.mov";
  {
    // whole.mp4 is made without +faststart, so its index is at the end, and the first 60 % of the
    // bytes do not contain it. ASourceCutShortFailsAndADamagedPacketDoesNot cuts a file whose
    // index is kept.
    const std::string bytes = velmari::testing::read_file(whole);
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
  }
  const fs::path text = dir_ / "notes.mov";
  std::ofstream(text) << "Das ist kein Video, nur ein Text.\n";
  const fs::path sound = dir_ / "sound.mp4";
  // A file that can be opened but has no pictures, hence a different message from the two that
  // cannot be read.
  testing::make_video(sound, "-f lavfi -i sine=duration=1 -c:a aac");

  struct Case {
    const char* name;
    fs::path source;
    const char* message;
  };
  const Case cases[] = {
      {"truncated before its index", truncated, "Umwandeln fehlgeschlagen: FFmpeg kann die Datei nicht lesen"},
      {"a text file named .mov", text, "Umwandeln fehlgeschlagen: FFmpeg kann die Datei nicht lesen"},
      {"sound only", sound, "Umwandeln fehlgeschlagen: keine Export-Sitzung für dieses Video"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Converted out = convert(*exporter_, dir_, c.source);
    ASSERT_FALSE(out.result);
    EXPECT_EQ(media::media_error_to_command_error(out.result.error()),
              (CommandError{"convert_failed", c.message}));
    // These sources are refused before any progress is reported, unlike those that turn out
    // incomplete during the export.
    EXPECT_TRUE(out.fractions.empty());
    EXPECT_FALSE(fs::exists(out.output));
    EXPECT_FALSE(fs::exists(media::part_path(out.output)));
  }
}

// The positions and sizes of a file's video packets, in file order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> video_packets(const fs::path& path) {
  const Json doc = Json::parse(velmari::testing::checked_output(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of json " +
      velmari::testing::shell_quote(path.string())));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& p : doc.at("packets")) {
    out.emplace_back(std::stoull(p.at("pos").get<std::string>()), std::stoull(p.at("size").get<std::string>()));
  }
  // Pairs compare by position first, so this puts the packets in the order of their bytes in the
  // file.
  std::sort(out.begin(), out.end());
  return out;
}

// Sources whose index (first in the file) promises three seconds: one cut short and one whose
// end is zeros, as partial copies leave them, fail; one with two damaged packets in the middle
// still converts whole.
TEST_F(FfmpegExporterTest, ASourceCutShortFailsAndADamagedPacketDoesNot) {
  const fs::path whole = dir_ / "whole.mp4";
  // The index goes to the front so that the file still opens after its end is lost. With -g 30 a
  // key picture comes at least every 30 pictures, which keeps the harm of a damaged packet from
  // spreading through the rest of the video.
  testing::make_video(whole, kTestsrc + "320x240:rate=30:duration=3" + kTone +
                                 "48000:duration=3 -c:v libx264 -preset ultrafast -g 30 -c:a aac"
                                 " -movflags +faststart");
  const std::string bytes = velmari::testing::read_file(whole);
  const auto packets = video_packets(whole);
  // Three seconds at 30 per second should give about 90 packets. The check keeps the middle ones
  // picked below well inside the list.
  ASSERT_GT(packets.size(), 60u);

  struct Case {
    const char* name;
    // Takes its text by value, so each case edits a copy and the next one starts from the
    // undamaged bytes.
    std::function<std::string(std::string)> edit;
    const char* message;  // the failure's start, or none when the conversion succeeds
  };
  const Case cases[] = {
      {"cut short after its index", [](std::string b) { return b.substr(0, b.size() * 6 / 10); },
       "Umwandeln fehlgeschlagen: das Video ist unvollständig: lesbar sind "},
      {"zeros where the copy stopped",
       [](std::string b) {
         // The length of the file stays as it was, so the loss cannot be seen from the size but
         // only from what can still be decoded.
         std::fill(b.begin() + static_cast<std::ptrdiff_t>(b.size() * 6 / 10), b.end(), '\0');
         return b;
       },
       "Umwandeln fehlgeschlagen: das Video ist unvollständig: lesbar sind "},
      {"two damaged packets in the middle",
       [&](std::string b) {
         // With 90 packets these are numbers 45 and 52, far from both ends, so the video's
         // declared end stays readable.
         for (std::size_t k : {packets.size() / 2, packets.size() / 2 + 7}) {
           const auto [pos, size] = packets[k];
           // Starts a quarter into the packet and overwrites half of it, at most 64 bytes: for
           // 1000 bytes that is 250 to 313, for 100 bytes 25 to 74. The start of the packet stays
           // intact, and the damage ends before the next packet begins.
           for (std::uint64_t i = pos + size / 4; i < pos + size / 4 + std::min<std::uint64_t>(size / 2, 64); ++i) {
             b[i] = static_cast<char>(0xff);
           }
         }
         return b;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path source = dir / "IMG_0002.mov";
    std::ofstream(source, std::ios::binary) << c.edit(bytes);
    const Converted out = convert(*exporter_, dir, source);
    EXPECT_FALSE(fs::exists(media::part_path(out.output)));
    if (c.message == nullptr) {
      ASSERT_TRUE(out.result) << out.result.error().text();
      const Json probe = expect_channel_ready(out.output);
      // The full length must remain: skipping the damaged packets may not shorten the video.
      EXPECT_NEAR(std::stod(probe.at("format").at("duration").get<std::string>()), 3, 0.1);
      continue;
    }
    ASSERT_FALSE(out.result);
    const CommandError error = media::media_error_to_command_error(out.result.error());
    EXPECT_EQ(error.code, "convert_failed");
    // rfind with position 0 tests only the start of the text. The seconds that follow depend on
    // how much could be decoded, so the message is checked in two pieces around that number.
    EXPECT_EQ(error.message.rfind(c.message, 0), 0u) << error.message;
    EXPECT_NE(error.message.find(" von 3,0 Sekunden"), std::string::npos) << error.message;
    EXPECT_FALSE(fs::exists(out.output));
    // Progress may have been reported before the end of the pictures was reached, but a failed
    // export must not have announced completion.
    EXPECT_TRUE(out.fractions.empty() || out.fractions.back() != Json(1.0));
  }
}

TEST_F(FfmpegExporterTest, CancelledExportsStopAndFail) {
  const fs::path source = dir_ / "long.mp4";
  // Long enough that the export is still running when it is cancelled 300 ms later; a source that
  // finished sooner would make the test fail.
  testing::make_video(source, kTestsrc + "1280x720:rate=30:duration=20 -c:v libx264 -preset ultrafast");
  std::optional<Converted> out;
  // The conversion blocks, so it gets its own thread and the test can cancel from outside. `out`
  // is written there and read only after join, which is why it needs no lock.
  std::thread run([&] { out = convert(*exporter_, dir_, source); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  exporter_->cancel_all();
  run.join();
  ASSERT_FALSE(out->result);
  EXPECT_EQ(out->result.error().text(), "Umwandeln fehlgeschlagen: abgebrochen");
  EXPECT_FALSE(fs::exists(out->output));
  EXPECT_FALSE(fs::exists(media::part_path(out->output)));
  // Without any report, 0 stands in for the last one; back() on an empty list would be undefined.
  EXPECT_NE(out->fractions.empty() ? Json(0.0) : out->fractions.back(), Json(1.0));
}

// A link to the user's own file at the part name, left there before the conversion or put there
// once the export started, is never written through: FFmpeg writes only the file the conversion
// made, and what the rename would store in its place goes again. The file outside keeps every
// byte.
class LinkPlanting : public media::VideoExporter {
 public:
  // Keeps only a reference to the inner exporter, which must outlive this object.
  LinkPlanting(media::VideoExporter& inner, fs::path part, fs::path outside)
      : inner_(inner), part_(std::move(part)), outside_(std::move(outside)) {}
  std::string_view library_name() const override { return inner_.library_name(); }
  Result<std::unique_ptr<media::VideoExport>, media::ExportRefusal> start(const fs::path& source,
                                                                          int output) override {
    // By now the conversion has made its part file and passes it on as `output`. Removing the name
    // first is needed because create_symlink fails on an existing one. The inner exporter gets the
    // unchanged `output` and no path to the part file, so the link cannot redirect what it writes.
    fs::remove(part_);
    fs::create_symlink(outside_, part_);
    return inner_.start(source, output);
  }
  void cancel_all() override { inner_.cancel_all(); }

 private:
  media::VideoExporter& inner_;
  fs::path part_, outside_;
};

TEST_F(FfmpegExporterTest, ALinkAtThePartNameIsNeverWrittenThrough) {
  const fs::path source = dir_ / "source.mp4";
  testing::make_video(source, kTestsrc + "320x240:rate=10:duration=1 -c:v libx264 -preset ultrafast");
  const fs::path outside = dir_ / "elsewhere" / "holiday.mp4";
  const std::string outside_bytes = "the user's own video, not to be overwritten";
  ASSERT_TRUE(velmari::testing::touch(outside, outside_bytes));
  // Built from the same directory and name as in convert, so the link sits exactly where the
  // conversion will put its part file.
  const fs::path part = media::part_path(dir_ / kName);

  // Left there before: deleted itself, and the conversion goes on.
  fs::create_symlink(outside, part);
  const Converted before = convert(*exporter_, dir_, source);
  ASSERT_TRUE(before.result) << before.result.error().text();
  // is_symlink looks at the name itself: a link to a good video would pass the checks that follow
  // links.
  EXPECT_FALSE(fs::is_symlink(before.output));
  expect_channel_ready(before.output);
  EXPECT_EQ(velmari::testing::read_file(outside), outside_bytes);
  // Clears the path so that the checks for a missing output at the end speak about the second
  // conversion.
  fs::remove(before.output);

  // Put there once the export started.
  LinkPlanting planting(*exporter_, part, outside);
  const Converted meanwhile = convert(planting, dir_, source);
  ASSERT_FALSE(meanwhile.result);
  EXPECT_EQ(meanwhile.result.error().text(),
            "Datei wurde während der Umwandlung ausgetauscht, nichts gespeichert: " + kName);
  EXPECT_EQ(velmari::testing::read_file(outside), outside_bytes);
  EXPECT_FALSE(fs::exists(meanwhile.output));
  // exists follows a link and answers false for one whose target is gone, so the name itself is
  // checked as well.
  EXPECT_FALSE(fs::is_symlink(meanwhile.output));
  EXPECT_FALSE(fs::is_symlink(part));
}

}  // namespace
}  // namespace velmari::platform

namespace velmari::platform {
namespace {

// A phone's video as it comes: 4K HEVC 10-bit HLG at 120 fps, held upright (rotated 90°), with
// stereo sound and a location. Large enough to take a while, hence labelled slow.
TEST_F(FfmpegExporterTest, SlowPhoneVideoBecomesAnUprightSdrMp4) {
  const fs::path plain = dir_ / "plain.mov";
  testing::make_video(plain, kTestsrc + "3840x2160:rate=120:duration=1.5" + kTone +
                                 "48000:duration=1.5 -af aformat=channel_layouts=stereo -map 0 -map 1"
                                 " -c:v libx265 -preset ultrafast -x265-params log-level=error"
                                 " -pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67"
                                 " -colorspace bt2020nc -tag:v hvc1 -c:a aac" + kLocation);
  const fs::path source = dir_ / "IMG_0001.mov";
  // The copy adds the rotation without encoding the 4K pictures a second time.
  testing::make_video(source, "-i " + velmari::testing::shell_quote(plain.string()) +
                                  " -map 0 -c copy -metadata:s:v:0 rotate=90");
  const Converted out = convert(*exporter_, dir_, source);
  ASSERT_TRUE(out.result) << out.result.error().text();
  // At least one report while the export was running, besides the final 1.
  EXPECT_GE(out.fractions.size(), 2u);
  EXPECT_EQ(out.fractions.back(), Json(1.0));
  const Json probe = expect_channel_ready(out.output);
  const Json* video = stream_of(probe, "video");
  ASSERT_NE(video, nullptr);
  // 3840×2160 turned by 90° stands 2160×3840, and half of that fits 1080×1920 exactly.
  EXPECT_EQ(video->at("width"), 1080);
  EXPECT_EQ(video->at("height"), 1920);
  EXPECT_NEAR(rate_of(*video), 60, 0.05);
  EXPECT_EQ(video->value("color_transfer", ""), "bt709");
  EXPECT_EQ(video->value("color_primaries", ""), "bt709");
  EXPECT_NE(stream_of(probe, "audio"), nullptr);
  // Going from 120 to 60 pictures per second must drop pictures, not stretch the time: about 180
  // become about 90, still over 1.5 s.
  EXPECT_NEAR(std::stod(probe.at("format").at("duration").get<std::string>()), 1.5, 0.1);
}

}  // namespace
}  // namespace velmari::platform
