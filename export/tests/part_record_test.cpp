// The export's ".part" files beside those of other programs, on a temporary home with a real
// profile: the export deletes only what it recorded as its own and left when it was cut short,
// and keeps every other file at an export's temporary name byte for byte (one another program
// holds open, locked and still writes, one it wrote and closed, the user's, one made at the name
// the moment the export's own was gone), in the Downloads folder and in a folder the Downloads
// folder links to, on the temporary folder's file system and on file systems mounted for the
// test: an ext4 that keeps no birth times, a ramfs that keeps no user attributes, a FAT over FUSE
// that has neither exchange-free renames nor hard links. The clean-up's look at what stands at
// such a name is one that no other program notices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/json.h"
#include "contract/timestamp.h"
#include "core/unique_fd.h"
#include "export/part_record.h"
#include "export/tests/support.h"
#include "export/writer.h"
#include "store/profile.h"
#include "tests/support/mounts.h"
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
// Another program, forked from this one: it keeps only its own ends of its two pipes (an end of
// another program's pipe kept open there would keep that program from seeing its stop), reads
// its stop from `stop`, says what it has to say into `said`, and ends with what `body` gives.
struct Forked {
  pid_t pid;
  int stop;  // this side's end: closing it stops the program
  int said;  // this side's end: what the program says
};
template <typename Body>
Forked fork_program(Body body) {
  int stop[2], said[2];
  if (::pipe(stop) != 0 || ::pipe(said) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != stop[0] && fd != said[1]) ::close(fd);
    }
    _exit(body(stop[0], said[1]));
  }
  ::close(stop[0]);
  ::close(said[1]);
  return {pid, stop[1], said[0]};
}

enum class Lock { Flock, Fcntl, None };
class WritingProgram {
 public:
  WritingProgram(const fs::path& path, Lock lock) {
    const Forked program = fork_program([&](int stop, int said) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) return 2;
      struct flock range {};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      if (lock == Lock::Flock && ::flock(fd, LOCK_EX) != 0) return 3;
      if (lock == Lock::Fcntl && ::fcntl(fd, F_SETLK, &range) != 0) return 3;
      int lines = 0;
      for (;; ++lines) {
        const std::string text = line(lines);
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 4;
        if (lines == 0 && ::write(said, "r", 1) != 1) return 5;
        pollfd wait{stop, POLLIN, 0};
        if (::poll(&wait, 1, 1) != 0) break;
      }
      ++lines;
      if (::write(said, &lines, sizeof lines) != sizeof lines) return 5;
      return 0;
    });
    pid_ = program.pid;
    stop_ = program.stop;
    said_ = program.said;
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

// Another program that holds `path` open with the flock `how` (LOCK_EX or LOCK_SH) until it is
// let go.
class HoldingProgram {
 public:
  HoldingProgram(const fs::path& path, int how) {
    const Forked program = fork_program([&](int stop, int said) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, how | LOCK_NB) != 0) return 2;
      char byte = 0;
      if (::write(said, "r", 1) != 1) return 3;
      (void)::read(stop, &byte, 1);  // until let go
      return 0;
    });
    pid_ = program.pid;
    stop_ = program.stop;
    char ready = 0;
    if (::read(program.said, &ready, 1) != 1) ADD_FAILURE() << "the holding program did not start";
    ::close(program.said);
  }
  ~HoldingProgram() {
    ::close(stop_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
};

int no_user_attributes(int, const char*, const void*, std::size_t, int) {
  errno = EOPNOTSUPP;
  return -1;
}

// Where a test's Downloads folder is: on the temporary folder's file system (ext4 here, with
// birth times and user attributes), on an ext4 made with inodes of 128 bytes (no birth times), on
// a ramfs (no user attributes), on the first with the token's attribute refused by a seam, or on
// a FAT served by fusefat (no exchange-free renames, hard links, unnamed files, user attributes).
enum class Place { Temporary, Ext4WithoutBirthTimes, Ramfs, NoAttributesBySeam, FatOverFuse };

// A file system mounted for a test at `path`, unmounted when it ends; `failure` says why it could
// not be mounted.
class MountedFolder {
 public:
  MountedFolder(Place place, const fs::path& path) : path_(path) {
    fs::create_directories(path);
    if (place == Place::Temporary || place == Place::NoAttributesBySeam) return;
    if (auto why = velmari::testing::private_mount_namespace()) {
      failure = *why;
      return;
    }
    if (place == Place::Ramfs) {
      if (::mount("ramfs", path.c_str(), "ramfs", 0, "mode=0755") != 0) {
        failure = std::string("mount ramfs: ") + std::strerror(errno);
      }
    } else if (place == Place::FatOverFuse) {
      const std::string image = path.string() + ".img";
      const std::string made = run("truncate -s 64M " + image + " && mkfs.fat " + image +
                                   " >/dev/null && fusefat -o rw+ " + image + " " + path.string());
      if (made.find("[exit") != std::string::npos) failure = "fusefat: " + made;
    } else {
      const std::string image = path.string() + ".img";
      const std::string made = run("truncate -s 32M " + image + " && mkfs.ext4 -q -F -I 128 " +
                                   image + " && mount -o loop " + image + " " + path.string());
      if (made.find("[exit") != std::string::npos) failure = "mount ext4: " + made;
    }
    mounted_ = !failure;
  }
  ~MountedFolder() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  MountedFolder(const MountedFolder&) = delete;
  MountedFolder& operator=(const MountedFolder&) = delete;

  std::optional<std::string> failure;

 private:
  fs::path path_;
  bool mounted_ = false;
};

class ExportParts : public ::testing::Test {
 protected:
  fs::path data_dir() const { return home_ / "data"; }
  fs::path account_dir() const { return data_dir() / "accounts" / kAccount; }
  fs::path downloads() const { return home_ / "Downloads"; }

  // An export in a process of its own that ends abruptly (SIGKILL) the moment its ".part" file
  // is made, named and locked: what the program leaves when it is cut short while it writes.
  void cut_off_export(int (*open_unnamed)(int), MarkCall mark = mark_file) {
    cut_off_export_to(downloads(), open_unnamed, mark);
  }
  void cut_off_export_to(const fs::path& folder, int (*open_unnamed)(int), MarkCall mark) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      store::ProfileSlot slot(no_media);
      if (!store::profile_open(slot, data_dir(), kAccount)) _exit(3);
      ExportPlace place = place_at(folder);
      place.mark_call = mark;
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

  Result<fs::path, CommandError> export_now(
      const fs::path& folder, Json server = server_part(),
      const std::function<void(ExportPlace&)>& change = [](ExportPlace&) {}) {
    store::ProfileSlot slot(no_media);
    if (auto opened = store::profile_open(slot, data_dir(), kAccount); !opened) {
      return Err(opened.error());
    }
    ExportPlace place = place_at(folder);
    change(place);
    return data_export_write(slot, kAccount, std::move(server), place);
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
// as from a folder it links to, on a file system without unnamed files, and by a record of the
// kind before the generation number. What took its place since stays, and so do the leftover of
// a record cut short and a file its record was changed to name, one without its token and one
// whose record has none or another generation number; while another program holds it locked
// (fcntl, shared or exclusive, or flock) or its removal is refused, it stays too, with its
// record, and goes with the first export after that ends.
TEST_F(ExportParts, TheOwnLeftoverOfACutOffExportIsRemovedAndNothingElse) {
  const fs::path leftover = downloads() / "velmari-export-2026-03-01.zip.part";
  const fs::path users = downloads() / "velmari-export-2026-02-27.zip.part";
  int held = -1;  // another program's hold on the leftover
  std::unique_ptr<HoldingProgram> holder;
  auto each_record = [&](const std::function<void(std::string&)>& change) {
    for (const auto& entry : fs::directory_iterator(account_dir() / "export-parts")) {
      std::string text = read_file(entry.path());
      change(text);
      write_file(entry.path(), text);
    }
  };
  struct Case {
    const char* what;
    bool linked;
    int (*open_unnamed)(int);
    std::function<void()> after_the_cut;  // what the user or another program did since
    bool removed;                         // the leftover's name is free after the next export
    MarkCall mark = mark_file;            // how the export puts its token on the file
    std::function<void()> let_go = nullptr;  // what ends a hold on it, after the next export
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
      {"held with a shared fcntl lock by another program", false, open_unnamed_file,
       [&] {
         held = ::open(leftover.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_GE(held, 0);
         struct flock range {};
         range.l_type = F_RDLCK;
         range.l_whence = SEEK_SET;
         ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &range), 0);
       },
       false},
      {"its removal refused for a while (immutable)", false, open_unnamed_file,
       [&] { ASSERT_EQ(run("chattr +i " + leftover.string()), ""); }, false, mark_file,
       [&] { ASSERT_EQ(run("chattr -i " + leftover.string()), ""); }},
      {"held with an exclusive flock by another program", false, open_unnamed_file,
       [&] { holder = std::make_unique<HoldingProgram>(leftover, LOCK_EX); }, false},
      {"held with a shared flock by another program", false, open_unnamed_file,
       [&] { holder = std::make_unique<HoldingProgram>(leftover, LOCK_SH); }, false},
      {"made where the file system takes no token", false, open_unnamed_file, [] {}, false,
       no_user_attributes},
      {"its token taken off", false, open_unnamed_file,
       [&] { ASSERT_EQ(::removexattr(leftover.c_str(), kPartMark), 0) << std::strerror(errno); },
       false},
      {"its record of the earlier kind, without a token", false, open_unnamed_file,
       [&] {
         each_record([](std::string& text) {
           const auto proof = text.find("proof ");
           ASSERT_NE(proof, std::string::npos) << text;
           text = "velmari export part 1" + text.substr(text.find('\n'), proof - text.find('\n'));
         });
       },
       false},
      {"its record of the kind before the generation number", false, open_unnamed_file,
       [&] {
         each_record([](std::string& text) {
           const auto head = text.find("velmari export part 3\n");
           const auto generation = text.find("\ngeneration ");
           ASSERT_EQ(head, 0u) << text;
           ASSERT_NE(generation, std::string::npos) << text;
           text.erase(generation, text.find('\n', generation + 1) - generation);
           text[20] = '2';
         });
       },
       true},
      {"its record's generation number changed", false, open_unnamed_file,
       [&] {
         each_record([](std::string& text) {
           const auto at = text.find("\ngeneration ");
           ASSERT_NE(at, std::string::npos) << text;
           const auto start = at + 12;
           const auto end = text.find('\n', start);
           const std::string number = text.substr(start, end - start);
           ASSERT_NE(number, "-") << "the temporary folder's file system numbers generations";
           text.replace(start, end - start, std::to_string((std::stoull(number) + 1) % 4294967296u));
         });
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
    cut_off_export(c.open_unnamed, c.mark);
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
    if (held >= 0 || holder || c.let_go) {
      if (c.let_go) c.let_go();
      if (held >= 0) ::close(held);
      held = -1;
      holder.reset();
      auto next = export_now(downloads());
      ASSERT_TRUE(next) << next.error().message;
      EXPECT_EQ(*next, downloads() / "velmari-export-2026-03-01.zip");
      EXPECT_FALSE(fs::exists(leftover));
    }
    // Every record is done with: none outlives the exports that ended normally.
    EXPECT_EQ(folder_names(account_dir() / "export-parts"), std::vector<std::string>{});
  }
}

// Another program with a read lease on `path` (F_SETLEASE, F_RDLCK) until it is let go; it tells
// how many lease breaks it was sent and what lease it holds at the end.
class LeaseHolder {
 public:
  explicit LeaseHolder(const fs::path& path) {
    const Forked program = fork_program([&](int stop, int said) {
      static volatile sig_atomic_t breaks = 0;
      struct sigaction on_break {};
      on_break.sa_handler = [](int) { breaks = breaks + 1; };
      if (::sigaction(SIGIO, &on_break, nullptr) != 0) return 2;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return 3;
      if (::write(said, "r", 1) != 1) return 4;
      for (;;) {
        pollfd wait{stop, POLLIN, 0};
        if (::poll(&wait, 1, -1) == 1) break;
      }
      const int told[2] = {breaks, ::fcntl(fd, F_GETLEASE)};
      return ::write(said, told, sizeof told) == sizeof told ? 0 : 5;
    });
    program_ = program;
    char ready = 0;
    if (::read(program_.said, &ready, 1) != 1) ADD_FAILURE() << "the lease holder did not start";
  }
  // Lets it go; the lease breaks it was sent and the lease it held.
  std::pair<int, int> stop() {
    ::close(program_.stop);
    int told[2] = {-1, -1};
    if (::read(program_.said, told, sizeof told) != sizeof told) ADD_FAILURE() << "no answer";
    ::close(program_.said);
    int status = 0;
    ::waitpid(program_.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return {told[0], told[1]};
  }

 private:
  Forked program_{};
};

// Another program that opens the FIFO `path` for reading (or for writing) and waits there for a
// partner; then it reads what comes until the end and tells it (or writes `kWritten` into it).
constexpr std::string_view kWritten = "the writing program's bytes";
class FifoPartner {
 public:
  FifoPartner(const fs::path& path, bool reads) {
    const Forked program = fork_program([&](int, int said) {
      ::signal(SIGPIPE, SIG_IGN);
      const int fd = ::open(path.c_str(), (reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (fd < 0) return 2;
      if (!reads) {
        return ::write(fd, kWritten.data(), kWritten.size()) ==
                       static_cast<ssize_t>(kWritten.size())
                   ? 0
                   : 3;
      }
      std::string text;
      char buffer[256];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
      return ::write(said, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4;
    });
    program_ = program;
    ::close(program_.stop);
    // Until it waits in its open: the system call it is in, as /proc tells.
    const std::string in_open = std::to_string(SYS_openat) + " ";
    for (int i = 0; i < 10000 && read_file("/proc/" + std::to_string(program_.pid) + "/syscall")
                                         .rfind(in_open, 0) != 0;
         ++i) {
      ::usleep(1000);
    }
    EXPECT_EQ(read_file("/proc/" + std::to_string(program_.pid) + "/syscall").rfind(in_open, 0),
              0u)
        << "the FIFO's partner is not waiting in its open";
  }
  // What it read (a reader), after it ended; its exit status in `status`.
  std::string end(int& status) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(program_.said, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(program_.said);
    ::waitpid(program_.pid, &status, 0);
    return text;
  }

 private:
  Forked program_{};
};

// The clean-up's look at what stands at a recorded leftover's name is one that no other program
// notices: a read lease on the leftover is not broken (and the leftover goes, the export's own),
// and a program waiting in its open of a FIFO put at the name, to read or to write, waits on
// until its real partner comes; the FIFO, which proves nothing, stays and its record goes.
TEST_F(ExportParts, TheCleanUpsLookIsNoticedByNoOtherProgram) {
  const fs::path leftover = downloads() / "velmari-export-2026-03-01.zip.part";
  const fs::path records = account_dir() / "export-parts";
  {
    SCOPED_TRACE("a read lease on the leftover");
    fs::create_directories(downloads());
    cut_off_export(open_unnamed_file);
    LeaseHolder holder(leftover);
    auto archive = export_now(downloads());
    const auto [breaks, lease] = holder.stop();
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(breaks, 0);
    EXPECT_EQ(lease, F_RDLCK);
    EXPECT_EQ(*archive, downloads() / "velmari-export-2026-03-01.zip");
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(folder_names(records), std::vector<std::string>{});
  }
  for (const bool reads : {true, false}) {
    SCOPED_TRACE(reads ? "a FIFO's reader waiting in its open" : "a FIFO's writer waiting in its open");
    fs::remove_all(home_.path());
    fs::create_directories(downloads());
    cut_off_export(open_unnamed_file);
    fs::remove(leftover);
    ASSERT_EQ(::mkfifo(leftover.c_str(), 0600), 0);
    FifoPartner partner(leftover, reads);
    auto archive = export_now(downloads());
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(*archive, downloads() / "velmari-export-2026-03-01-2.zip");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(leftover)));
    EXPECT_EQ(folder_names(records), std::vector<std::string>{});

    // Its real partner: the other end, opened without waiting, finds it still there.
    UniqueFd other(::open(leftover.c_str(), (reads ? O_WRONLY : O_RDONLY) | O_NONBLOCK));
    EXPECT_GE(other.get(), 0) << "the partner was gone: " << std::strerror(errno);
    std::string got;
    if (other.get() >= 0 && reads) {
      EXPECT_EQ(::write(other.get(), "from its partner", 16), 16);
    } else if (other.get() >= 0) {
      char buffer[256];
      for (ssize_t n = 0; got.size() < kWritten.size();) {
        pollfd wait{other.get(), POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1 || (n = ::read(other.get(), buffer, sizeof buffer)) <= 0) {
          break;
        }
        got.append(buffer, n);
      }
    }
    other.reset();
    int status = -1;
    const std::string heard = partner.end(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(reads ? heard : got, reads ? "from its partner" : std::string(kWritten));
  }
}

// Downloads on a FAT served by fusefat, which has no exchange-free rename, no hard links, no
// unnamed files and no user attributes: the archive gets its name, and an export that fails once
// its ".part" file is made, in the writing or in the rename, leaves neither the file nor a record.
int plain_rename_fails(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                       unsigned flags) {
  if (flags != 0) return ::renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
  errno = EIO;
  return -1;
}

TEST_F(ExportParts, OnFatOverFuseTheArchiveGetsItsNameAndNoPartFileStays) {
  const fs::path there = home_ / "fat";
  MountedFolder mounted(Place::FatOverFuse, there);
  if (mounted.failure) GTEST_SKIP() << "no FAT over FUSE can be mounted here: " << *mounted.failure;
  const fs::path records = account_dir() / "export-parts";
  auto archive = export_now(there);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(*archive, there / "velmari-export-2026-03-01.zip");
  EXPECT_NE(run("unzip -t " + archive->string()).find("No errors detected"), std::string::npos);
  EXPECT_EQ(folder_names(there), std::vector<std::string>{"velmari-export-2026-03-01.zip"});
  EXPECT_EQ(folder_names(records), std::vector<std::string>{});

  Json missing = server_part();
  missing["serverMedia"] =
      (*contract::parse_json(read_file(kSource + "/export/tests/fixtures/server.json")))["serverMedia"];
  struct Failure {
    const char* what;
    Json server;
    Renameat2Call rename;
    const char* error;
  } failures[] = {
      {"a staged file missing", missing, system_renameat2, "No such file or directory (os error 2)"},
      {"the rename failing", server_part(), plain_rename_fails, "Input/output error (os error 5)"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    auto failed = export_now(there, f.server, [&](ExportPlace& at) { at.renameat2_call = f.rename; });
    ASSERT_FALSE(failed) << *failed;
    EXPECT_EQ(failed.error(), (CommandError{"store", f.error}));
    EXPECT_EQ(folder_names(there), std::vector<std::string>{"velmari-export-2026-03-01.zip"});
    EXPECT_EQ(folder_names(records), std::vector<std::string>{});
  }
  auto next = export_now(there);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(*next, there / "velmari-export-2026-03-01-2.zip");
  EXPECT_NE(run("unzip -t " + next->string()).find("No errors detected"), std::string::npos);
}

// An "export-parts" in the account folder that is no folder is named in the export's refusal with
// where to find it, as an entry in the way of the database's journal is; nothing in the Downloads
// folder is deleted or made for it, a leftover of the export's own included, and once it is moved
// away the next export removes that leftover as ever.
TEST_F(ExportParts, AnEntryInTheWayOfTheRecordsIsNamedAndNothingIsDeleted) {
  const fs::path leftover = downloads() / "velmari-export-2026-03-01.zip.part";
  const fs::path records = account_dir() / "export-parts";
  const fs::path moved = account_dir() / "export-parts moved away";
  struct Case {
    const char* what;
    std::function<void()> put;
    const char* text;
  } cases[] = {
      {"a file", [&] { write_file(records, "the user's notes"); }, "ist eine Datei, kein Ordner"},
      {"a link to the records", [&] { fs::create_directory_symlink(moved, records); },
       "ist eine Verknüpfung, kein Ordner"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(records.c_str(), 0600), 0); }, "ist kein Ordner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_.path());
    fs::create_directories(downloads());
    write_file(downloads() / "velmari-export-2026-02-27.zip.part", "the user's notes");
    cut_off_export(open_unnamed_file);
    fs::rename(records, moved);
    c.put();
    const std::vector<std::string> names = folder_names(downloads());
    const bool file = fs::is_regular_file(fs::symlink_status(records));

    auto archive = export_now(downloads());
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().code, "store");
    EXPECT_EQ(archive.error().message,
              "Datenexport: export-parts " + std::string(c.text) + ". Bitte export-parts aus " +
                  account_dir().string() +
                  " an einen anderen Ort verschieben; der Ordner Downloads bleibt unverändert");
    EXPECT_EQ(folder_names(downloads()), names);
    EXPECT_EQ(read_file(leftover), "PK\3\4 cut short");
    EXPECT_EQ(read_file(downloads() / "velmari-export-2026-02-27.zip.part"), "the user's notes");
    if (file) {
      EXPECT_EQ(read_file(records), "the user's notes");
    }
    EXPECT_EQ(folder_names(moved).size(), 1u);

    fs::remove(records);
    fs::rename(moved, records);
    auto next = export_now(downloads());
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, downloads() / "velmari-export-2026-03-01.zip");
    EXPECT_FALSE(fs::exists(leftover));
  }
}

// What an export cut short leaves at `name` in the folder open as `folder`: the file it made
// unnamed, recorded and then named, with a few bytes in it, and its record in `records`, which no
// one holds any more (a program that ends lets go of its locks with its descriptors).
void left_by_a_cut_short_export(int records, int folder, const std::string& name, MarkCall mark) {
  auto record = PartRecord::begin(records);
  ASSERT_TRUE(record);
  const UniqueFd file(open_unnamed_file(folder));
  ASSERT_GE(file.get(), 0) << std::strerror(errno);
  ASSERT_TRUE(record->note(folder, name, file.get(), mark));
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  ASSERT_EQ(::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW), 0)
      << std::strerror(errno);
  ASSERT_EQ(::write(file.get(), "PK\3\4 cut short", 14), 14);
}

// Makes `bytes` a new file `name` in the folder open as `folder`, at once.
void made_at_once(int folder, const std::string& name, const std::string& bytes) {
  const UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  ASSERT_GE(fd.get(), 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class Newcomers : public ExportParts, public ::testing::WithParamInterface<Place> {};

// A file made at a leftover's name the moment the leftover is gone, whether the user removed it
// or the clean-up did and its record came back (the record's removal had not reached the disk
// when the power went), is the user's: the next clean-up keeps it, every one of some hundred
// times, although it is often given the freed inode in the same tick of the clock and, on the
// ext4 without birth times, can be told from the leftover by nothing else. Where the file system
// takes no token, the leftover itself stays, from the writer's road as from the record's.
TEST_P(Newcomers, AFileMadeAtALeftoversNameTheMomentItIsGoneIsKept) {
  const Place place = GetParam();
  const fs::path there = home_ / "mounted";
  MountedFolder mounted(place, there);
  if (mounted.failure)
    GTEST_SKIP() << "this file system cannot be mounted here: " << *mounted.failure;
  const bool proof = place == Place::Temporary || place == Place::Ext4WithoutBirthTimes;
  const MarkCall mark = place == Place::NoAttributesBySeam ? no_user_attributes : mark_file;
  const std::string name = "velmari-export-2026-03-01.zip.part";
  const fs::path leftover = there / name;

  // The writer's road: an export killed while it writes, the next export's clean-up.
  cut_off_export_to(there, open_unnamed_file, mark);
  ASSERT_EQ(read_file(leftover), "PK\3\4 cut short");
  auto archive = export_now(there);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(fs::exists(leftover), !proof);
  EXPECT_EQ(*archive,
            there / (proof ? "velmari-export-2026-03-01.zip" : "velmari-export-2026-03-01-2.zip"));
  fs::remove(leftover);

  const UniqueFd records(::open((account_dir() / "export-parts").c_str(), O_RDONLY | O_DIRECTORY));
  const UniqueFd folder(::open(there.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(records.get(), 0);
  ASSERT_GE(folder.get(), 0);
  enum class GoneBy { TheUser, TheCleanUp };
  for (int i = 0; i < 300; ++i) {
    for (const GoneBy gone : {GoneBy::TheUser, GoneBy::TheCleanUp}) {
      const std::string newcomer = "the user's own file " + std::to_string(i);
      left_by_a_cut_short_export(records.get(), folder.get(), name, mark);
      std::vector<std::pair<fs::path, std::string>> saved;
      if (gone == GoneBy::TheUser) {
        ASSERT_EQ(::unlinkat(folder.get(), name.c_str(), 0), 0);
        made_at_once(folder.get(), name, newcomer);
      } else {
        for (const auto& entry : fs::directory_iterator(account_dir() / "export-parts")) {
          saved.emplace_back(entry.path(), read_file(entry.path()));
        }
        ASSERT_EQ(saved.size(), 1u);
        ASSERT_EQ(remove_own_leftovers(records.get(), folder.get()), proof ? 1u : 0u) << i;
        if (!proof) {
          ASSERT_EQ(read_file(leftover), "PK\3\4 cut short") << i;
          ASSERT_EQ(::unlinkat(folder.get(), name.c_str(), 0), 0);
        }
        made_at_once(folder.get(), name, newcomer);
        for (const auto& [path, text] : saved) write_file(path, text);
      }
      ASSERT_EQ(remove_own_leftovers(records.get(), folder.get()), 0u) << i;
      ASSERT_EQ(read_file(leftover), newcomer) << i;
      ASSERT_EQ(folder_names(account_dir() / "export-parts"), std::vector<std::string>{}) << i;
      ASSERT_EQ(::unlinkat(folder.get(), name.c_str(), 0), 0);
    }
  }
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Copies : public ExportParts, public ::testing::WithParamInterface<Place> {};

// A user's copy of a leftover made with all its attributes (`cp -a`, the token too), changed, and
// put back at the leftover's name once the leftover is gone, is the user's: the clean-up keeps it.
// On the ext4 without birth times the copy is given the leftover's freed inode and can be told
// from it by the inode's generation number alone.
TEST_P(Copies, AUsersCopyOfALeftoverPutAtItsNameIsKept) {
  const Place place = GetParam();
  const fs::path there = home_ / "mounted";
  MountedFolder mounted(place, there);
  if (mounted.failure)
    GTEST_SKIP() << "this file system cannot be mounted here: " << *mounted.failure;
  const std::string name = "velmari-export-2026-03-01.zip.part";
  const fs::path leftover = there / name;
  const fs::path copy = home_ / "copy.zip.part";
  fs::create_directories(account_dir() / "export-parts");
  const UniqueFd records(::open((account_dir() / "export-parts").c_str(), O_RDONLY | O_DIRECTORY));
  const UniqueFd folder(::open(there.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(records.get(), 0);
  ASSERT_GE(folder.get(), 0);
  int reused = 0;
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    left_by_a_cut_short_export(records.get(), folder.get(), name, mark_file);
    const ino_t inode = inode_of(leftover);
    ASSERT_EQ(run("cp -a " + leftover.string() + " " + copy.string()), "");
    char token[64];
    ASSERT_EQ(::getxattr(copy.c_str(), kPartMark, token, sizeof token), 32) << "no token copied";
    write_file(copy, read_file(copy) + "changed by the user " + std::to_string(i));
    const std::string changed = read_file(copy);
    ASSERT_EQ(::unlinkat(folder.get(), name.c_str(), 0), 0);
    ASSERT_EQ(run("cp -a " + copy.string() + " " + leftover.string()), "");
    ASSERT_EQ(::getxattr(leftover.c_str(), kPartMark, token, sizeof token), 32);
    if (inode_of(leftover) == inode) ++reused;

    ASSERT_EQ(remove_own_leftovers(records.get(), folder.get()), 0u) << i;
    ASSERT_EQ(read_file(leftover), changed) << i;
    ASSERT_EQ(folder_names(account_dir() / "export-parts"), std::vector<std::string>{}) << i;
    ASSERT_EQ(::unlinkat(folder.get(), name.c_str(), 0), 0);
    fs::remove(copy);
  }
  if (place == Place::Ext4WithoutBirthTimes) {
    EXPECT_GT(reused, 0) << "no copy was given the leftover's inode";
  }
}

std::string place_name(const ::testing::TestParamInfo<Place>& info) {
  switch (info.param) {
    case Place::Temporary:
      return "TheTemporaryFolder";
    case Place::Ext4WithoutBirthTimes:
      return "Ext4WithoutBirthTimes";
    case Place::Ramfs:
      return "RamfsWithoutUserAttributes";
    case Place::NoAttributesBySeam:
      return "NoUserAttributesBySeam";
    case Place::FatOverFuse:
      return "FatOverFuse";
  }
  return "";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Copies,
                         ::testing::Values(Place::Temporary, Place::Ext4WithoutBirthTimes),
                         place_name);

INSTANTIATE_TEST_SUITE_P(FileSystems, Newcomers,
                         ::testing::Values(Place::Temporary, Place::Ext4WithoutBirthTimes,
                                           Place::Ramfs, Place::NoAttributesBySeam),
                         place_name);

}  // namespace
}  // namespace velmari::data_export
