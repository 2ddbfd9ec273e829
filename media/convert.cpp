#include "media/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "contract/reading.h"
#include "core/media_file_name.h"
#include "core/unique_fd.h"
#include "media/held_media_file.h"
#include "media/location/location_data.h"
#include "media/staging.h"
#include "store/stored_file.h"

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

contract::Json convert_progress_payload(std::string_view file_name, float fraction) {
  contract::Json payload = contract::Json::object();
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

// The export into the part file open as `part`, from its start to its end, with the progress loop.
Status<MediaError> run_export(VideoExporter& exporter, const Conversion& conversion, int part,
                              std::string_view file_name, const ProgressSink& progress,
                              std::chrono::milliseconds poll) {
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
  if (!is_utf8(conversion.staging) || !is_utf8(part)) {
    return Err(MediaError::convert_failed("Pfad ist kein UTF-8"));
  }
  // The part file is made new in the media folder opened without following a link, never
  // through a link at its name, and everything after works on that very file: the export writes
  // through its descriptor, the location removal cleans it there, and after the rename the
  // stored name must hold it.
  auto folder = store::open_profile_folder(conversion.output.parent_path());
  if (!folder) return Err(MediaError::io(folder.error().text()));
  if (*folder < 0) return Err(io_error(ENOENT));
  const UniqueFd dir{*folder};
  const std::string part_name = part.filename().string();
  const std::string output_name = conversion.output.filename().string();
  // A leftover of an earlier attempt goes first (whatever is at the name, a link itself and not
  // what it points to); anything put there since refuses the new file.
  (void)::unlinkat(dir.get(), part_name.c_str(), 0);
  const int fd = ::openat(dir.get(), part_name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err(io_error(errno));
  const UniqueFd held{fd};
  struct stat held_st {};
  if (::fstat(fd, &held_st) != 0) {
    const int err = errno;
    (void)::unlinkat(dir.get(), part_name.c_str(), 0);
    return Err(io_error(err));
  }

  // Everything up to the rename leaves no part file behind when it fails.
  auto cleaned = [&]() -> Status<MediaError> {
    VELMARI_TRY(run_export(exporter, conversion, fd, file_name, progress, poll));
    struct stat written {};
    if (::fstat(fd, &written) != 0) return Err(io_error(errno));
    HeldMediaFile file(fd, static_cast<std::uint64_t>(written.st_size));
    location::Removal removal = location::remove_from_file(file, location::Format::bmff);
    if (removal.failure) return Err(MediaError::io(file_error_from(*removal.failure).text()));
    if (::renameat(dir.get(), part_name.c_str(), dir.get(), output_name.c_str()) != 0) {
      return Err(io_error(errno));
    }
    if (!names_held_file(dir.get(), output_name.c_str(), held_st)) {
      // The rename stored what was put under the part name meanwhile, not the converted file.
      (void)::unlinkat(dir.get(), output_name.c_str(), 0);
      return Err(MediaError::io("Datei wurde während der Umwandlung ausgetauscht, nichts "
                                "gespeichert: " + std::string(file_name)));
    }
    return {};
  }();
  if (!cleaned) {
    if (names_held_file(dir.get(), part_name.c_str(), held_st)) {
      (void)::unlinkat(dir.get(), part_name.c_str(), 0);
    }
    return Err(std::move(cleaned).error());
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(io_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace velmari::media
