// The stored-ZIP writer over minizip. minizip writes the headers, checksums and the central
// directory; this file keeps the size bookkeeping that stops an archive before the 32-bit limits,
// the name set that refuses repeats, and the bridge from minizip's file callbacks to a ZipSink.
#include "export/zip_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include <minizip/zip.h>

namespace velmari::zip {

namespace {

// Bytes of a local file header and a central directory entry without their name (neither ever
// carries an extra field or a comment), and of the end-of-central-directory record.
constexpr std::uint64_t kLocalHeaderBytes = 30;
constexpr std::uint64_t kCentralEntryBytes = 46;
constexpr std::uint64_t kEndRecordBytes = 22;
constexpr std::size_t kMaxNameBytes = 0xFFFF;
// 1980-01-01 00:00:00 in the DOS form minizip takes: date in the high half, time in the low.
constexpr uLong kFixedDosDateTime = 0x0021ul << 16;
constexpr std::size_t kCopyBufferBytes = 8192;

std::error_code errno_code(int err) { return {err, std::system_category()}; }

// minizip's file callbacks, over one sink. A failure of the sink is kept for the writer to report
// as Io, and from then on every write and seek is dropped. minizip is always told that its writes
// succeeded: some of its own error paths leak, so it is never sent down them; the writer looks at
// `failure` after every call instead. An abandoned writer sets `discard` for the same effect.
struct SinkBridge {
  ZipSink* sink = nullptr;
  std::error_code failure;
  bool discard = false;
  std::uint64_t end = 0;

  bool dropping() const { return discard || static_cast<bool>(failure); }
};

voidpf ZCALLBACK bridge_open(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK bridge_read(voidpf, voidpf, void*, uLong) { return 0; }

uLong ZCALLBACK bridge_write(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* b = static_cast<SinkBridge*>(stream);
  if (b->dropping()) return size;
  auto written = b->sink->write(static_cast<const char*>(buf), size);
  if (!written) {
    b->failure = written.error();
    return size;
  }
  b->end = std::max(b->end, b->sink->position());
  return size;
}

ZPOS64_T ZCALLBACK bridge_tell(voidpf, voidpf stream) {
  auto* b = static_cast<SinkBridge*>(stream);
  return b->sink->position();
}

long ZCALLBACK bridge_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* b = static_cast<SinkBridge*>(stream);
  if (b->dropping()) return 0;
  std::uint64_t target = offset;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) target = b->sink->position() + offset;
  if (origin == ZLIB_FILEFUNC_SEEK_END) target = b->end + offset;
  auto moved = b->sink->seek(target);
  if (!moved) b->failure = moved.error();
  return 0;
}

int ZCALLBACK bridge_close(voidpf, voidpf) { return 0; }

int ZCALLBACK bridge_error(voidpf, voidpf) { return 0; }

}  // namespace

Status<std::error_code> FdSink::write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(position_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno_code(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    position_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status<std::error_code> FdSink::seek(std::uint64_t offset) {
  position_ = offset;
  return {};
}

Status<std::error_code> MemorySink::write(const char* data, std::size_t size) {
  if (position_ + size > bytes_.size()) bytes_.resize(position_ + size);
  std::memcpy(bytes_.data() + position_, data, size);
  position_ += size;
  return {};
}

Status<std::error_code> MemorySink::seek(std::uint64_t offset) {
  if (offset > bytes_.size()) return Err(errno_code(EINVAL));
  position_ = offset;
  return {};
}

Status<std::error_code> CountingSink::write(const char*, std::size_t size) {
  position_ += size;
  size_ = std::max(size_, position_);
  return {};
}

Status<std::error_code> CountingSink::seek(std::uint64_t offset) {
  if (offset > size_) return Err(errno_code(EINVAL));
  position_ = offset;
  return {};
}

struct ZipWriter::Impl {
  SinkBridge bridge;
  zipFile zip = nullptr;
  std::set<std::string, std::less<>> names;
  bool in_entry = false;
  bool finished = false;
  std::optional<ZipError> stuck;  // the refusal or failure after which nothing is taken
  std::uint64_t data_end = 0;     // where the next byte of entry data or header goes
  std::uint64_t central_bytes = 0;

  std::uint64_t projected(std::uint64_t more_data, std::uint64_t more_central) const {
    return data_end + more_data + central_bytes + more_central + kEndRecordBytes;
  }

  ZipError fail(ZipError error) {
    stuck = error;
    return error;
  }

  // The writer's failure after minizip answered `status`: the sink's error when there was one.
  ZipError minizip_failure(int status) {
    if (bridge.failure) return fail(ZipError::from_io(bridge.failure));
    return fail(ZipError::archive("ZIP: Schreiber meldet Fehler " + std::to_string(status)));
  }

  // The outcome of a minizip call that answered `status`.
  Status<ZipError> checked(int status) {
    if (bridge.failure || status != ZIP_OK) return Err(minizip_failure(status));
    return {};
  }

  Status<ZipError> usable() const {
    if (stuck) return Err(*stuck);
    if (finished) return Err(ZipError::archive("ZIP: Archiv ist schon abgeschlossen"));
    if (zip == nullptr) return Err(ZipError::archive("ZIP: Archiv nicht geöffnet"));
    return {};
  }

  Status<ZipError> close_entry() {
    if (!in_entry) return {};
    in_entry = false;
    return checked(zipCloseFileInZip(zip));
  }
};

ZipWriter::ZipWriter(ZipSink& sink) : impl_(std::make_unique<Impl>()) {
  impl_->bridge.sink = &sink;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = bridge_open;
  functions.zread_file = bridge_read;
  functions.zwrite_file = bridge_write;
  functions.ztell64_file = bridge_tell;
  functions.zseek64_file = bridge_seek;
  functions.zclose_file = bridge_close;
  functions.zerror_file = bridge_error;
  functions.opaque = &impl_->bridge;
  impl_->zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &functions);
}

ZipWriter::~ZipWriter() {
  if (impl_->zip != nullptr && !impl_->finished) {
    // Abandoned: free minizip's state without touching the output any further.
    // zipClose also ends an entry that is still open.
    impl_->bridge.discard = true;
    zipClose(impl_->zip, nullptr);
  }
}

std::uint64_t ZipWriter::projected_size() const { return impl_->projected(0, 0); }

Status<ZipError> ZipWriter::start_entry(std::string_view name) {
  Impl& s = *impl_;
  VELMARI_TRY(s.usable());
  if (name.empty() || name.size() > kMaxNameBytes) {
    return Err(s.fail(ZipError::archive("ZIP: ungültiger Name eines Eintrags")));
  }
  if (s.names.find(name) != s.names.end()) {
    return Err(s.fail(ZipError::archive("ZIP: Eintrag " + std::string(name) + " gibt es schon")));
  }
  if (s.names.size() >= kMaxEntries) {
    return Err(s.fail(ZipError::archive("ZIP: zu viele Einträge für ein Archiv ohne ZIP64")));
  }
  const std::uint64_t header = kLocalHeaderBytes + name.size();
  const std::uint64_t central = kCentralEntryBytes + name.size();
  if (s.projected(header, central) > kMaxArchiveBytes) {
    return Err(s.fail(ZipError::archive("ZIP: Archiv würde 4 GiB überschreiten")));
  }
  VELMARI_TRY(s.close_entry());

  zip_fileinfo info{};
  info.dosDate = kFixedDosDateTime;
  const std::string owned(name);
  const int status = zipOpenNewFileInZip4_64(
      s.zip, owned.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, /*method=*/0, /*level=*/0,
      /*raw=*/0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
      /*versionMadeBy=*/0, /*flagBase=*/0, /*zip64=*/0);
  VELMARI_TRY(s.checked(status));
  s.names.insert(owned);
  s.in_entry = true;
  s.data_end += header;
  s.central_bytes += central;
  return {};
}

Status<ZipError> ZipWriter::write(std::string_view bytes) {
  Impl& s = *impl_;
  VELMARI_TRY(s.usable());
  if (!s.in_entry) return Err(ZipError::archive("ZIP: kein Eintrag begonnen"));
  if (s.projected(bytes.size(), 0) > kMaxArchiveBytes) {
    return Err(s.fail(ZipError::archive("ZIP: Archiv würde 4 GiB überschreiten")));
  }
  // minizip takes at most an unsigned int per call.
  constexpr std::size_t kStep = 1u << 30;
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kStep);
    VELMARI_TRY(s.checked(zipWriteInFileInZip(s.zip, bytes.data(), static_cast<unsigned>(n))));
    s.data_end += n;
    bytes.remove_prefix(n);
  }
  return {};
}

Status<ZipError> ZipWriter::add_bytes(std::string_view name, std::string_view bytes) {
  VELMARI_TRY(start_entry(name));
  return write(bytes);
}

Status<ZipError> ZipWriter::add_file(std::string_view name, const std::filesystem::path& path) {
  return add_file_at(name, AT_FDCWD, path);
}

Status<ZipError> ZipWriter::add_file_at(std::string_view name, int dir_fd,
                                        const std::filesystem::path& path) {
  VELMARI_TRY(impl_->usable());
  // O_NONBLOCK keeps a FIFO from blocking the open; it does not change reads of a regular file.
  const int fd = ::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Err(ZipError::from_io(errno_code(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(ZipError::from_io(errno_code(errno)));
  if (!S_ISREG(st.st_mode)) return Err(ZipError::from_io(errno_code(EINVAL)));
  // A file that cannot fit is refused before a byte of it is read or written (a sparse file of
  // many gigabytes costs nothing on disk and would otherwise be copied up to the limit), and no
  // more than its size at opening is taken, so a file that grows meanwhile cannot grow the entry.
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t header = kLocalHeaderBytes + name.size();
  const std::uint64_t central = kCentralEntryBytes + name.size();
  if (size > kMaxArchiveBytes || impl_->projected(header + size, central) > kMaxArchiveBytes) {
    return Err(impl_->fail(ZipError::archive("ZIP: Archiv würde 4 GiB überschreiten (" +
                                             std::string(name) + ")")));
  }

  VELMARI_TRY(start_entry(name));
  char buffer[kCopyBufferBytes];
  std::uint64_t left = size;
  while (left > 0) {
    const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(impl_->fail(ZipError::from_io(errno_code(errno))));
    }
    if (n == 0) break;
    VELMARI_TRY(write(std::string_view(buffer, static_cast<std::size_t>(n))));
    left -= static_cast<std::uint64_t>(n);
  }
  return {};
}

Status<ZipError> ZipWriter::finish() {
  Impl& s = *impl_;
  VELMARI_TRY(s.usable());
  VELMARI_TRY(s.close_entry());
  s.finished = true;
  const int status = zipClose(s.zip, nullptr);
  s.zip = nullptr;
  return s.checked(status);
}

Result<std::string, ZipError> stored_zip(const std::vector<ZipEntry>& entries) {
  MemorySink sink;
  {
    ZipWriter writer(sink);
    for (const ZipEntry& entry : entries) VELMARI_TRY(writer.add_bytes(entry.name, entry.bytes));
    VELMARI_TRY(writer.finish());
  }
  return sink.take();
}

}  // namespace velmari::zip
