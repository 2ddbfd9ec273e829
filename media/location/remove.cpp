// Entry point of location removal: picks the procedure by extension and opens the file the
// way the procedure needs it; and the write-back the procedures that clean in memory share.
#include <string>

#include "media/location/location_data.h"

namespace velmari::media::location {

Format format_for_extension(std::string_view ext) {
  std::string lower(ext);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "jpg" || lower == "jpeg") return Format::jpeg;
  if (lower == "gif") return Format::gif;
  if (lower == "png") return Format::png;
  if (lower == "mp4" || lower == "mov" || lower == "m4v") return Format::bmff;
  return Format::none;
}

Removal remove_from_file(MediaFile& file, Format format) {
  switch (format) {
    case Format::jpeg:
      return remove_from_jpeg(file);
    case Format::gif:
      return remove_from_gif(file);
    case Format::png:
      return remove_from_png(file);
    case Format::bmff:
      return remove_from_bmff(file);
    case Format::none:
      break;
  }
  return {};
}

Removal write_back(MediaFile& file, Cleaning cleaning, std::span<const std::uint8_t> bytes) {
  Removal r;
  switch (cleaning) {
    case Cleaning::unchanged:
      return r;
    case Cleaning::malformed:
      r.failure = IoFailure::malformed();
      return r;
    case Cleaning::changed:
      break;
  }
  if ((r.failure = file.write_at(0, bytes))) return r;
  if ((r.failure = file.sync())) return r;
  r.changed = true;
  return r;
}

namespace {

template <typename Open>
Result<bool, IoFailure> remove_with(Format format, Open open) {
  if (format == Format::none) return false;
  // Images are read first and opened for writing only when they change; a video is opened
  // for reading and writing at once.
  IoFailure failure;
  auto file = open(format == Format::bmff ? WriteAccess::up_front : WriteAccess::on_first_write,
                   &failure);
  if (!file) return Err(std::move(failure));
  Removal r = remove_from_file(**file, format);
  if (r.failure) return Err(std::move(*r.failure));
  return r.changed;
}

}  // namespace

Result<bool, IoFailure> remove_location_data(const std::filesystem::path& path,
                                             std::string_view ext) {
  return remove_with(format_for_extension(ext), [&](WriteAccess access, IoFailure* failure) {
    return PosixMediaFile::open(path, access, failure);
  });
}

Result<bool, IoFailure> remove_location_data_at(int dir_fd, const std::string& name,
                                                std::string_view ext) {
  return remove_with(format_for_extension(ext), [&](WriteAccess access, IoFailure* failure) {
    return PosixMediaFile::open_at(dir_fd, name, access, failure);
  });
}

}  // namespace velmari::media::location
