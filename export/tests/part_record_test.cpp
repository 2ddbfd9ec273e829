// The export's ".part" files beside those of other programs, on a temporary home with a real
// profile: the export deletes only what it recorded as its own and left when it was cut short,
// and keeps every other file at an export's temporary name byte for byte (one another program
// holds open, locked and still writes, one it wrote and closed, the user's), in the Downloads
// folder and in a folder the Downloads folder links to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "contract/json.h"
#include "contract/timestamp.h"
#include "export/tests/support.h"
#include "export/writer.h"
#include "store/profile.h"
#include "tests/support/temp_dir.h"

namespace velmari::data_export {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::folder_names;
using testing::read_file;
using testing::run;
using testing::write_file;
using velmari::testing::TempDir;

constexpr const char* kAccount = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string kSource = std::getenv("VELMARI_SOURCE_DIR");

Json server_part() {
  Json server = *contract::parse_json(read_file(kSource + "/export/tests/fixtures/server.json"));
  server["serverMedia"] = Json::array();
  return server;
}

ExportPlace place_at(const fs::path& downloads) {
  auto instant = contract::parse_timestamp("2026-03-01T23:30:00Z");
  return {downloads,
          std::chrono::system_clock::time_point(std::chrono::seconds(instant->unix_seconds()))};
}

Result<std::set<std::string>, store::StoreError> no_media(store::Connection&) {
  return std::set<std::string>{};
}

// The line `i` that a writing program puts into its file.
std::string line(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "another program's line %08d\n", i);
  return text;
}

// Another program that holds `path` open and writes a line into it every millisecond until it is
// told to stop; `lock` is how it holds the file: flock, fcntl or not at all.
enum class Lock { Flock, Fcntl, None };
class WritingProgram {
 public:
  WritingProgram(const fs::path& path, Lock lock) {
    int stop[2], said[2];
    if (::pipe(stop) != 0 || ::pipe(said) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only its own ends of its own pipes: an end of another program's pipe kept open here
      // would keep that program from seeing its stop.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != stop[0] && fd != said[1]) ::close(fd);
      }
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) _exit(2);
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      if (lock == Lock::Flock && ::flock(fd, LOCK_EX) != 0) _exit(3);
      if (lock == Lock::Fcntl && ::fcntl(fd, F_SETLK, &range) != 0) _exit(3);
      int lines = 0;
      for (;; ++lines) {
        const std::string text = line(lines);
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
        if (lines == 0 && ::write(said[1], "r", 1) != 1) _exit(5);
        pollfd wait{stop[0], POLLIN, 0};
        if (::poll(&wait, 1, 1) != 0) break;
      }
      ++lines;
      if (::write(said[1], &lines, sizeof lines) != sizeof lines) _exit(5);
      _exit(0);
    }
    ::close(stop[0]);
    ::close(said[1]);
    stop_ = stop[1];
    said_ = said[0];
    char ready = 0;
    if (::read(said_, &ready, 1) != 1) ADD_FAILURE() << "the writing program did not start";
  }
  // Stops it; the number of lines it wrote.
  int stop() {
    ::close(stop_);
    int lines = -1;
    if (::read(said_, &lines, sizeof lines) != sizeof lines) ADD_FAILURE() << "no count";
    ::close(said_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return lines;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  int said_ = -1;
};

// A program that writes `bytes` to `path`, closes it and ends.
void written_and_closed(const fs::path& path, const std::string& bytes) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      _exit(2);
    }
    _exit(::close(fd) == 0 ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class ExportParts : public ::testing::Test {
 protected:
  fs::path data_dir() const { return home_ / "data"; }
  fs::path account_dir() const { return data_dir() / "accounts" / kAccount; }
  fs::path downloads() const { return home_ / "Downloads"; }

  // An export in a process of its own that ends abruptly (SIGKILL) the moment its ".part" file
  // is made, named and locked: what the program leaves when it is cut short while it writes.
  void cut_off_export(int (*open_unnamed)(int)) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      store::ProfileSlot slot(no_media);
      if (!store::profile_open(slot, data_dir(), kAccount)) _exit(3);
      ExportPlace place = place_at(downloads());
      place.lock_call = [](int fd) -> int {
        const int locked = lock_whole_file(fd);
        if (::write(fd, "PK\3\4 cut short", 14) != 14) _exit(4);
        ::kill(::getpid(), SIGKILL);
        return locked;
      };
      place.open_unnamed = open_unnamed;
      (void)data_export_write(slot, kAccount, server_part(), place);
      _exit(5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  Result<fs::path, CommandError> export_now(const fs::path& folder) {
    store::ProfileSlot slot(no_media);
    if (auto opened = store::profile_open(slot, data_dir(), kAccount); !opened) {
      return Err(opened.error());
    }
    return data_export_write(slot, kAccount, server_part(), place_at(folder));
  }

  TempDir home_;
};

TEST_F(ExportParts, OtherProgramsPartFilesAreKeptByteForByte) {
  const std::string users = "the user's own notes\n";
  const std::string closed = "written and closed by another program\n";
  struct Case {
    const char* where;
    bool linked;  // the Downloads folder is a link to a folder elsewhere
  } cases[] = {{"in the Downloads folder", false},
               {"in a folder the Downloads folder links to", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    fs::remove_all(home_.path());
    fs::create_directories(home_.path());
    const fs::path folder = c.linked ? home_ / "elsewhere" : downloads();
    fs::create_directories(folder);
    if (c.linked) fs::create_directory_symlink(folder, downloads());

    write_file(folder / "velmari-export-2026-03-01.zip.part", users);
    written_and_closed(folder / "velmari-export-2026-02-27.zip.part", closed);
    written_and_closed(folder / "velmari-export-2025-12-31-17.zip.part", closed);
    struct Writer {
      const char* name;
      Lock lock;
    } writers[] = {
        {"velmari-export-2026-03-01-2.zip.part", Lock::Flock},
        {"velmari-export-2026-03-01-3.zip.part", Lock::Fcntl},
        {"velmari-export-2026-03-01-4.zip.part", Lock::None},
        {"velmari-export-2026-02-28-2.zip.part", Lock::Flock},
    };
    std::vector<std::unique_ptr<WritingProgram>> programs;
    for (const Writer& w : writers) {
      programs.push_back(std::make_unique<WritingProgram>(folder / w.name, w.lock));
    }

    // Two exports while the programs write: each takes the next free name whose ".part" twin is
    // free too.
    auto first = export_now(downloads());
    auto second = export_now(downloads());
    std::vector<int> lines;
    for (auto& program : programs) lines.push_back(program->stop());
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*first, downloads() / "velmari-export-2026-03-01-5.zip");
    EXPECT_EQ(*second, downloads() / "velmari-export-2026-03-01-6.zip");
    EXPECT_NE(run("unzip -t " + first->string()).find("No errors detected"), std::string::npos);

    EXPECT_EQ(read_file(folder / "velmari-export-2026-03-01.zip.part"), users);
    EXPECT_EQ(read_file(folder / "velmari-export-2026-02-27.zip.part"), closed);
    EXPECT_EQ(read_file(folder / "velmari-export-2025-12-31-17.zip.part"), closed);
    for (std::size_t i = 0; i < std::size(writers); ++i) {
      SCOPED_TRACE(writers[i].name);
      std::string expected;
      for (int n = 0; n < lines[i]; ++n) expected += line(n);
      EXPECT_EQ(read_file(folder / writers[i].name), expected);
    }
    EXPECT_EQ(folder_names(folder),
              (std::vector<std::string>{
                  "velmari-export-2025-12-31-17.zip.part", "velmari-export-2026-02-27.zip.part",
                  "velmari-export-2026-02-28-2.zip.part", "velmari-export-2026-03-01-2.zip.part",
                  "velmari-export-2026-03-01-3.zip.part", "velmari-export-2026-03-01-4.zip.part",
                  "velmari-export-2026-03-01-5.zip", "velmari-export-2026-03-01-6.zip",
                  "velmari-export-2026-03-01.zip.part"}));
  }
}

int no_unnamed_files(int) {
  errno = EOPNOTSUPP;
  return -1;
}

// The ".part" file an export cut short left goes with the next export, from the Downloads folder
// as from a folder it links to, and on a file system without unnamed files. What took its place
// since stays, and so do the leftover of a record cut short and a file its record was changed to
// name; while another program holds it locked it stays too, and goes with the first export after
// the program let it go.
TEST_F(ExportParts, TheOwnLeftoverOfACutOffExportIsRemovedAndNothingElse) {
  const fs::path leftover = downloads() / "velmari-export-2026-03-01.zip.part";
  const fs::path users = downloads() / "velmari-export-2026-02-27.zip.part";
  int held = -1;  // another program's hold on the leftover
  struct Case {
    const char* what;
    bool linked;
    int (*open_unnamed)(int);
    std::function<void()> after_the_cut;  // what the user or another program did since
    bool removed;                         // the leftover's name is free after the next export
  } cases[] = {
      {"left as it was", false, open_unnamed_file, [] {}, true},
      {"in a folder the Downloads folder links to", true, open_unnamed_file, [] {}, true},
      {"made where the file system has no unnamed files", false, no_unnamed_files, [] {}, true},
      {"the user's own file put at its name",
       false, open_unnamed_file,
       [&] {
         fs::remove(leftover);
         write_file(leftover, "the user's own file");
       },
       false},
      {"moved away and another program's file at its name",
       false, open_unnamed_file,
       [&] {
         fs::rename(leftover, downloads() / "moved.zip");
         written_and_closed(leftover, "another program's file");
       },
       false},
      {"held locked by another program", false, open_unnamed_file,
       [&] {
         held = ::open(leftover.c_str(), O_WRONLY | O_CLOEXEC);
         ASSERT_GE(held, 0);
         struct flock range {};
         range.l_type = F_WRLCK;
         range.l_whence = SEEK_SET;
         ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &range), 0);
       },
       false},
      {"a second name made for it", false, open_unnamed_file,
       [&] { fs::create_hard_link(leftover, downloads() / "second name"); }, false},
      {"its record cut short", false, open_unnamed_file,
       [&] {
         for (const auto& entry : fs::directory_iterator(account_dir() / "export-parts")) {
           const std::string text = read_file(entry.path());
           write_file(entry.path(), text.substr(0, text.size() - 1));
         }
       },
       false},
      {"its record changed to name the user's file", false, open_unnamed_file,
       [&] {
         for (const auto& entry : fs::directory_iterator(account_dir() / "export-parts")) {
           std::string text = read_file(entry.path());
           const auto at = text.find("velmari-export-2026-03-01.zip.part");
           ASSERT_NE(at, std::string::npos) << text;
           text.replace(at, 34, "velmari-export-2026-02-27.zip.part");
           write_file(entry.path(), text);
         }
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_.path());
    fs::create_directories(home_.path());
    if (c.linked) {
      fs::create_directories(home_ / "elsewhere");
      fs::create_directory_symlink(home_ / "elsewhere", downloads());
    } else {
      fs::create_directories(downloads());
    }
    write_file(users, "the user's notes");
    cut_off_export(c.open_unnamed);
    ASSERT_EQ(read_file(leftover), "PK\3\4 cut short");
    c.after_the_cut();
    const std::string before = fs::exists(leftover) ? read_file(leftover) : "";

    auto archive = export_now(downloads());
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(read_file(users), "the user's notes");
    if (c.removed) {
      EXPECT_FALSE(fs::exists(leftover));
      EXPECT_EQ(*archive, downloads() / "velmari-export-2026-03-01.zip");
    } else {
      EXPECT_EQ(read_file(leftover), before);
      EXPECT_EQ(*archive, downloads() / "velmari-export-2026-03-01-2.zip");
    }
    if (held >= 0) {
      ::close(held);
      held = -1;
      auto next = export_now(downloads());
      ASSERT_TRUE(next) << next.error().message;
      EXPECT_EQ(*next, downloads() / "velmari-export-2026-03-01.zip");
      EXPECT_FALSE(fs::exists(leftover));
    }
    // Every record is done with: none outlives the exports that ended normally.
    EXPECT_EQ(folder_names(account_dir() / "export-parts"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace velmari::data_export
