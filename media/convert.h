// Video conversion: a staged upload (mov, mp4 or m4v) becomes an MP4 under its stored name.
//
// `prepare_conversion` checks the request, `convert_video_task` is the blocking body that drives
// the platform's exporter, and `discard_staging` consumes the staging file once the task ended,
// whatever its result. The command (shell/app/commands_media.cpp) runs them in that order, the
// task on the runtime's blocking pool.
//
// Invariants:
//  - Only a complete export that was cleaned of location data ever carries the stored name: the
//    export writes "<fileName>.part" beside it, and every failure before the rename deletes it.
//  - The part file is made new (never through a link, never over a file) in the media folder
//    opened without following a link; the export writes it and the location removal cleans it
//    through the descriptor it was made with, and once renamed the stored name must hold that
//    very file, or what took the name goes again and the conversion fails.
//  - A leftover part file of an earlier attempt is deleted before the export starts (a link at
//    the name is deleted itself, never followed).
//  - Progress is reported only from the task, every poll interval while the export runs, with the
//    fraction clamped to 0..1 and a value that is not a number sent as null; exactly one 1.0
//    follows a completed export, none follows a failed one.
//  - Once the staging path is valid, the staging file is gone when the command answers.
// No lock is held: the open-profile lock is taken only while the media folder path is copied.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "contract/json.h"
#include "core/command_error.h"
#include "core/result.h"
#include "media/media_dir.h"
#include "media/media_error.h"
#include "media/video_exporter.h"

namespace velmari::media {

inline constexpr std::string_view kConvertProgressEvent = "media-convert-progress";
inline constexpr std::chrono::milliseconds kConvertPollInterval{200};

// The staging extensions a video can be converted from: "mov", "mp4", "m4v".
bool is_video_extension(std::string_view ext);

// The paths of one checked conversion.
struct Conversion {
  std::filesystem::path staging;  // "<stage>-staging.<ext>" in the media folder
  std::filesystem::path output;   // `fileName` in the media folder
};

// Steps before the export: the media folder, the staging path ("ungültiger Dateiname: {}", which
// deletes nothing), then the request: `file_name` a stored ".mp4" name and `ext` a video
// extension, else the staging file is deleted and the answer is "ungültige Umwandlung: {} aus .{}"
// (code invalid).
Result<Conversion, CommandError> prepare_conversion(const MediaDir& media_dir, std::string_view stage,
                                                    std::string_view ext, std::string_view file_name);

// Deletes the staging file; a failure to delete is ignored.
void discard_staging(const Conversion& conversion);

// The part file of an output: the stored name with ".part" appended.
std::filesystem::path part_path(const std::filesystem::path& output);

// The event payload {"fileName", "fraction"}: the fraction clamped to 0..1, null when it is not
// a number.
contract::Json convert_progress_payload(std::string_view file_name, float fraction);

// Receives each progress payload; failures to deliver are the sink's own business.
using ProgressSink = std::function<void(const contract::Json& payload)>;

// The blocking body: exports `staging` into the part file, reporting progress every `poll`,
// removes location data from the result, renames it to `output` and answers its size. Failure:
// `ConvertFailed` ("Pfad ist kein UTF-8", "{library} kann die Datei nicht lesen", "keine
// Export-Sitzung für dieses Video", the exporter's description or "unbekannter Fehler"), or `Io`
// with the system's text for the media folder, the part file, the location removal, the rename or
// the size, or "Datei wurde während der Umwandlung ausgetauscht, nichts gespeichert: {fileName}".
Result<std::uint64_t, MediaError> convert_video_task(VideoExporter& exporter,
                                                     const Conversion& conversion,
                                                     std::string_view file_name,
                                                     const ProgressSink& progress,
                                                     std::chrono::milliseconds poll = kConvertPollInterval);

// The managed state of the conversion command: the platform's exporter (none on a build without
// one: every conversion then fails with `Unsupported`) and the poll interval.
struct VideoConversion {
  std::shared_ptr<VideoExporter> exporter;
  std::chrono::milliseconds poll = kConvertPollInterval;
};

}  // namespace velmari::media
