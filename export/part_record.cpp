#include "export/part_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <vector>

#include "core/whole_file_lock.h"
#include "export/export_error.h"
#include "store/errors.h"
#include "store/stored_file.h"

namespace velmari::data_export {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

constexpr std::string_view kRecordTail = ".record";
constexpr std::size_t kRecordIdLength = 16;
// A whole record is a few lines; anything longer is not one.
constexpr std::size_t kRecordLimit = 4096;
constexpr std::string_view kRecordHead = "velmari export part 3";
// The kind before, which has no generation line; its records are read as ever.
constexpr std::string_view kRecordHeadWithoutGeneration = "velmari export part 2";
// A token: 16 random bytes, as 32 lower-case hex digits.
constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kTokenLength = 2 * kTokenBytes;

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<16 lower-case hex digits>.record", the names `PartRecord::begin` gives.
bool is_record_name(std::string_view name) {
  if (name.size() != kRecordIdLength + kRecordTail.size()) return false;
  if (name.substr(kRecordIdLength) != kRecordTail) return false;
  return std::all_of(name.begin(), name.begin() + kRecordIdLength,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_token(std::string_view text) {
  return text.size() == kTokenLength &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A new token, nothing when the random source cannot be used.
std::optional<std::string> new_token() {
  if (sodium_init() < 0) return std::nullopt;
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  char hex[kTokenLength + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return std::string(hex, kTokenLength);
}

// Whether the file that `path` leads to carries exactly the token `proof`: yes, no (no token,
// another, none kept by the file system), or not known (the look failed).
enum class Carries { Yes, No, Unknown };
Carries carries(const std::string& path, const std::string& proof) {
  char mark[kTokenLength + 1];
  const ssize_t got = ::getxattr(path.c_str(), kPartMark, mark, sizeof mark);
  if (got < 0) {
    return errno == ENODATA || errno == ENOTSUP || errno == ERANGE ? Carries::No
                                                                   : Carries::Unknown;
  }
  return got == static_cast<ssize_t>(proof.size()) &&
                 std::string_view(mark, static_cast<std::size_t>(got)) == proof
             ? Carries::Yes
             : Carries::No;
}

// Whether another open file holds a lock on the file open for reading as `fd`: an fcntl lock,
// a process's or an open file description's, of either kind, or a flock of either kind. Asked
// without write access, which a look must not take (opening for writing would break another
// program's read lease): this description's own shared lock, granted unless another holds an
// exclusive one, keeps an exclusive one out until the file is removed; a query for an exclusive
// lock names any other that is held; a shared lock taken after that query is not seen. The
// exclusive flock needs no write access, is granted only when no other is held and keeps every
// other out. A file system that takes no locks has none held.
bool held_by_another(int fd) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;  // the whole file
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0 && (errno == EAGAIN || errno == EACCES)) return true;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return true;
  return ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

std::string record_name() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name;
  for (std::size_t i = 0; i < kRecordIdLength; ++i) name += kHex[random() % 16];
  return name + std::string(kRecordTail);
}

Status<std::error_code> flush(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return Err(last_error());
  }
  return {};
}

std::string identity_text(const FileIdentity& id) {
  std::string text = std::to_string(id.dev) + ' ' + std::to_string(id.ino) + ' ';
  if (id.birth) {
    text += std::to_string(id.birth->first) + '.' + std::to_string(id.birth->second);
  } else {
    text += '-';
  }
  return text;
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
  if (text.empty() || (text.size() > 1 && text.front() == '0' && text != "0")) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// "<dev> <ino> <birth seconds>.<nanoseconds>" or "<dev> <ino> -".
std::optional<FileIdentity> parse_identity(std::string_view text) {
  FileIdentity id;
  const std::size_t first = text.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, first), id.dev) ||
      !parse_number(text.substr(first + 1, second - first - 1), id.ino)) {
    return std::nullopt;
  }
  const std::string_view birth = text.substr(second + 1);
  if (birth == "-") return id;
  const std::size_t dot = birth.find('.');
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  if (dot == std::string_view::npos || !parse_number(birth.substr(0, dot), seconds) ||
      !parse_number(birth.substr(dot + 1), nanoseconds) || nanoseconds >= 1'000'000'000) {
    return std::nullopt;
  }
  id.birth.emplace(seconds, nanoseconds);
  return id;
}

// The text of the record open as `fd`, nothing when it cannot be read or is too long to be one.
std::optional<std::string> read_record(int fd) {
  std::string text(kRecordLimit + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kRecordLimit) return std::nullopt;
  text.resize(got);
  return text;
}

// What the clean-up made of a record's file: removed; proves nothing (what stands at the name,
// if anything, is not the recorded file, or nothing can tell); kept for now (the file is the
// export's own or may be, but another program holds it or the look or the removal failed), and
// its record with it, for the next export to try again.
enum class Leftover { Removed, ProvesNothing, Kept };

// Removes the file the record names when it is still that file, a regular file of one name that
// carries the recorded token (and generation number, where one is recorded) and that no one else
// holds locked. The look has no effect that another program could notice: it goes through a
// descriptor of the name alone, which follows no link, opens no FIFO and breaks no lease, and
// only the file that carries the token is opened, for reading, to ask for its generation number
// and its locks (a read open breaks no read lease; a write lease, which no program holds on a
// file another has open, it would).
Leftover remove_if_own(int folder, const PartNote& note) {
  UniqueFd at(::openat(folder, note.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (at.get() < 0) return errno == ENOENT ? Leftover::ProvesNothing : Leftover::Kept;
  struct stat st {};
  if (::fstat(at.get(), &st) != 0) return Leftover::Kept;
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return Leftover::ProvesNothing;
  auto id = identity_of(at.get());
  if (!id) return Leftover::Kept;
  if (*id != note.file) return Leftover::ProvesNothing;
  // The token is the proof that no later file at the name can share; without one, nothing is.
  if (!note.proof) return Leftover::ProvesNothing;
  // The descriptor's entry in /proc leads to the very file it holds.
  const std::string self = "/proc/self/fd/" + std::to_string(at.get());
  switch (carries(self, *note.proof)) {
    case Carries::Yes:
      break;
    case Carries::No:
      return Leftover::ProvesNothing;
    case Carries::Unknown:
      return Leftover::Kept;
  }
  UniqueFd fd(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return Leftover::Kept;
  // A copy of the leftover, token and all, put at the name may have its freed inode; where the
  // file system numbers an inode's generations, it has another.
  if (note.generation && generation_of(fd.get()) != note.generation) {
    return Leftover::ProvesNothing;
  }
  // The export's own file, opened and locked by another program since (a virus scanner, a sync
  // client): left to it, and tried again with the next export.
  if (held_by_another(fd.get())) return Leftover::Kept;
  if (!names_file(folder, note.name.c_str(), fd.get())) return Leftover::ProvesNothing;
  return ::unlinkat(folder, note.name.c_str(), 0) == 0 ? Leftover::Removed : Leftover::Kept;
}

}  // namespace

bool names_file(int folder, const char* name, int fd) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && opened.st_nlink >= 1 &&
         ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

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
  // "-<n>" with n from 2 on, written without leading zeros, as the archive's names are.
  if (rest.front() != '-') return false;
  rest.remove_prefix(1);
  return all_digits(rest) && rest.front() != '0' && rest != "1";
}

Result<FileIdentity, std::error_code> identity_of(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return Err(last_error());
  FileIdentity id;
  id.dev = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  id.ino = st.stx_ino;
  if ((st.stx_mask & STATX_BTIME) != 0) id.birth.emplace(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
  return id;
}

std::optional<std::uint32_t> generation_of(int fd) {
  // The call writes an int; the buffer is larger in case a file system writes a long.
  long buffer = 0;
  if (::ioctl(fd, FS_IOC_GETVERSION, &buffer) != 0) return std::nullopt;
  unsigned int generation = 0;
  std::memcpy(&generation, &buffer, sizeof generation);
  return generation;
}

int mark_file(int fd, const char* name, const void* value, std::size_t size, int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}

std::string part_note_text(const PartNote& note) {
  return std::string(kRecordHead) + "\nfolder " + identity_text(note.folder) + "\nname " +
         note.name + "\nfile " + identity_text(note.file) + "\ngeneration " +
         (note.generation ? std::to_string(*note.generation) : std::string("-")) + "\nproof " +
         note.proof.value_or("-") + "\n";
}

std::optional<PartNote> parse_part_note(std::string_view text) {
  // Six lines, each ended by a newline, or five of the kind before, without the generation line:
  // a record cut short while it was written is none, and so is one of the earliest kind, which
  // has no token.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  const bool with_generation = lines.size() == 6 && lines[0] == kRecordHead;
  if (!with_generation && !(lines.size() == 5 && lines[0] == kRecordHeadWithoutGeneration)) {
    return std::nullopt;
  }
  auto field = [&](std::size_t i, std::string_view key) -> std::optional<std::string_view> {
    if (lines[i].substr(0, key.size()) != key) return std::nullopt;
    return lines[i].substr(key.size());
  };
  const auto folder = field(1, "folder ");
  const auto name = field(2, "name ");
  const auto file = field(3, "file ");
  const auto generation =
      with_generation ? field(4, "generation ") : std::optional<std::string_view>("-");
  const auto proof = field(with_generation ? 5 : 4, "proof ");
  if (!folder || !name || !file || !generation || !proof || !is_export_part_name(*name)) {
    return std::nullopt;
  }
  if (*proof != "-" && !is_token(*proof)) return std::nullopt;
  auto folder_id = parse_identity(*folder);
  auto file_id = parse_identity(*file);
  if (!folder_id || !file_id) return std::nullopt;
  std::optional<std::uint32_t> generation_number;
  if (*generation != "-") {
    std::uint32_t n = 0;
    if (!parse_number(*generation, n)) return std::nullopt;
    generation_number = n;
  }
  std::optional<std::string> token;
  if (*proof != "-") token.emplace(*proof);
  return PartNote{*folder_id, std::string(*name), *file_id, generation_number, std::move(token)};
}

Result<UniqueFd, CommandError> open_part_records(const fs::path& account_dir) {
  const fs::path records = account_dir / "export-parts";
  if (::mkdir(records.c_str(), 0777) != 0) {
    if (errno != EEXIST) return Err(ExportError::io(last_error()).to_command_error());
    // Something else in the folder's place is named, with where to find it; nothing is moved.
    struct stat st {};
    if (::lstat(records.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      const char* what = S_ISREG(st.st_mode)   ? "ist eine Datei, kein Ordner"
                         : S_ISLNK(st.st_mode) ? "ist eine Verknüpfung, kein Ordner"
                                               : "ist kein Ordner";
      return Err(CommandError{"store", std::string("Datenexport: export-parts ") + what +
                                           ". Bitte export-parts aus " + account_dir.string() +
                                           " an einen anderen Ort verschieben; der Ordner "
                                           "Downloads bleibt unverändert"});
    }
  }
  auto opened = store::open_profile_folder(records);
  if (!opened) return Err(store::file_error_to_command_error(opened.error()));
  // Made just now, so missing only when removed meanwhile.
  if (*opened < 0) {
    return Err(ExportError::io(std::make_error_code(std::errc::no_such_file_or_directory))
                   .to_command_error());
  }
  return UniqueFd(*opened);
}

Result<PartRecord, std::error_code> PartRecord::begin(int records) {
  for (;;) {
    std::string name = record_name();
    UniqueFd fd(::openat(records, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         0666));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return Err(last_error());
    }
    // Another export's clean-up may find the empty record before it is locked and drop it; the
    // record is used only while its name still holds it.
    const int locked = lock_whole_file(fd.get());
    if (locked == EAGAIN || locked == EACCES || !names_file(records, name.c_str(), fd.get())) {
      continue;
    }
    // The record's name reaches stable storage with the folder.
    VELMARI_TRY(flush(records));
    return PartRecord(records, std::move(name), std::move(fd));
  }
}

Status<std::error_code> PartRecord::note(int folder, std::string_view name, int file,
                                         MarkCall mark) {
  auto folder_id = identity_of(folder);
  if (!folder_id) return Err(folder_id.error());
  auto file_id = identity_of(file);
  if (!file_id) return Err(file_id.error());
  // A new token for every name the file is about to have, replacing the one before: a record
  // that outlives the export proves only the file it was last written for.
  std::optional<std::string> proof = new_token();
  if (proof && mark(file, kPartMark, proof->data(), proof->size(), 0) != 0) proof.reset();
  const std::string text = part_note_text(
      {*folder_id, std::string(name), *file_id, generation_of(file), std::move(proof)});
  // Emptied first, so that a record cut short while it is written is never a mix of two.
  if (::ftruncate(fd_.get(), 0) != 0) return Err(last_error());
  std::size_t put = 0;
  while (put < text.size()) {
    const ssize_t n =
        ::pwrite(fd_.get(), text.data() + put, text.size() - put, static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(last_error());
    put += static_cast<std::size_t>(n);
  }
  return flush(fd_.get());
}

void PartRecord::end() {
  if (fd_.get() < 0) return;
  (void)::unlinkat(records_, name_.c_str(), 0);
  fd_.reset();
}

std::size_t remove_own_leftovers(int records, int folder) {
  auto here = identity_of(folder);
  if (!here) return 0;
  const int listed = ::fcntl(records, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return 0;
  }
  // The copy shares its place in the listing with `records`: from the start, whatever listed it
  // before.
  ::rewinddir(dir);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_record_name(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);

  std::size_t removed = 0;
  for (const std::string& name : names) {
    UniqueFd fd(::openat(records, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    struct stat st {};
    // A running export holds its record; only a record granted to the clean-up is read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || lock_whole_file(fd.get()) != 0 ||
        !names_file(records, name.c_str(), fd.get())) {
      continue;
    }
    const auto text = read_record(fd.get());
    const auto note = text ? parse_part_note(*text) : std::nullopt;
    if (note) {
      // The folder of the record is not the Downloads folder now: kept for when it is again.
      if (note->folder.dev != here->dev || note->folder.ino != here->ino) continue;
      const Leftover outcome = remove_if_own(folder, *note);
      if (outcome == Leftover::Kept) continue;
      if (outcome == Leftover::Removed) ++removed;
    }
    (void)::unlinkat(records, name.c_str(), 0);
  }
  return removed;
}

}  // namespace velmari::data_export
