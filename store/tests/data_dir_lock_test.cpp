// The data folder's own lock, between instances in this process and in others: a folder held by
// one is refused to every other with a text naming it, and is free again once the holder ends,
// however it ends.
#include "store/data_dir_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace velmari::store {
namespace {

namespace fs = std::filesystem;
using velmari::testing::TempDir;

// Whether another process can take the lock of `dir` (it ends holding it, unless `killed`, when
// it is killed while holding it).
bool taken_by_another_process(const fs::path& dir, bool killed = false) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto lock = DataDirLock::acquire(dir);
    if (!lock) ::_exit(1);
    if (killed) ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return killed ? WIFSIGNALED(status) : (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DataDirLock, OneInstancePerFolder) {
  TempDir dir;
  TempDir other;
  {
    auto first = DataDirLock::acquire(dir.path());
    ASSERT_TRUE(first) << first.error();
    // A second instance, in this process or another, is refused with the folder's name.
    auto second = DataDirLock::acquire(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), DataDirLock::held_text(dir.path()));
    EXPECT_NE(second.error().find(dir.path().string()), std::string::npos);
    EXPECT_EQ(second.error().rfind("Der Datenordner ", 0), 0u);
    EXPECT_FALSE(taken_by_another_process(dir.path()));
    // Another folder is another instance's to hold.
    EXPECT_TRUE(DataDirLock::acquire(other.path()));
    EXPECT_TRUE(taken_by_another_process(other.path()));
  }
  // Free again when the holder has gone, also when it was killed holding it.
  EXPECT_TRUE(taken_by_another_process(dir.path()));
  EXPECT_TRUE(taken_by_another_process(dir.path(), /*killed=*/true));
  EXPECT_TRUE(DataDirLock::acquire(dir.path()));
}

// The lock file is the app's own: one that is a symbolic link is not opened through.
TEST(DataDirLock, ALinkAtTheLockFileIsRefused) {
  TempDir dir;
  const fs::path outside = dir / "outside";
  std::ofstream(outside) << "someone's file";
  fs::create_directories(dir / "data");
  fs::create_symlink(outside, dir / "data" / "velmari.lock");
  auto lock = DataDirLock::acquire(dir / "data");
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().find("velmari.lock"), std::string::npos) << lock.error();
}

}  // namespace
}  // namespace velmari::store
