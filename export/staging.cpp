#include "export/staging.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/media_file_name.h"
#include "core/unique_fd.h"
#include "media/staging.h"

namespace velmari::data_export {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) { return {err, std::system_category()}; }

Status<ExportError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(ExportError::io(errno_code(errno)));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Opens the folder `name` inside the folder `at`, creating it when missing; never through a
// symbolic link (ELOOP, or ENOTDIR for anything else in its place).
Result<UniqueFd, ExportError> open_own_folder(int at, const char* name) {
  if (::mkdirat(at, name, 0777) != 0 && errno != EEXIST) {
    return Err(ExportError::io(errno_code(errno)));
  }
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(ExportError::io(errno_code(errno)));
  return UniqueFd(fd);
}

// The staging folder and its "server" subfolder, each opened without following a link: a link at
// either name leads out of the profile, to a folder whose files are not the export's to write.
// The folder above the staging folder, the profile's own, is created when missing.
Result<UniqueFd, ExportError> open_server_folder(const fs::path& staging) {
  std::error_code made;
  fs::create_directories(staging.parent_path(), made);
  if (made) return Err(ExportError::io(made));
  const int parent = ::open(staging.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return Err(ExportError::io(errno_code(errno)));
  UniqueFd parent_fd(parent);
  VELMARI_ASSIGN_OR_RETURN(UniqueFd folder, open_own_folder(parent_fd.get(), staging.filename().c_str()));
  return open_own_folder(folder.get(), "server");
}

Status<ExportError> write_chunk(int server, const std::string& name, std::uint64_t offset,
                                std::string_view chunk) {
  // Never through a link and never waiting on a FIFO; only a regular file of one name is written,
  // and it is checked before a byte of it changes (a hard link at the name is a file elsewhere
  // too). A later chunk needs the file the first one made.
  const int flags =
      O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (offset == 0 ? O_CREAT : O_APPEND);
  const int opened = ::openat(server, name.c_str(), flags, 0666);
  if (opened < 0) {
    if (errno == ENOENT && offset > 0) return Err(ExportError::chunk_out_of_order(0, offset));
    return Err(ExportError::io(errno_code(errno)));
  }
  UniqueFd fd(opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Err(ExportError::io(errno_code(errno)));
  if (!S_ISREG(st.st_mode)) return Err(ExportError::io(errno_code(EINVAL)));
  if (st.st_nlink > 1) return Err(ExportError::io(errno_code(EMLINK)));
  if (offset == 0) {
    if (::ftruncate(fd.get(), 0) != 0) return Err(ExportError::io(errno_code(errno)));
  } else if (offset != static_cast<std::uint64_t>(st.st_size)) {
    return Err(ExportError::chunk_out_of_order(static_cast<std::uint64_t>(st.st_size), offset));
  }
  auto written = write_all(fd.get(), chunk);
  const int closed = ::close(fd.release());
  if (closed != 0 && written) return Err(ExportError::io(errno_code(errno)));
  return written;
}

}  // namespace

Result<fs::path, CommandError> export_staging_dir(store::ProfileSlot& slot) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path media_dir, store::open_media_dir(slot));
  return media_dir.parent_path() / "export-staging";
}

Result<std::string, ExportError> server_media_name(std::string_view file) {
  const std::size_t slash = file.find('/');
  if (slash == std::string_view::npos || file.substr(0, slash) != "server" ||
      !media::is_media_file_name(file.substr(slash + 1))) {
    return Err(ExportError::invalid_file(file));
  }
  return std::string(file.substr(slash + 1));
}

Status<CommandError> data_export_stage(const StagingDir& staging_dir, std::string_view chunk,
                                       const StageHeaders& headers) {
  const std::optional<std::uint64_t> offset =
      headers.offset ? media::parse_chunk_offset(*headers.offset) : std::nullopt;
  if (!offset) return Err(CommandError{"invalid", "x-offset fehlt"});
  VELMARI_ASSIGN_OR_RETURN(const fs::path folder, staging_dir());
  auto name = server_media_name(headers.file.value_or(std::string()));
  if (!name) return Err(name.error().to_command_error());

  auto server = open_server_folder(folder);
  if (!server) return Err(server.error().to_command_error());
  auto written = write_chunk(server->get(), *name, *offset, chunk);
  if (!written) return Err(written.error().to_command_error());
  return {};
}

Status<std::error_code> remove_staging(const fs::path& folder) {
  std::error_code removed;
  fs::remove_all(folder, removed);
  if (removed && removed != std::errc::no_such_file_or_directory) return Err(removed);
  return {};
}

Status<CommandError> data_export_discard(const StagingDir& staging_dir) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path folder, staging_dir());
  auto removed = remove_staging(folder);
  if (!removed) return Err(ExportError::io(removed.error()).to_command_error());
  return {};
}

}  // namespace velmari::data_export
