#include "media/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/decimal.h"
#include "core/media_file_name.h"
#include "core/unique_fd.h"
#include "media/held_media_file.h"
#include "media/location/location_data.h"
#include "store/stored_file.h"

namespace velmari::media {

namespace fs = std::filesystem;
using store::FileError;
using store::file_error_to_command_error;

store::FileError file_error_from_errno(int err) {
  return FileError::io(std::error_code(err, std::system_category()));
}

store::FileError file_error_from(const location::IoFailure& failure) {
  if (failure.os_error != 0) return file_error_from_errno(failure.os_error);
  return FileError::io_text(failure.message);
}

Result<fs::path, FileError> staging_path(const fs::path& media_dir, std::string_view stage,
                                         std::string_view ext) {
  if (!is_stage_id(stage) || !is_staging_extension(ext)) {
    return Err(FileError::invalid_file_name(std::string(stage) + "." + std::string(ext)));
  }
  return media_dir / (std::string(stage) + "-staging." + std::string(ext));
}

std::optional<std::uint64_t> parse_chunk_offset(std::string_view text) {
  return parse_plain_decimal(text);
}

namespace {

CommandError chunk_offset_missing() { return CommandError{"invalid", "x-offset fehlt"}; }

// The media folder itself, never through a symbolic link (see store/stored_file.h); a folder
// that does not exist is the system's ENOENT.
Result<int, FileError> open_media_folder(const fs::path& dir) {
  VELMARI_ASSIGN_OR_RETURN(const int fd, store::open_profile_folder(dir));
  if (fd < 0) return Err(file_error_from_errno(ENOENT));
  return fd;
}

// A commit the location removal could not vouch for: the file is kept as staged, unstored.
CommandError malformed_medium(std::string_view file_name) {
  return CommandError{"invalid", "Datei ist beschädigt, Ortsdaten lassen sich nicht sicher "
                                 "entfernen: " + std::string(file_name)};
}

// A commit whose stored name, after the rename, did not hold the file that was cleaned.
FileError swapped_while_committing(std::string_view file_name) {
  return FileError::io_text("Datei wurde während der Übernahme ausgetauscht, nichts gespeichert: " +
                            std::string(file_name));
}

// Writes all of `bytes` to `fd`; answers the errno of the first failure, or 0.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

Status<CommandError> media_stage(const MediaDir& media_dir, std::string_view chunk,
                                 const ChunkHeaders& headers) {
  const auto offset = parse_chunk_offset(headers.offset);
  if (!offset) return Err(chunk_offset_missing());
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  auto path = staging_path(dir, headers.stage, headers.ext);
  if (!path) return Err(file_error_to_command_error(path.error()));

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(file_error_to_command_error(FileError::io(ec)));
  auto dir_fd = open_media_folder(dir);
  if (!dir_fd) return Err(file_error_to_command_error(dir_fd.error()));
  UniqueFd folder{*dir_fd};

  // The staging file is opened in the folder opened just now and never through a link at its
  // name, so a chunk cannot be appended to a file outside the profile. O_NONBLOCK: a FIFO at
  // the name fails at once instead of waiting for a reader.
  const std::string name = path->filename().string();
  const std::string shown = headers.stage + "." + headers.ext;
  int fd;
  do {
    fd = ::openat(*dir_fd, name.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) return Err(file_error_to_command_error(FileError::not_regular(shown)));
    return Err(file_error_to_command_error(file_error_from_errno(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Err(file_error_to_command_error(file_error_from_errno(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Err(file_error_to_command_error(FileError::not_regular(shown)));
  }
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (*offset != length) {
    ::close(fd);
    return Err(file_error_to_command_error(FileError::chunk_out_of_order(length, *offset)));
  }
  int err = write_all(fd, chunk);
  // A close that fails may mean the data never reached the file; it counts as a failed write.
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlinkat(*dir_fd, name.c_str(), 0);
    return Err(file_error_to_command_error(file_error_from_errno(err)));
  }
  return {};
}

Status<CommandError> media_stage_discard(const MediaDir& media_dir, std::string_view stage,
                                         std::string_view ext) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  auto path = staging_path(dir, stage, ext);
  if (!path) return Err(file_error_to_command_error(path.error()));
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    return Err(file_error_to_command_error(file_error_from_errno(errno)));
  }
  return {};
}

Status<CommandError> media_commit(const MediaDir& media_dir, std::string_view stage,
                                  std::string_view ext, std::string_view file_name) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path dir, media_dir());
  auto path = staging_path(dir, stage, ext);
  if (!path) return Err(file_error_to_command_error(path.error()));
  // The stored extension must be the staged one: the three bytes after the name's dot.
  if (!is_media_file_name(file_name) || file_name.substr(37) != ext) {
    return Err(file_error_to_command_error(FileError::invalid_file_name(file_name)));
  }
  auto dir_fd = store::open_profile_folder(dir);
  if (!dir_fd) return Err(file_error_to_command_error(dir_fd.error()));
  if (*dir_fd < 0) return Err(file_error_to_command_error(FileError::missing(file_name)));
  UniqueFd folder{*dir_fd};
  const std::string staging_name = path->filename().string();

  // The staging name must hold a regular file, not a link: the removal below would refuse a
  // link for the formats it reads, and for those it does not read (pdf) the rename would
  // otherwise store the link itself as the medium.
  struct stat st {};
  if (::fstatat(*dir_fd, staging_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Err(file_error_to_command_error(FileError::missing(file_name)));
    return Err(file_error_to_command_error(file_error_from_errno(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return Err(file_error_to_command_error(FileError::not_regular(file_name)));
  }

  // The file is held open from here to the end: it is cleaned through this descriptor, and the
  // stored name must hold it after the rename. A file put under the staging name meanwhile (by
  // someone else writing in the folder) is never stored uncleaned.
  const location::Format format = location::format_for_extension(ext);
  int fd;
  do {
    fd = ::openat(*dir_fd, staging_name.c_str(),
                  (format == location::Format::none ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK |
                      O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return Err(file_error_to_command_error(FileError::missing(file_name)));
    if (errno == ELOOP || errno == EISDIR) {
      return Err(file_error_to_command_error(FileError::not_regular(file_name)));
    }
    return Err(file_error_to_command_error(file_error_from_errno(errno)));
  }
  UniqueFd held{fd};
  struct stat held_st {};
  if (::fstat(fd, &held_st) != 0) return Err(file_error_to_command_error(file_error_from_errno(errno)));
  if (!S_ISREG(held_st.st_mode)) {
    return Err(file_error_to_command_error(FileError::not_regular(file_name)));
  }

  if (format != location::Format::none) {
    HeldMediaFile file(fd, static_cast<std::uint64_t>(held_st.st_size));
    location::Removal removal = location::remove_from_file(file, format);
    if (removal.failure) {
      const auto& failure = *removal.failure;
      switch (failure.kind) {
        case location::IoKind::not_found:
          return Err(file_error_to_command_error(FileError::missing(file_name)));
        case location::IoKind::not_regular:
          return Err(file_error_to_command_error(FileError::not_regular(file_name)));
        case location::IoKind::malformed:
          return Err(malformed_medium(file_name));
        default:
          return Err(file_error_to_command_error(file_error_from(failure)));
      }
    }
  }
  const std::string target(file_name);
  if (::renameat(*dir_fd, staging_name.c_str(), *dir_fd, target.c_str()) != 0) {
    if (errno == ENOENT) return Err(file_error_to_command_error(FileError::missing(file_name)));
    return Err(file_error_to_command_error(file_error_from_errno(errno)));
  }
  if (!names_held_file(*dir_fd, target.c_str(), held_st)) {
    // What the rename stored is not the cleaned file: it goes again, uncleaned as it may be.
    (void)::unlinkat(*dir_fd, target.c_str(), 0);
    return Err(file_error_to_command_error(swapped_while_committing(file_name)));
  }
  return {};
}

}  // namespace velmari::media
