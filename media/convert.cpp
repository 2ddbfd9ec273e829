#include "media/convert.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "contract/reading.h"
#include "media/file_name.h"
#include "media/location/location_data.h"
#include "media/staging.h"

namespace velmari::media {

namespace fs = std::filesystem;

bool is_video_extension(std::string_view ext) {
  return ext == "mov" || ext == "mp4" || ext == "m4v";
}

Result<Conversion, CommandError> prepare_conversion(const MediaDir& media_dir, std::string_view stage,
                                                    std::string_view ext, std::string_view file_name) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  auto staging = staging_path(dir, stage, ext);
  if (!staging) return Err(store::file_error_to_command_error(staging.error()));
  Conversion conversion{std::move(staging).value(), dir / std::string(file_name)};
  static constexpr std::string_view kMp4 = ".mp4";
  const bool mp4_name = is_media_file_name(file_name) && file_name.size() >= kMp4.size() &&
                        file_name.substr(file_name.size() - kMp4.size()) == kMp4;
  if (!mp4_name || !is_video_extension(ext)) {
    discard_staging(conversion);
    return Err(CommandError{"invalid", "ungültige Umwandlung: " + std::string(file_name) + " aus ." +
                                           std::string(ext)});
  }
  return conversion;
}

void discard_staging(const Conversion& conversion) { (void)::unlink(conversion.staging.c_str()); }

fs::path part_path(const fs::path& output) {
  fs::path part = output;
  part += ".part";
  return part;
}

nlohmann::json convert_progress_payload(std::string_view file_name, float fraction) {
  nlohmann::json payload = nlohmann::json::object();
  payload["fileName"] = std::string(file_name);
  if (std::isnan(fraction)) {
    payload["fraction"] = nullptr;
  } else {
    payload["fraction"] = static_cast<double>(std::clamp(fraction, 0.0f, 1.0f));
  }
  return payload;
}

namespace {

bool is_utf8(const fs::path& path) {
  const std::string& bytes = path.native();
  return contract::utf8_lossy(bytes) == bytes;
}

MediaError io_error(int err) {
  return MediaError::io(store::io_error_text(std::error_code(err, std::system_category())));
}

// The export, from its start to its end, with the progress loop.
Status<MediaError> run_export(VideoExporter& exporter, const Conversion& conversion,
                              const fs::path& part, std::string_view file_name,
                              const ProgressSink& progress, std::chrono::milliseconds poll) {
  if (!is_utf8(conversion.staging) || !is_utf8(part)) {
    return Err(MediaError::convert_failed("Pfad ist kein UTF-8"));
  }
  auto started = exporter.start(conversion.staging, part);
  if (!started) {
    switch (started.error().kind) {
      case ExportRefusal::Kind::unreadable:
        return Err(MediaError::convert_failed(std::string(exporter.library_name()) +
                                              " kann die Datei nicht lesen"));
      case ExportRefusal::Kind::unavailable:
        return Err(MediaError::convert_failed(std::string(exporter.library_name()) +
                                              " nicht verfügbar: " + started.error().detail));
      case ExportRefusal::Kind::no_session:
        break;
    }
    return Err(MediaError::convert_failed("keine Export-Sitzung für dieses Video"));
  }
  VideoExport& session = **started;
  while (!session.wait_until(std::chrono::steady_clock::now() + poll)) {
    progress(convert_progress_payload(file_name, session.progress()));
  }
  auto outcome = session.outcome();
  if (!outcome) {
    return Err(MediaError::convert_failed(
        outcome.error().description.value_or(std::string("unbekannter Fehler"))));
  }
  progress(convert_progress_payload(file_name, 1.0f));
  return {};
}

}  // namespace

Result<std::uint64_t, MediaError> convert_video_task(VideoExporter& exporter,
                                                     const Conversion& conversion,
                                                     std::string_view file_name,
                                                     const ProgressSink& progress,
                                                     std::chrono::milliseconds poll) {
  const fs::path part = part_path(conversion.output);
  (void)::unlink(part.c_str());

  // Everything up to the rename leaves no part file behind when it fails.
  auto cleaned = [&]() -> Status<MediaError> {
    VELMARI_TRY(run_export(exporter, conversion, part, file_name, progress, poll));
    auto removed = location::remove_location_data(part, "mp4");
    if (!removed) return Err(MediaError::io(file_error_from(removed.error()).text()));
    if (std::rename(part.c_str(), conversion.output.c_str()) != 0) return Err(io_error(errno));
    return {};
  }();
  if (!cleaned) {
    (void)::unlink(part.c_str());
    return Err(std::move(cleaned).error());
  }
  struct stat st {};
  if (::stat(conversion.output.c_str(), &st) != 0) return Err(io_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace velmari::media
