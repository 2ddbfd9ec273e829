// ScriptedExporter: the test double of VideoExporter. Each export follows a script: the progress
// values it reports, one per poll, then its end (complete, failed with or without a
// description), or a refusal at the start. A complete export writes the script's output bytes
// (by default a small MP4 whose moov carries a location box) through the descriptor it was given;
// a failed one leaves half of them.
//
// Each export waits for the poller's deadline before it reports its next value, so the events
// keep the command's real pace. Safe for concurrent use like every exporter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/video_exporter.h"

namespace velmari::media::testing {

// ftyp, a moov with a ©xyz location box, then a small mdat.
std::string mp4_with_location();

struct ExportScript {
  std::vector<float> steps;                 // progress at each poll, in order
  std::optional<ExportRefusal> refusal;     // refuse the start instead
  std::optional<ExportFailure> failure;     // end failed after the steps
  std::string output = mp4_with_location();  // what a complete export writes
  // Hold every export's first poll until this many exports have started (or 10 s passed), to
  // prove that conversions run side by side.
  int rendezvous = 0;
};

class ScriptedExporter : public VideoExporter {
 public:
  explicit ScriptedExporter(ExportScript script = {});

  struct Started {
    std::filesystem::path source;
    // The output file the export was given: its device and inode numbers, and its size then.
    std::uint64_t output_device = 0;
    std::uint64_t output_inode = 0;
    std::uint64_t output_size = 0;
    std::string source_bytes;
  };
  std::vector<Started> started() const;
  int cancelled() const;  // exports that saw a cancel before their end

  std::string_view library_name() const override { return "FFmpeg"; }
  Result<std::unique_ptr<VideoExport>, ExportRefusal> start(const std::filesystem::path& source,
                                                            int output) override;
  void cancel_all() override;

 private:
  class Session;
  friend class Session;
  void wait_for_rendezvous();

  ExportScript script_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Started> started_;
  std::vector<Session*> running_;
  int cancelled_ = 0;
};

}  // namespace velmari::media::testing
