#include "export/writer.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "backup/content.h"
#include "core/media_file_name.h"
#include "core/rename_no_replace.h"
#include "core/unique_fd.h"
#include "core/whole_file_lock.h"
#include "export/document.h"
#include "export/export_error.h"
#include "export/staging.h"
#include "export/zip_writer.h"
#include "media/logo_settings.h"
#include "store/errors.h"
#include "store/stored_file.h"

namespace velmari::data_export {

namespace fs = std::filesystem;
using Json = contract::Json;

namespace {

std::error_code errno_code(int err) { return {err, std::system_category()}; }
CommandError io_error(int err) { return ExportError::io(errno_code(err)).to_command_error(); }
CommandError zip_error(const zip::ZipError& e) { return ExportError::from_zip(e).to_command_error(); }

// The local part of the open profile of `account_id`, read under one holding of the lock.
Result<LocalPart, CommandError> read_local_part(store::ProfileSlot& slot,
                                                std::string_view account_id,
                                                std::string_view exported_at) {
  VELMARI_ASSIGN_OR_RETURN(auto guard, slot.lock());
  VELMARI_ASSIGN_OR_RETURN(store::OpenProfile * profile, guard.open_profile());
  if (profile->account_id != account_id) {
    return Err(store::profile_error_to_command_error(store::ProfileError::other_account(account_id),
                                                     store::ProfileErrorCodes::AlwaysStore));
  }
  auto content = backup::read_backup_content(profile->db, exported_at);
  if (!content) return Err(store::store_error_to_command_error(content.error()));
  auto logo = media::read_logo_settings(profile->db);
  if (!logo) return Err(store::store_error_to_command_error(logo.error()));
  return local_part(*content, *logo);
}

// The names in the media folder open as `folder` that pass the stored name rule and are regular
// files, in byte order.
Result<std::vector<std::string>, CommandError> profile_media(int folder) {
  std::vector<std::string> names;
  const int listed = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return Err(io_error(errno));
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    const int err = errno;
    ::close(listed);
    return Err(io_error(err));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return Err(io_error(errno));
      break;
    }
    const std::string name = entry->d_name;
    if (!media::is_media_file_name(name)) continue;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Err(io_error(errno));
    }
    if (S_ISREG(st.st_mode)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The staging folder's "server" folder, each of the two opened without following a link: a link
// at either name leads out of the profile (ELOOP, or ENOTDIR for anything else in its place).
Result<UniqueFd, CommandError> open_server_folder(const fs::path& staging_dir) {
  UniqueFd staging(::open(staging_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (staging.get() < 0) return Err(io_error(errno));
  UniqueFd server(::openat(staging.get(), "server", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (server.get() < 0) return Err(io_error(errno));
  return server;
}

Status<CommandError> full_flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Err(io_error(errno));
  }
  return {};
}

// Steps into the open ".part" file: the document, the profile's media, the staged media.
Status<CommandError> write_entries(int fd, const Json& document, const fs::path& media_dir,
                                   const fs::path& staging_dir) {
  zip::FdSink sink(fd);
  zip::ZipWriter writer(sink);
  if (auto added = writer.add_bytes("velmari-export.json", pretty_json(document)); !added) {
    return Err(zip_error(added.error()));
  }
  // Every file is read through the descriptor of its folder, which was opened without following
  // a link: a folder put in another's place meanwhile, or a link in it, is never read through.
  // A missing media folder has no media; one that is a link is refused.
  auto media_folder = store::open_profile_folder(media_dir);
  if (!media_folder) return Err(store::file_error_to_command_error(media_folder.error()));
  const UniqueFd media(*media_folder);
  if (media.get() >= 0) {
    VELMARI_ASSIGN_OR_RETURN(const std::vector<std::string> names, profile_media(media.get()));
    for (const std::string& name : names) {
      if (auto added = writer.add_file_at("media/" + name, media.get(), name); !added) {
        return Err(zip_error(added.error()));
      }
    }
  }
  // The staged media are read from the profile's own folders only.
  const Json no_items = Json::array();
  const Json& items = document.value("serverMedia", no_items);
  std::optional<UniqueFd> server;
  for (const Json& item : items) {
    const auto file = item.find("file");
    const std::string text =
        file != item.end() && file->is_string() ? file->get<std::string>() : std::string();
    auto name = server_media_name(text);
    if (!name) return Err(name.error().to_command_error());
    if (!server) {
      auto opened = open_server_folder(staging_dir);
      if (!opened) return Err(std::move(opened).error());
      server.emplace(opened->release());
    }
    if (auto added = writer.add_file_at("media/" + text, server->get(), *name); !added) {
      return Err(zip_error(added.error()));
    }
  }
  if (auto finished = writer.finish(); !finished) return Err(zip_error(finished.error()));
  return full_flush(fd);
}

std::string archive_name(std::string_view date, unsigned number) {
  std::string name = "velmari-export-" + std::string(date);
  if (number > 1) {
    name += '-';
    name += std::to_string(number);
  }
  return name + ".zip";
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_export_part_name(std::string_view name) {
  constexpr std::string_view kHead = "velmari-export-";
  constexpr std::string_view kTail = ".zip.part";
  if (name.size() < kHead.size() + 10 + kTail.size()) return false;
  if (name.substr(0, kHead.size()) != kHead) return false;
  if (name.substr(name.size() - kTail.size()) != kTail) return false;
  const std::string_view date = name.substr(kHead.size(), 10);
  if (!all_digits(date.substr(0, 4)) || date[4] != '-' || !all_digits(date.substr(5, 2)) ||
      date[7] != '-' || !all_digits(date.substr(8, 2))) {
    return false;
  }
  std::string_view rest = name.substr(kHead.size() + 10);
  rest.remove_suffix(kTail.size());
  if (rest.empty()) return true;
  // "-<n>" with n from 2 on, written without leading zeros, as archive_name writes it.
  if (rest.front() != '-') return false;
  rest.remove_prefix(1);
  return all_digits(rest) && rest.front() != '0' && rest != "1";
}

std::size_t remove_leftover_parts(const fs::path& folder) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return 0;
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_export_part_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  std::size_t removed = 0;
  for (const std::string& name : names) {
    // Never through a link, never waiting on a FIFO; a file that cannot be opened for writing
    // stays.
    const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {}, named {};
    // Only a regular file of one name (a hard link to it is someone else's file too) that no
    // export holds (a running one keeps its lock until its rename), and only while the name
    // still is that file.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
        lock_whole_file(fd) == 0 &&
        ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
        ::unlinkat(dir_fd, name.c_str(), 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

Result<fs::path, CommandError> free_archive_path(const fs::path& folder, std::string_view date,
                                                 unsigned& number) {
  for (;; ++number) {
    const fs::path candidate = folder / archive_name(date, number);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    if (errno == ENOENT) return candidate;
    return Err(io_error(errno));
  }
}

Result<fs::path, CommandError> write_export_archive(store::ProfileSlot& slot,
                                                    std::string_view account_id, Json server,
                                                    const fs::path& staging_dir,
                                                    const ExportPlace& place) {
  const std::string exported_at = exported_at_text(place.now);
  VELMARI_ASSIGN_OR_RETURN(const LocalPart local, read_local_part(slot, account_id, exported_at));
  auto document = export_document(std::move(server), local, exported_at);
  if (!document) return Err(document.error().to_command_error());
  if (!place.downloads) {
    return Err(CommandError{"store", "Ordner Downloads: " + place.downloads.error()});
  }
  const fs::path& downloads = *place.downloads;
  const std::string date = exported_at.substr(0, 10);
  VELMARI_ASSIGN_OR_RETURN(const fs::path media_dir, store::open_media_dir(slot));
  std::error_code made;
  fs::create_directories(downloads, made);
  if (made) return Err(ExportError::io(made).to_command_error());

  // The ".part" file is made new, never through a link or over a file of that name (which may
  // be someone else's: a link left by an unpacked archive would make the export overwrite what
  // it points to); a taken ".part" name moves the archive on to the next free name.
  // What an export cut short left behind (the program ended while it wrote) goes first; the
  // ".part" files of exports still running are held by them and stay.
  (void)remove_leftover_parts(downloads);
  unsigned number = 1;
  fs::path target, part;
  int fd = -1;
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(target, free_archive_path(downloads, date, number));
    part = target.string() + ".part";
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno != EEXIST) return Err(io_error(errno));
      ++number;
      continue;
    }
    // Held until the archive has its final name, so that no other export takes it for a
    // leftover. Until it is held another export's clean-up may take the file for one: the file
    // is used only when the lock is granted (or the file system takes no locks) and the name
    // still holds it; otherwise the same name is tried afresh.
    const int locked = place.lock_call(fd);
    struct stat opened {}, named {};
    if (locked != EAGAIN && locked != EACCES && ::fstat(fd, &opened) == 0 &&
        opened.st_nlink >= 1 && ::lstat(part.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      break;
    }
    ::close(fd);
  }
  auto written = write_entries(fd, *document, media_dir, staging_dir);
  if (!written) {
    ::unlink(part.c_str());
    ::close(fd);
    return Err(std::move(written).error());
  }
  // A name taken since it was chosen is never replaced: the archive moves on to the next one.
  for (;;) {
    auto moved = rename_no_replace(part, target, place.renameat2_call);
    if (moved) break;
    if (moved.error() != std::errc::file_exists) {
      ::close(fd);
      return Err(ExportError::io(moved.error()).to_command_error());
    }
    ++number;
    auto next = free_archive_path(downloads, date, number);
    if (!next) {
      ::close(fd);
      return Err(std::move(next).error());
    }
    target = std::move(next).value();
  }
  // The archive was flushed to stable storage before its rename; closing it changes no byte.
  ::close(fd);
  return target;
}

Result<fs::path, CommandError> data_export_write(store::ProfileSlot& slot,
                                                 std::string_view account_id, Json server,
                                                 const ExportPlace& place) {
  VELMARI_ASSIGN_OR_RETURN(const fs::path staging_dir, export_staging_dir(slot));
  auto archive = write_export_archive(slot, account_id, std::move(server), staging_dir, place);
  if (auto removed = remove_staging(staging_dir); !removed) {
    std::cerr << "Datenexport: Zwischendateien nicht entfernt: "
              << store::io_error_text(removed.error()) << std::endl;
  }
  return archive;
}

}  // namespace velmari::data_export
