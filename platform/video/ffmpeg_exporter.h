// The video exporter on the FFmpeg libraries (libavformat, libavcodec, libavfilter with
// libswscale/libswresample) and libx264.
//
// What an export makes of any readable source:
//  - one H.264 High track (sample entry avc1, 8-bit 4:2:0) scaled down to fit 1920×1080 in the
//    source's own orientation (never up; both sides even), the display matrix applied to the
//    pictures so the output's matrix is the identity, square pixels, HDR (HLG or PQ) tone-mapped
//    to SDR BT.709; the frame rate and timing kept unless above 60 per second or unknown, then
//    60 constant;
//  - the first audio track as AAC-LC, 48 kHz stereo (several channels mixed down); no audio in,
//    none out;
//  - an MP4 with the movie index first and no global, stream or chapter metadata; data,
//    timecode and subtitle tracks and cover pictures are left out.
// A source whose decoded pictures end more than half a second before the duration it declares
// (a file cut short, or zeros where its copy stopped) fails the export instead of becoming a
// shorter video; a damaged packet inside an otherwise whole file is skipped, as players do.
// Rate control: x264 at the preset and constant rate factor of the settings, with its rate
// capped (VBV) at the settings' maximum, or lower where the source's duration would otherwise
// make the file larger than the settings' byte limit.
//
// Each export runs on a thread of its own, whose libraries use at most `threads` threads each.
// Safe for concurrent use, as VideoExporter promises.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "media/video_exporter.h"

namespace velmari::platform {

struct FfmpegExportSettings {
  // Threads of each library (decoder, filters, encoder) per export; 0: the CPUs this process may
  // run on, bounded to 2..4.
  int threads = 0;
  std::string x264_preset = "veryfast";
  int crf = 23;
  std::int64_t max_video_bitrate = 12'000'000;  // bits per second, well below the 25 Mb/s target
  std::int64_t audio_bitrate = 128'000;
  // The largest file every channel accepts; the video rate is chosen from the duration so that the
  // whole output stays below 95 % of it.
  std::uint64_t max_bytes = 209'715'200;
};

// What an export of one source will do, as FFmpeg's own command line would spell it.
struct FfmpegExportPlan {
  std::string video_filter;      // the filter chain after decoding, "-vf" form
  std::int64_t video_bitrate_cap = 0;  // x264's VBV maximum rate, bits per second
  bool audio = false;            // the output has an audio track
  std::string audio_filter;      // its filter chain after decoding, "-af" form
  int threads = 0;
  std::string x264_preset;
  int crf = 0;
  int width = 0, height = 0;     // output size
};

// The plan for `source` under `settings`. Failure: the refusal `start` would answer.
Result<FfmpegExportPlan, media::ExportRefusal> plan_ffmpeg_export(
    const std::filesystem::path& source, const FfmpegExportSettings& settings = {});

std::shared_ptr<media::VideoExporter> make_ffmpeg_exporter(FfmpegExportSettings settings = {});

}  // namespace velmari::platform
