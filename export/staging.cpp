#include "export/staging.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/file_name.h"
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

Status<ExportError> write_chunk(const fs::path& target, std::uint64_t offset,
                                std::string_view chunk) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (offset == 0) {
    flags |= O_TRUNC;
  } else {
    struct stat st {};
    const std::uint64_t size =
        ::stat(target.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (offset != size) return Err(ExportError::chunk_out_of_order(size, offset));
    flags |= O_APPEND;
  }
  const int fd = ::open(target.c_str(), flags, 0666);
  if (fd < 0) return Err(ExportError::io(errno_code(errno)));
  auto written = write_all(fd, chunk);
  if (::close(fd) != 0 && written) return Err(ExportError::io(errno_code(errno)));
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

  const fs::path server = folder / "server";
  std::error_code made;
  fs::create_directories(server, made);
  if (made) return Err(ExportError::io(made).to_command_error());
  auto written = write_chunk(server / *name, *offset, chunk);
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
