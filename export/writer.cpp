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
#include "export/part_record.h"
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

// Gives the unnamed file open as `fd` the name `name` in the folder open as `folder`; never
// over anything that stands at the name (EEXIST). The link of an open descriptor by itself
// needs a privilege on older kernels; its entry in /proc does not.
int link_unnamed(int fd, int folder, const char* name, LinkatCall linkat_call) {
  if (linkat_call(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat_call(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW);
}

// The new ".part" file of the archive, recorded, named and locked, and the number of its name.
struct NewPart {
  UniqueFd fd;
  unsigned number;
  std::string name;
};

// Makes the ".part" file under the first free name from `number` on whose ".part" twin is free
// too. The record names the file before the file has its name, so that an export cut short at
// any moment leaves nothing that the next one cannot prove its own. Where the file system has no
// unnamed files, the file is created under its name first and recorded right after: an export cut
// short in that moment leaves a file that no record names, and it stays.
Result<NewPart, CommandError> make_part(int folder, PartRecord& record, std::string_view date,
                                        const ExportPlace& place) {
  unsigned number = 1;
  bool unnamed_files = true;
  UniqueFd unnamed;  // made, recorded, not yet named
  for (;; ++number) {
    VELMARI_ASSIGN_OR_RETURN(const std::string archive, free_archive_name(folder, date, number));
    const std::string name = archive + ".part";
    UniqueFd fd;
    if (unnamed_files && unnamed.get() < 0) {
      unnamed = UniqueFd(place.open_unnamed(folder));
      unnamed_files = unnamed.get() >= 0;
    }
    if (unnamed_files) {
      if (auto noted = record.note(folder, name, unnamed.get(), place.mark_call); !noted) {
        return Err(ExportError::io(noted.error()).to_command_error());
      }
      if (link_unnamed(unnamed.get(), folder, name.c_str(), place.linkat_call) == 0) {
        fd = std::move(unnamed);
      } else if (errno == EEXIST) {
        continue;
      } else {
        unnamed_files = false;  // no way to name it here: made under its name instead
        unnamed.reset();
      }
    }
    if (!unnamed_files) {
      fd = UniqueFd(::openat(folder, name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd.get() < 0) {
        if (errno == EEXIST) continue;
        return Err(io_error(errno));
      }
      if (auto noted = record.note(folder, name, fd.get(), place.mark_call); !noted) {
        if (names_file(folder, name.c_str(), fd.get())) ::unlinkat(folder, name.c_str(), 0);
        return Err(ExportError::io(noted.error()).to_command_error());
      }
    }
    // Held until the archive has its final name. Another program may have opened the file in
    // the moment since it got its name, or put its own file there: the file is used only when
    // the lock is granted (or the file system takes no locks) and the name still holds it;
    // otherwise it is left as it is and the archive moves on to the next name.
    const int locked = place.lock_call(fd.get());
    if (locked != EAGAIN && locked != EACCES && names_file(folder, name.c_str(), fd.get())) {
      return NewPart{std::move(fd), number, name};
    }
  }
}

// What a failure leaves once the ".part" file is made: nothing. The file goes while its name
// still holds it (a file put at the name meanwhile stays), and its record with it; a file whose
// removal is refused keeps its record, so that a later export's clean-up removes it.
void discard_part(int folder, const NewPart& part, PartRecord& record) {
  if (names_file(folder, part.name.c_str(), part.fd.get()) &&
      ::unlinkat(folder, part.name.c_str(), 0) != 0) {
    return;
  }
  record.end();
}

}  // namespace

int open_unnamed_file(int folder) {
  return ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

Result<std::string, CommandError> free_archive_name(int folder, std::string_view date,
                                                    unsigned& number) {
  for (;; ++number) {
    std::string candidate = archive_name(date, number);
    struct stat st {};
    if (::fstatat(folder, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno == ENOENT) return candidate;
    return Err(io_error(errno));
  }
}

std::size_t remove_leftover_parts(const fs::path& account_dir, const fs::path& downloads) {
  auto records = open_part_records(account_dir);
  if (!records) return 0;
  const UniqueFd folder(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return 0;
  return remove_own_leftovers(records->get(), folder.get());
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
  // The records first: an "export-parts" that is no folder stops the export before anything in
  // the Downloads folder is made or looked at.
  VELMARI_ASSIGN_OR_RETURN(const UniqueFd records, open_part_records(media_dir.parent_path()));
  std::error_code made;
  fs::create_directories(downloads, made);
  if (made) return Err(ExportError::io(made).to_command_error());

  // Every name in the Downloads folder is handled through this descriptor. The folder is
  // reached as the user set it up: it may be a link to a folder elsewhere.
  const UniqueFd folder(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return Err(io_error(errno));
  // What exports cut short left behind (the program ended while it wrote) goes first: the files
  // that the records prove the export's own. The ".part" files of exports still running are
  // held by them, and every other file stays.
  (void)remove_own_leftovers(records.get(), folder.get());
  auto begun = PartRecord::begin(records.get());
  if (!begun) return Err(ExportError::io(begun.error()).to_command_error());
  PartRecord record = std::move(begun).value();
  VELMARI_ASSIGN_OR_RETURN(NewPart part, make_part(folder.get(), record, date, place));
  const int fd = part.fd.get();
  auto failed = [&](CommandError error) -> Result<fs::path, CommandError> {
    discard_part(folder.get(), part, record);
    return Err(std::move(error));
  };
  if (auto written = write_entries(fd, *document, media_dir, staging_dir); !written) {
    return failed(std::move(written).error());
  }
  // A name taken since it was chosen is never replaced: the archive moves on to the next one.
  unsigned number = part.number;
  std::string target = archive_name(date, number);
  for (;;) {
    // Only the export's own file is moved: one put at its name meanwhile stays where it is.
    if (!names_file(folder.get(), part.name.c_str(), fd)) return failed(io_error(ENOENT));
    auto moved = rename_if_free_at(folder.get(), part.name.c_str(), target.c_str(),
                                   place.renameat2_call, place.linkat_call);
    if (moved) break;
    if (moved.error() != std::errc::file_exists) {
      return failed(ExportError::io(moved.error()).to_command_error());
    }
    ++number;
    auto next = free_archive_name(folder.get(), date, number);
    if (!next) return failed(std::move(next).error());
    target = std::move(next).value();
  }
  // The archive was flushed to stable storage before its rename; closing it changes no byte.
  record.end();
  return downloads / target;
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
