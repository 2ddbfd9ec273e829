// Crash safety of the export: a child process opens a profile with media, stages the service's
// medium and runs data_export_write, and is killed with SIGKILL at a random moment of the write,
// 200 times. After every kill no archive stands under a final name unless it is complete, and
// the next export (in a child that is left to finish) succeeds despite what the killed one left
// behind (its ".part" file, its staging folder), writes a complete archive and removes the
// ".part" file the killed one left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "contract/json.h"
#include "contract/timestamp.h"
#include "export/staging.h"
#include "export/tests/support.h"
#include "export/writer.h"
#include "store/profile.h"
#include "tests/support/temp_dir.h"

namespace velmari::data_export {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::run;

constexpr const char* kAccount = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr const char* kServerFile = "server/55555555-5555-4555-8555-555555555555.png";
constexpr int kMedia = 8;
constexpr std::size_t kMediumBytes = 128 * 1024;
// The document, the profile's media and the staged medium.
constexpr int kEntries = 1 + kMedia + 1;
const std::string kSource = std::getenv("VELMARI_SOURCE_DIR");

using testing::read_file;

// What the child tells the parent (one byte each).
constexpr char kWriteStarts = 'w';
constexpr char kWriteDone = 'd';

class ExportCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int lane = 0; lane < kLanes; ++lane) {
      store::ProfileSlot slot(media_in_use);
      ASSERT_TRUE(store::profile_open(slot, data_dir(lane), kAccount));
      const fs::path media = data_dir(lane) / "accounts" / kAccount / "media";
      fs::create_directories(media);
      std::mt19937 random(7);
      for (int i = 0; i < kMedia; ++i) {
        std::string bytes(kMediumBytes, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        std::ofstream(media / medium_name(i), std::ios::binary) << bytes;
      }
    }
    server_ = *contract::parse_json(read_file(kSource + "/export/tests/fixtures/server.json"));
  }

  // Every medium of the profile counts as in use, so that opening it keeps them.
  static Result<std::set<std::string>, store::StoreError> media_in_use(store::Connection&) {
    std::set<std::string> names;
    for (int i = 0; i < kMedia; ++i) names.insert(medium_name(i));
    return names;
  }
  static std::string medium_name(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "0b6f8a9e-3c1d-4e2f-9a7b-%012d.jpg", i);
    return name;
  }
  // Four children run at a time, each in a home of its own.
  static constexpr int kLanes = 4;
  fs::path home(int lane) const { return homes_.path() / ("home-" + std::to_string(lane)); }
  fs::path data_dir(int lane) const { return home(lane) / "data"; }
  fs::path downloads(int lane) const { return home(lane) / "Downloads"; }

  // The child: the profile opened, the service's medium staged in two chunks, the write.
  [[noreturn]] void child_main(int lane, int fd) {
    store::ProfileSlot slot(media_in_use);
    if (!store::profile_open(slot, data_dir(lane), kAccount)) _exit(3);
    const StagingDir staging = [&] { return export_staging_dir(slot); };
    const std::string medium(300 * 1024, 'p');
    if (!data_export_stage(staging, std::string_view(medium).substr(0, 100 * 1024), {"0", kServerFile}) ||
        !data_export_stage(staging, std::string_view(medium).substr(100 * 1024),
                           {std::to_string(100 * 1024), kServerFile})) {
      _exit(4);
    }
    const auto at = contract::parse_timestamp("2026-03-01T23:30:00Z");
    const ExportPlace place{downloads(lane), std::chrono::system_clock::time_point(
                                             std::chrono::seconds(at->unix_seconds()))};
    if (write(fd, &kWriteStarts, 1) != 1) _exit(5);
    auto written = data_export_write(slot, kAccount, server_, place);
    if (!written) {
      std::fprintf(stderr, "export failed: %s\n", written.error().message.c_str());
      _exit(6);
    }
    if (write(fd, &kWriteDone, 1) != 1) _exit(5);
    _exit(0);
  }

  struct Child {
    pid_t pid;
    int fd;
    std::chrono::steady_clock::time_point started;  // when the write began
  };
  Child start(int lane) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      child_main(lane, fds[1]);
    }
    close(fds[1]);
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    EXPECT_EQ(c, kWriteStarts);
    return {pid, fds[0], std::chrono::steady_clock::now()};
  }
  // Whether the child said it was done; its exit status in `status`.
  bool finish(Child& child, int& status) {
    EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
    char c = 0;
    const bool done = read(child.fd, &c, 1) == 1 && c == kWriteDone;
    close(child.fd);
    return done;
  }

  // The archives under final names, each of which must be complete.
  std::vector<fs::path> check_final_archives(int lane) {
    std::vector<fs::path> finals;
    if (!fs::exists(downloads(lane))) return finals;
    for (const auto& entry : fs::directory_iterator(downloads(lane))) {
      if (entry.path().extension() != ".zip") continue;
      finals.push_back(entry.path());
      const std::string listing = run("unzip -tq '" + entry.path().string() + "'");
      EXPECT_NE(listing.find("No errors detected"), std::string::npos)
          << entry.path().filename() << " stands under a final name but is not whole: " << listing;
      const std::string entries = run("zipinfo -1 '" + entry.path().string() + "' | wc -l");
      EXPECT_EQ(std::stoi(entries), kEntries) << entry.path().filename();
    }
    return finals;
  }

  velmari::testing::TempDir homes_;
  Json server_;
};

TEST_F(ExportCrash, KilledExportsLeaveNoPartialArchiveAndDoNotBlockTheNext) {
  // The write's duration unkilled, with four at a time: the longest of one such round.
  double write_ms = 0;
  {
    std::vector<Child> first;
    for (int lane = 0; lane < kLanes; ++lane) first.push_back(start(lane));
    for (int lane = 0; lane < kLanes; ++lane) {
      int status = 0;
      ASSERT_TRUE(finish(first[lane], status)) << "the export failed";
      write_ms = std::max(write_ms, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - first[lane].started).count());
      for (const fs::path& p : check_final_archives(lane)) fs::remove(p);
    }
  }
  std::fprintf(stderr, "data_export_write takes %.0f ms unkilled\n", write_ms);

  std::mt19937 random(20261216);
  std::uniform_real_distribution<double> share(0, 1.1);
  int finished_before_kill = 0, leftover_parts = 0, leftover_staging = 0;
  for (int round = 0; round < 200; round += kLanes) {
    SCOPED_TRACE("rounds from " + std::to_string(round));
    const auto parts_in = [&](int lane) {
      int n = 0;
      if (fs::exists(downloads(lane))) {
        for (const auto& entry : fs::directory_iterator(downloads(lane))) n += entry.path().extension() == ".part";
      }
      return n;
    };
    std::vector<Child> killed;
    std::vector<std::chrono::steady_clock::time_point> deadlines;
    for (int lane = 0; lane < kLanes; ++lane) {
      killed.push_back(start(lane));
      deadlines.push_back(killed.back().started + std::chrono::microseconds(
                                                      static_cast<long>(share(random) * write_ms * 1000)));
    }
    std::vector<int> order{0, 1, 2, 3};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return deadlines[a] < deadlines[b]; });
    for (int lane : order) {
      std::this_thread::sleep_until(deadlines[lane]);
      ASSERT_EQ(kill(killed[lane].pid, SIGKILL), 0);
    }
    std::vector<std::size_t> after_kill(kLanes);
    for (int lane = 0; lane < kLanes; ++lane) {
      int status = 0;
      finished_before_kill += finish(killed[lane], status) ? 1 : 0;
      ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                  (WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << "the killed export failed on its own";
      after_kill[lane] = check_final_archives(lane).size();
      leftover_parts += parts_in(lane);
      leftover_staging += fs::exists(data_dir(lane) / "accounts" / kAccount / "export-staging") ? 1 : 0;
    }
    // The next exports, left to finish, succeed and add one complete archive each.
    std::vector<Child> next;
    for (int lane = 0; lane < kLanes; ++lane) next.push_back(start(lane));
    for (int lane = 0; lane < kLanes; ++lane) {
      int status = 0;
      ASSERT_TRUE(finish(next[lane], status)) << "the export after a kill failed";
      EXPECT_EQ(check_final_archives(lane).size(), after_kill[lane] + 1);
      // The ".part" file a killed export left is gone with the next export.
      EXPECT_EQ(parts_in(lane), 0) << "a .part file outlived the next export";
      for (const fs::path& p : check_final_archives(lane)) fs::remove(p);
    }
    if (round % 40 == 36) std::fprintf(stderr, "export_write: %d rounds\n", round + kLanes);
  }
  std::printf("export_write: 200 kills in a write of %.0f ms: %d exports had finished, %d kills "
              "left a .part file, %d a staging folder; every next export succeeded and removed "
              "the .part files\n",
              write_ms, finished_before_kill, leftover_parts, leftover_staging);
  EXPECT_GT(leftover_parts, 0) << "no kill landed while the archive was written";
}

}  // namespace
}  // namespace velmari::data_export
