// The Linux Claude app against real desktop entries in a temporary XDG data folder: a fake
// "Claude" whose command records the file it was launched with, and no Claude at all.
#include "platform/claude/claude_desktop.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace velmari::platform {
namespace {

namespace fs = std::filesystem;

TEST(ClaudeSupportFolder, FollowsXdgConfigHome) {
  EXPECT_EQ(claude_support_folder([](const char* n) -> const char* {
              return std::string(n) == "XDG_CONFIG_HOME" ? "/cfg" : nullptr;
            }),
            fs::path("/cfg/Claude"));
  EXPECT_EQ(claude_support_folder([](const char* n) -> const char* {
              if (std::string(n) == "XDG_CONFIG_HOME") return "relative";
              return std::string(n) == "HOME" ? "/home/u" : nullptr;
            }),
            fs::path("/home/u/.config/Claude"));
}

TEST(LinuxClaudeDesktop, LaunchesTheDesktopEntryNamedClaudeWithTheBundle) {
  velmari::testing::TempDir dir;
  const fs::path bundle = dir / "velmari.mcpb";
  std::ofstream(bundle) << "zip";
  // GIO reads the desktop entries once per process, so the case without any Claude runs in a
  // child that is forked before this process asks GIO anything.
  fs::create_directories(dir / "empty" / "applications");
  setenv("XDG_DATA_HOME", (dir / "home-share").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir / "empty").c_str(), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    LinuxClaudeDesktop none;
    auto opened = none.open_bundle(bundle);
    std::_Exit(!opened && opened.error() == CommandError{"claude_missing", "Claude ist nicht installiert"} ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "without a Claude entry";

  const fs::path apps = dir / "share" / "applications";
  fs::create_directories(apps);
  const fs::path record = dir / "opened.txt";
  std::ofstream(apps / "claude-desktop.desktop")
      << "[Desktop Entry]\nType=Application\nName=Claude\nExec=sh -c 'echo \"$1\" > "
      << record.string() << "' sh %f\n";
  setenv("XDG_DATA_DIRS", (dir / "share").c_str(), 1);
  LinuxClaudeDesktop claude;
  ASSERT_TRUE(claude.open_bundle(bundle));
  for (int i = 0; i < 250; ++i) {
    std::error_code ec;
    if (fs::file_size(record, ec) > 0 && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(record);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, bundle.string());
}

}  // namespace
}  // namespace velmari::platform
