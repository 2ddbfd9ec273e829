// VideoExporter: the platform's converter of a video file into an MP4 that every channel accepts
// (H.264 within 1920×1080 at no more than 60 frames per second, AAC stereo, the movie index first,
// no metadata). The core starts an export, polls its progress and waits for its end; the work
// itself runs on the exporter's own threads.
//
// Implementations are safe for concurrent use without external synchronisation: several exports
// may run at once, and one export may be polled, waited on and cancelled from any thread. The
// Linux backend (platform/video) runs on the FFmpeg libraries and libx264, in a module the program
// loads at its first export; ScriptedExporter
// (media/testing) is the test double.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velmari::media {

// Why an export could not be started. Nothing was written.
struct ExportRefusal {
  enum class Kind {
    unreadable,  // the source is no video file the exporter can read
    no_session,  // the source can be read, but no export can be set up for it (no video track,
                 // no decoder or encoder for it)
    unavailable,  // the exporter's libraries could not be loaded; the source was not read
  };
  Kind kind;
  // The library's own words, for diagnostics, never shown as the message; for `unavailable` the
  // loader's reason, which is shown (it names what is missing).
  std::string detail;
};

// Why a started export did not complete: the library's description, or none when it gave none.
struct ExportFailure {
  std::optional<std::string> description;
};

// One running export.
class VideoExport {
 public:
  // Cancels a running export and waits until its threads have stopped.
  virtual ~VideoExport() = default;

  // Waits until the export has ended or `deadline` has passed; answers whether it has ended.
  virtual bool wait_until(std::chrono::steady_clock::time_point deadline) = 0;

  // The share of the work done so far as the exporter estimates it, meant to lie in 0..1; NaN when
  // it cannot say (for example when the source's duration is unknown). Callers clamp it.
  virtual float progress() const = 0;

  // Once `wait_until` answered true: success when the output file is complete, else the failure
  // (a cancelled export fails). The output file may then be left partly written; the caller
  // deletes it. Before the end it answers the failure "unfinished".
  virtual Status<ExportFailure> outcome() const = 0;

  // Asks a running export to stop; it then ends failed soon after. Has no effect on one that ended.
  virtual void cancel() = 0;
};

class VideoExporter {
 public:
  virtual ~VideoExporter() = default;

  // The library that reads and writes the videos, as the user is told ("FFmpeg").
  virtual std::string_view library_name() const = 0;

  // Starts converting the video file `source` into the new, empty file open for reading and
  // writing as `output`. The exporter writes and reads back only through duplicates of that
  // descriptor, never by a name, so nothing put under the file's name meanwhile is ever opened;
  // the descriptor stays the caller's and may be closed once this answers. Success: the running
  // export. Failure: the refusal; what was written to the file is the caller's to delete.
  virtual Result<std::unique_ptr<VideoExport>, ExportRefusal> start(
      const std::filesystem::path& source, int output) = 0;

  // Cancels every export that is running: at the end of the process, and when the page that
  // asked for them has ended.
  virtual void cancel_all() = 0;
};

}  // namespace velmari::media
