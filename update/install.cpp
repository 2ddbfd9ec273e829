// Installing an update folder (see install.h).
#include "update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include "core/unique_fd.h"

namespace velmari::update {

namespace {

namespace fs = std::filesystem;

// Joins the system's message with its number, as in "No such file or directory (os error 2)" for
// error 2.
std::string system_text(int e) {
  return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")";
}

// Takes the error number as a parameter instead of reading errno here, so the string work below
// cannot change which error is reported.
UpdateFailure io_failure(int e, std::string_view what) {
  return {FailureKind::Io, std::string(what) + ": " + system_text(e)};
}

// The relative components of an archive path, or none when it leaves the target or is empty.
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
  // An empty path also stands for an entry without a name, because unpack passes "" when the
  // archive gives none.
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs while start is at most the length, so a trailing slash gives one last empty part that
  // ends the loop. "velmari//icons/./a.png" becomes velmari, icons, a.png, and "velmari/" becomes
  // velmari alone.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      if (end == path.size()) break;
      continue;
    }
    // Refused even where the path would stay inside the target: "a/../b" is not resolved to "b"
    // but rejected whole.
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  // A path such as "./" names the target itself and leaves no component, so it counts as unsafe
  // too. This also guarantees unpack at least one part, which its size() - 1 and back() rely on.
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Opens (creating when missing) the folder `name` inside `dir`, never through a link.
Result<UniqueFd, UpdateFailure> open_folder(int dir, const std::string& name) {
  // An existing folder is normal here, since many entries share the same parents. Whether the
  // existing name really is a folder is left to the openat below.
  if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return Err(io_failure(errno, name));
  // O_DIRECTORY and O_NOFOLLOW make this fail when the name is a file or a link, so the walk
  // cannot be led out of the target by something already lying there.
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Err(io_failure(errno, name));
  return UniqueFd(fd);
}

UpdateFailure unsafe(std::string_view path) {
  return {FailureKind::UnsafeEntry,
          "the update archive holds an entry that is not a plain file or folder inside the "
          "application: " + std::string(path)};
}

UpdateFailure invalid_archive() { return {FailureKind::InvalidArchive, "invalid updater binary format"}; }

// Unpacks every entry into the folder `root`.
Status<UpdateFailure> unpack(int archive_fd, int root) {
  // Reading starts at the descriptor's current position, so it is set back to the start in case
  // the caller has already read the archive.
  if (::lseek(archive_fd, 0, SEEK_SET) < 0) return Err(io_failure(errno, "update archive"));
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_fd(a.get(), archive_fd, 65536) != ARCHIVE_OK) return Err(invalid_archive());
  // Counts the unpacked bytes over all entries, not per file, so many small files meet the same
  // limit as one large file.
  std::uint64_t total = 0;
  bool any = false;
  while (true) {
    struct archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Err(invalid_archive());
    any = true;
    const char* name = archive_entry_pathname(entry);
    const std::string path = name ? name : "";
    const auto parts = safe_components(path);
    const mode_t type = archive_entry_filetype(entry);
    // Hard links are tested on their own because such an entry can carry the type of a regular
    // file. Symbolic links, devices and pipes fail the type test.
    if (!parts || archive_entry_hardlink(entry) != nullptr ||
        (type != AE_IFREG && type != AE_IFDIR)) {
      return Err(unsafe(path));
    }
    // The folders on the way, created as needed.
    UniqueFd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    // For a folder entry each part is a folder; for a file the last part is the file name.
    // "velmari/icons" as a folder opens two levels, "velmari/velmari" as a file opens one.
    const std::size_t folders = type == AE_IFDIR ? parts->size() : parts->size() - 1;
    for (std::size_t i = 0; i < folders; ++i) {
      VELMARI_ASSIGN_OR_RETURN(dir, open_folder(dir.get(), (*parts)[i]));
    }
    if (type == AE_IFDIR) continue;
    // Only the question whether someone may execute the file is taken from the archive. 0700
    // becomes 0755 and 0640 becomes 0644, set-id bits are dropped, and the process umask can
    // narrow the result further.
    const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    // O_EXCL demands a new file, so an archive that names the same file twice fails with an Io
    // failure instead of overwriting the first one.
    UniqueFd file(::openat(dir.get(), parts->back().c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) return Err(io_failure(errno, path));
    const void* buf = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written_to = 0;
    while (true) {
      const int d = archive_read_data_block(a.get(), &buf, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK && d != ARCHIVE_WARN) return Err(invalid_archive());
      // Added and compared before the block is written, so the data that crosses the limit never
      // reaches the disk. Exactly kMaxUnpackedBytes is still accepted.
      total += size;
      if (total > kMaxUnpackedBytes) {
        return Err(UpdateFailure{FailureKind::InvalidArchive,
                                 "the update archive unpacks to more than " +
                                     std::to_string(kMaxUnpackedBytes) + " bytes"});
      }
      const char* p = static_cast<const char*>(buf);
      std::size_t left = size;
      // Blocks carry their own offset because a sparse file skips its holes. Writing at that
      // offset leaves the gaps to read as zeros.
      la_int64_t at = offset;
      while (left > 0) {
        // pwrite may take fewer bytes than asked, so the pointer, the rest and the offset move on
        // by what was written. An interrupted call is repeated unchanged.
        const ssize_t n = ::pwrite(file.get(), p, left, at);
        if (n < 0) {
          if (errno == EINTR) continue;
          return Err(io_failure(errno, path));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
        at += n;
      }
      written_to = at;
    }
    // Extends the file over a hole at its end, which arrives as no block: with data up to byte 60
    // and an entry size of 100, the file becomes 100 bytes long. The fsync puts the contents on
    // disk before the folder can be exchanged into place.
    if (::ftruncate(file.get(), std::max<la_int64_t>(written_to, archive_entry_size(entry))) != 0 ||
        ::fsync(file.get()) != 0) {
      return Err(io_failure(errno, path));
    }
  }
  if (!any) return Err(invalid_archive());
  return Unit{};
}

// Uses lstat, so a link to an executable does not count, and asks for the owner's execute bit.
bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

void remove_quietly(const fs::path& path) {
  // An empty path means there is nothing to remove. install_archive relies on this when it clears
  // the path in its Cleanup to keep the temporary folder.
  if (path.empty()) return;
  std::error_code ec;
  // The owner needs read, write and search rights on the folder to empty it. Errors here and in
  // the removal are dropped, so a caller that must know has to look afterwards, as
  // remove_leftover_update_folders does.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

// Guards kept_folder(); each access to that record in this file holds it.
std::mutex& kept_mutex() {
  static std::mutex m;
  return m;
}

std::optional<PreviousFolder>& kept_folder() {
  static std::optional<PreviousFolder> kept;
  return kept;
}

}  // namespace

Result<fs::path, UpdateFailure> installed_folder(const fs::path& exe) {
  const fs::path dir = exe.parent_path();
  std::error_code ec;
  // A bare program name has an empty parent and is refused, and an error while looking for the
  // marker counts as not found.
  if (dir.empty() || !fs::is_regular_file(dir / kFolderMarker, ec)) {
    return Err(UpdateFailure{FailureKind::ExtractPath, "Failed to determine updater package extract path."});
  }
  return dir;
}

Status<UpdateFailure> install_archive(int archive_fd, const fs::path& app_dir) {
  struct stat app_st {};
  if (::stat(app_dir.c_str(), &app_st) != 0) return Err(io_failure(errno, app_dir.string()));
  // app_dir has to come without a trailing slash, as installed_folder returns it: the parent of
  // "/a/velmari/" would be "/a/velmari" itself, and the temporary folder would land inside the
  // application.
  const fs::path parent = app_dir.parent_path();
  // mkdtemp replaces the six X in place, so the string must be writable and holds the real name
  // afterwards. is_update_folder_name has to match this form, or leftovers are not found.
  std::string tmpl = (parent / ".velmari-update-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return Err(UpdateFailure{FailureKind::TempDirNotCreated, "failed to create temporary directory"});
  }
  const fs::path temp(tmpl);
  // Removes the temporary folder on each return below, until its path is cleared. What lies in the
  // folder at that moment decides whether clearing is needed.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { remove_quietly(path); }
  } cleanup{temp};

  struct stat temp_st {};
  if (::stat(temp.c_str(), &temp_st) != 0) return Err(io_failure(errno, temp.string()));
  // The exchange works only within one file system. A neighbour of app_dir can still be on another
  // one when app_dir is itself a mount point.
  if (temp_st.st_dev != app_st.st_dev) {
    return Err(UpdateFailure{FailureKind::TempDirNotOnSameMountPoint,
                             "temp directory is not on the same mount point as the app"});
  }
  {
    UniqueFd root(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) return Err(io_failure(errno, temp.string()));
    VELMARI_TRY(unpack(archive_fd, root.get()));
    if (::fsync(root.get()) != 0) return Err(io_failure(errno, temp.string()));
  }
  const fs::path fresh = temp / kArchiveFolder;
  // Checked before the exchange, so an archive without the program leaves the installed folder
  // untouched.
  if (!is_executable_file(fresh / kExecutableName)) {
    return Err(UpdateFailure{FailureKind::BinaryNotFound, "binary for the current target not found in the archive"});
  }

  // The one step that changes the installed folder: afterwards `fresh` names the previous one.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, app_dir.c_str(), RENAME_EXCHANGE) != 0) {
    // A failed exchange has changed nothing: the installed folder is still the previous one, and
    // the cleanup removes the new one.
    return Err(io_failure(errno, app_dir.string()));
  }
  if (!is_executable_file(app_dir / kExecutableName)) {
    // Something replaced the folder under us: put the previous one back.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, app_dir.c_str(), RENAME_EXCHANGE) != 0) {
      // The temporary folder now holds the only copy of the previous application, so the cleanup
      // must not touch it.
      cleanup.path.clear();
      return Err(UpdateFailure{FailureKind::InstallRestore,
                               "failed to install the update and to restore the previous app, which "
                               "was left at " + fresh.string()});
    }
    // The second exchange has put the new folder back under temp, so the cleanup removes the right
    // one.
    return Err(UpdateFailure{FailureKind::BinaryNotFound, "binary for the current target not found in the archive"});
  }
  ::utimensat(AT_FDCWD, app_dir.c_str(), nullptr, 0);
  // Writes the exchanged names to disk. A failure is not reported, since the new folder is already
  // in place.
  if (UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) ::fsync(dir.get());
  // The previous folder stays in the temporary one until the new executable has been executed:
  // a relaunch that cannot execute it puts the previous folder back, and the next start removes
  // what is left beside the installed folder.
  cleanup.path.clear();
  // A second install in the same process replaces this record; the earlier temporary folder then
  // stays until remove_leftover_update_folders runs.
  std::lock_guard lock(kept_mutex());
  kept_folder() = PreviousFolder{app_dir, fresh, temp};
  return Unit{};
}

std::optional<PreviousFolder> kept_previous_folder() {
  // The caller gets a copy made under the lock, so it can go on using it after the record changes.
  std::lock_guard lock(kept_mutex());
  return kept_folder();
}

// Exchanges first and forgets the record only on success, so after a failure kept_previous_folder
// still answers and the call can be repeated. The holder goes last, when it contains the new
// folder and no longer the previous one.
Status<UpdateFailure> restore_previous_folder(const PreviousFolder& previous) {
  if (::renameat2(AT_FDCWD, previous.folder.c_str(), AT_FDCWD, previous.app_dir.c_str(),
                  RENAME_EXCHANGE) != 0) {
    return Err(UpdateFailure{FailureKind::InstallRestore,
                             "failed to restore the previous app, which was left at " +
                                 previous.folder.string() + ": " + system_text(errno)});
  }
  {
    // The block releases the lock before the slow disk work below.
    std::lock_guard lock(kept_mutex());
    kept_folder().reset();
  }
  if (UniqueFd dir(::open(previous.app_dir.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dir.get() >= 0) {
    ::fsync(dir.get());
  }
  remove_quietly(previous.holder);  // the new folder, which could not run
  return Unit{};
}

bool is_update_folder_name(std::string_view name) {
  constexpr std::string_view kPrefix = ".velmari-update-";
  // The prefix has 16 characters, so a matching name has exactly 22, such as
  // ".velmari-update-aB3xY9".
  if (name.size() != kPrefix.size() + 6 || name.substr(0, kPrefix.size()) != kPrefix) return false;
  for (char c : name.substr(kPrefix.size())) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Must not run while this process keeps a previous folder for a relaunch: its holder has the same
// name form and owner and would be removed with the rest.
std::size_t remove_leftover_update_folders(const fs::path& app_dir, std::ostream& err) {
  const fs::path parent = app_dir.parent_path();
  DIR* dir = ::opendir(parent.c_str());
  if (dir == nullptr) return 0;
  // Names are collected first and removed after closedir, because it is unspecified what readdir
  // returns when entries vanish while it reads.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_update_folder_name(entry->d_name)) continue;
    struct stat st {};
    // Only a folder of this user's, never through a link.
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid()) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  std::size_t removed = 0;
  for (const std::string& name : names) {
    const fs::path folder = parent / name;
    remove_quietly(folder);
    std::error_code ec;
    // remove_quietly reports nothing, so success is judged by looking again. A folder that was
    // only partly emptied still exists and is reported, not counted.
    if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) {
      ++removed;
    } else {
      err << "velmari: Rest eines Updates nicht entfernt: " << folder.string() << std::endl;
    }
  }
  return removed;
}

}  // namespace velmari::update
