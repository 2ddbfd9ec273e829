// The single-instance rule against real locks and Unix sockets in a private folder.
#include "platform/gtk/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tests/support/temp_dir.h"

namespace velmari::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  velmari::testing::TempDir tmp_{"velmari-si"};
  const fs::path dir_ = tmp_.path();
};

struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls;
  std::vector<std::string> activations;
  bool wait_for(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
  }
};

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsToTheFirst) {
  std::unique_ptr<SingleInstance> first;
  auto a = SingleInstance::claim(dir_, "app.test.desktop", {}, "/", first);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(*a, SingleInstance::Outcome::First);
  Received got;
  first->listen([&](std::vector<std::string> args, std::string cwd, std::string activation) {
    std::lock_guard lock(got.m);
    got.calls.emplace_back(std::move(args), std::move(cwd));
    got.activations.push_back(std::move(activation));
    got.cv.notify_all();
  });

  std::unique_ptr<SingleInstance> none;
  auto b = SingleInstance::claim(dir_, "app.test.desktop", {"velmari://connected?code=ä", ""}, "/home/x y",
                                 none);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(*b, SingleInstance::Outcome::HandedOver);
  EXPECT_EQ(none, nullptr);
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.calls[0].first, (std::vector<std::string>{"velmari://connected?code=ä", ""}));
  EXPECT_EQ(got.calls[0].second, "/home/x y");

  // Arguments and folder names are bytes, not always UTF-8: the launch still hands over, with
  // the stray byte as U+FFFD.
  auto d = SingleInstance::claim(dir_, "app.test.desktop", {"velmari://open?\xff"}, "/home/caf\xe9",
                                 none);
  ASSERT_TRUE(d.has_value()) << d.error();
  EXPECT_EQ(*d, SingleInstance::Outcome::HandedOver);
  ASSERT_TRUE(got.wait_for(2));
  EXPECT_EQ(got.calls[1].first, (std::vector<std::string>{"velmari://open?\xef\xbf\xbd"}));
  EXPECT_EQ(got.calls[1].second, "/home/caf\xef\xbf\xbd");

  // The later launch's activation token travels with it, so that the window can take the focus.
  auto e = SingleInstance::claim(dir_, "app.test.desktop", {}, "/", none, "gnome-shell/velmari/42_TIME123");
  ASSERT_TRUE(e.has_value()) << e.error();
  ASSERT_TRUE(got.wait_for(3));
  EXPECT_EQ(got.activations, (std::vector<std::string>{"", "", "gnome-shell/velmari/42_TIME123"}));

  // Another identifier is another application.
  std::unique_ptr<SingleInstance> other;
  auto c = SingleInstance::claim(dir_, "app.other.desktop", {}, "/", other);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, SingleInstance::Outcome::First);
}

TEST_F(SingleInstanceTest, StaleSocketOfAnEndedInstanceDoesNotBlockAStart) {
  // A socket file without a lock holder: left by an instance that crashed.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir_ / "app.test.desktop.sock").string();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::exists(path));

  std::unique_ptr<SingleInstance> first;
  auto a = SingleInstance::claim(dir_, "app.test.desktop", {}, "/", first);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(*a, SingleInstance::Outcome::First);
}

TEST_F(SingleInstanceTest, EndedInstanceFreesTheLock) {
  {
    std::unique_ptr<SingleInstance> first;
    ASSERT_EQ(*SingleInstance::claim(dir_, "app.test.desktop", {}, "/", first), SingleInstance::Outcome::First);
    first->listen([](std::vector<std::string>, std::string, std::string) {});
  }
  std::unique_ptr<SingleInstance> again;
  auto r = SingleInstance::claim(dir_, "app.test.desktop", {}, "/", again);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, SingleInstance::Outcome::First);
}

TEST_F(SingleInstanceTest, UnusableFolderFails) {
  std::unique_ptr<SingleInstance> first;
  auto r = SingleInstance::claim(dir_ / "missing", "app.test.desktop", {}, "/", first);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
}

// A relaunch gives up the lock while the running instance still listens: the next claim (the
// relaunched program) becomes the first instance instead of handing over to the old one.
TEST_F(SingleInstanceTest, ReleasedForARestartTheNextLaunchIsFirst) {
  std::unique_ptr<SingleInstance> old;
  ASSERT_EQ(*SingleInstance::claim(dir_, "app.test.desktop", {}, "/", old), SingleInstance::Outcome::First);
  old->listen([](std::vector<std::string>, std::string, std::string) { ADD_FAILURE() << "handed over to the old instance"; });
  old->release_for_restart();
  EXPECT_FALSE(fs::exists(dir_ / "app.test.desktop.sock"));

  std::unique_ptr<SingleInstance> relaunched;
  auto claim = SingleInstance::claim(dir_, "app.test.desktop", {}, "/", relaunched);
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_EQ(*claim, SingleInstance::Outcome::First);
  ASSERT_NE(relaunched, nullptr);
}

}  // namespace
TEST(ActivationTokenTest, TakenFromTheEnvironmentWaylandFirst) {
  struct Case {
    const char* label;
    const char* wayland;
    const char* x11;
    std::string expected;
  };
  const Case cases[] = {
      {"neither", nullptr, nullptr, ""},
      {"X11 startup id", nullptr, "velmari-42_TIME99", "velmari-42_TIME99"},
      {"Wayland token", "tok-1", nullptr, "tok-1"},
      {"both: Wayland's", "tok-2", "velmari-43_TIME1", "tok-2"},
      {"empty Wayland token falls back", "", "velmari-44_TIME2", "velmari-44_TIME2"},
  };
  for (const auto& c : cases) {
    c.wayland ? ::setenv("XDG_ACTIVATION_TOKEN", c.wayland, 1) : ::unsetenv("XDG_ACTIVATION_TOKEN");
    c.x11 ? ::setenv("DESKTOP_STARTUP_ID", c.x11, 1) : ::unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(SingleInstance::activation_token_from_environment(), c.expected) << c.label;
  }
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  ::unsetenv("DESKTOP_STARTUP_ID");
}

}  // namespace velmari::platform
