/*
 * Plays back a script in place of a real video conversion, writing ready-made bytes where an
 * encoder would produce them. A start logs the request and hands out a session, which the caller
 * polls until it reports its end and then asks for its outcome. Sessions use the exporter's
 * script, lock, rendezvous and cancel count, so the exporter must outlive them. One mutex guards
 * the start log, the list of running sessions and the cancel count; the script is read without it
 * because it never changes after construction.
 */
#include "media/testing/scripted_exporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "tests/support/files.h"

namespace velmari::media::testing {

namespace fs = std::filesystem;

namespace {

std::string box(std::string_view type, std::string_view content) {
  const std::uint32_t size = static_cast<std::uint32_t>(8 + content.size());
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
  out.append(type);
  out.append(content);
  return out;
}

// pwrite names its offset, so the file position shared with the caller's descriptor does not move.
// It may write less than asked, hence the loop; an error ends the writing silently.
void write_at_start(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(done));
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string mp4_with_location() {
  using namespace std::string_literals;
  // The leading 0x0012 counts the 18 characters of the coordinate text. The s suffix keeps the
  // zero bytes, which would otherwise end the string.
  const std::string xyz = box("\xA9xyz", "\x00\x12\x15\xc7+48.8577+002.2950/"s);
  return box("ftyp", "isom\x00\x00\x02\x00isomavc1"s) + box("moov", box("udta", xyz)) +
         box("mdat", std::string(64, '\x11'));
}

class ScriptedExporter::Session : public VideoExport {
 public:
  Session(ScriptedExporter& owner, int output)
      : owner_(owner), output_(::fcntl(output, F_DUPFD_CLOEXEC, 0)) {}
  // Leaving the list under the lock keeps cancel_all from calling a destroyed session.
  ~Session() override {
    if (output_ >= 0) ::close(output_);
    std::lock_guard lock(owner_.mutex_);
    auto& running = owner_.running_;
    running.erase(std::remove(running.begin(), running.end(), this), running.end());
  }

  // With steps {0.2, 0.8}, two polls sleep and return false, and the third returns true without
  // sleeping. A cancel during a sleep takes effect at the next poll, where it skips the remaining
  // steps and overrides the scripted failure.
  bool wait_until(std::chrono::steady_clock::time_point deadline) override {
    if (ended_) return true;
    owner_.wait_for_rendezvous();
    const auto& script = owner_.script_;
    if (next_ < script.steps.size() && !cancel_) {
      std::this_thread::sleep_until(deadline);
      progress_ = script.steps[next_++];
      return false;
    }
    if (cancel_) {
      failure_ = ExportFailure{"abgebrochen"};
      std::lock_guard lock(owner_.mutex_);
      ++owner_.cancelled_;
    } else {
      failure_ = script.failure;
    }
    const std::string_view bytes = script.output;
    // The default output has 142 bytes (24 + 46 + 72), so a failed export leaves 71: the whole
    // moov and one byte of mdat.
    write_at_start(output_, failure_ ? bytes.substr(0, bytes.size() / 2) : bytes);
    ended_ = true;
    return true;
  }
  float progress() const override { return progress_; }
  Status<ExportFailure> outcome() const override {
    if (!ended_) return Err(ExportFailure{"unfinished"});
    if (failure_) return Err(*failure_);
    return {};
  }
  void cancel() override { cancel_ = true; }

 private:
  ScriptedExporter& owner_;
  int output_;  // a duplicate of the descriptor the export was given
  std::size_t next_ = 0;
  std::atomic<float> progress_{0.0f};
  std::atomic<bool> cancel_{false};
  bool ended_ = false;
  std::optional<ExportFailure> failure_;
};

ScriptedExporter::ScriptedExporter(ExportScript script) : script_(std::move(script)) {}

std::vector<ScriptedExporter::Started> ScriptedExporter::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

int ScriptedExporter::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

Result<std::unique_ptr<VideoExport>, ExportRefusal> ScriptedExporter::start(const fs::path& source,
                                                                            int output) {
  Started record{source, 0, 0, 0, {}};
  if (struct stat st {}; ::fstat(output, &st) == 0) {
    record.output_device = static_cast<std::uint64_t>(st.st_dev);
    record.output_inode = static_cast<std::uint64_t>(st.st_ino);
    record.output_size = static_cast<std::uint64_t>(st.st_size);
  }
  record.source_bytes = velmari::testing::read_file(source);
  std::unique_ptr<Session> session;
  {
    std::lock_guard lock(mutex_);
    // Logged before the refusal check, so refused starts appear in the log too.
    started_.push_back(std::move(record));
    if (script_.refusal) return Err(*script_.refusal);
    session = std::make_unique<Session>(*this, output);
    running_.push_back(session.get());
  }
  changed_.notify_all();
  return std::unique_ptr<VideoExport>(std::move(session));
}

void ScriptedExporter::cancel_all() {
  std::lock_guard lock(mutex_);
  // Session::cancel only sets an atomic flag, so it can run while mutex_ is held.
  for (Session* session : running_) session->cancel();
}

void ScriptedExporter::wait_for_rendezvous() {
  std::unique_lock lock(mutex_);
  // started_ never shrinks, so once the count is reached later polls pass at once. On a timeout
  // the export simply goes on.
  changed_.wait_for(lock, std::chrono::seconds(10), [&] {
    return static_cast<int>(started_.size()) >= script_.rendezvous;
  });
}

}  // namespace velmari::media::testing
