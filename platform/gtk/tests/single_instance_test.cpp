// The single-instance rule against real locks and Unix sockets in a private folder.
#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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

// Folders a launch must not use: someone else could have put a socket, a lock or a link there,
// or could read the link handed over. Each is refused, and nothing is made in it.
TEST_F(SingleInstanceTest, FolderThatIsNotThisUsersAloneIsRefused) {
  struct Case {
    const char* label;
    mode_t mode;
    bool other_owner;  // needs root to make
    bool as_link;      // the folder's name is a link to a private folder
    const char* error;
  };
  const Case cases[] = {
      {"open to everyone", 0777, false, false, "not a private folder of this user"},
      {"readable by the group", 0750, false, false, "not a private folder of this user"},
      {"another user's", 0700, true, false, "not a private folder of this user"},
      {"a link to a private folder", 0700, false, true, "Not a directory"},
  };
  for (const Case& c : cases) {
    if (c.other_owner && ::geteuid() != 0) {
      std::printf("skipped \"%s\": needs root to give a folder away\n", c.label);
      continue;
    }
    const fs::path target = dir_ / (std::string("target-") + c.label);
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0) << c.label;
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0) << c.label;
    if (c.other_owner) ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0) << c.label;
    fs::path used = target;
    if (c.as_link) {
      used = dir_ / (std::string("link-") + c.label);
      fs::create_directory_symlink(target, used);
    }
    std::unique_ptr<SingleInstance> first;
    auto r = SingleInstance::claim(used, "app.test.desktop", {"velmari://connected?code=x"}, "/", first);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.label << ": " << r.error();
    EXPECT_EQ(first, nullptr) << c.label;
    EXPECT_TRUE(fs::is_empty(target)) << c.label;
  }
}

// A listener in this user's folder that runs as another user (it bound the socket and took the
// lock, then dropped to nobody before listening, as a process started by this user and handed on
// could): the launch hands it nothing and says why.
TEST_F(SingleInstanceTest, ListenerOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  int received[2];
  ASSERT_EQ(::pipe(received), 0);
  const std::string lock = (dir_ / "app.test.desktop.lock").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir_ / "app.test.desktop.sock").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, path.c_str());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: the child of a threaded test process.
    ::close(received[0]);
    ::close(ready[0]);
    int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX) != 0 || fd < 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
        ::listen(fd, 8) != 0) {
      ::_exit(2);
    }
    (void)!::write(ready[1], "r", 1);
    while (true) {
      int peer = ::accept(fd, nullptr, nullptr);
      if (peer < 0) continue;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(peer, buf, sizeof buf)) > 0) {
        (void)!::write(received[1], buf, static_cast<size_t>(n));
        if (std::memchr(buf, '\n', static_cast<size_t>(n)) != nullptr) {
          (void)!::write(peer, "ok\n", 3);
          break;
        }
      }
      ::close(peer);
    }
  }
  ::close(received[1]);
  ::close(ready[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the listener did not start";
  ::close(ready[0]);

  std::unique_ptr<SingleInstance> none;
  auto claim = SingleInstance::claim(dir_, "app.test.desktop", {"velmari://connected?code=secret"}, "/", none);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(received[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  ::close(received[0]);

  ASSERT_FALSE(claim.has_value()) << "handed over to another user's listener";
  EXPECT_NE(claim.error().find("the listener is not a process of this user"), std::string::npos)
      << claim.error();
  EXPECT_EQ(got, "") << "the other user's listener received the link";
}

// A data folder deep enough that the socket's path is far beyond what a socket address holds:
// the folder is made with its parents, the first instance listens and a later launch hands over.
TEST_F(SingleInstanceTest, DeepDataFolderStillHandsOver) {
  fs::path data = dir_;
  while (data.string().size() < 300) data /= "ein-recht-langer-ordnername";
  auto folder = SingleInstance::folder_in(data / "app.test.desktop");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  struct stat st{};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_GT((*folder / "app.test.desktop.sock").string().size(), sizeof(sockaddr_un{}.sun_path));

  std::unique_ptr<SingleInstance> first;
  auto a = SingleInstance::claim(*folder, "app.test.desktop", {}, "/", first);
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_EQ(*a, SingleInstance::Outcome::First);
  Received got;
  first->listen([&](std::vector<std::string> args, std::string cwd, std::string) {
    std::lock_guard lock(got.m);
    got.calls.emplace_back(std::move(args), std::move(cwd));
    got.cv.notify_all();
  });
  EXPECT_TRUE(fs::exists(fs::symlink_status(*folder / "app.test.desktop.sock")));

  std::unique_ptr<SingleInstance> none;
  auto b = SingleInstance::claim(*folder, "app.test.desktop", {"velmari://connected?code=x"}, "/", none);
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(*b, SingleInstance::Outcome::HandedOver);
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(got.calls[0].first, (std::vector<std::string>{"velmari://connected?code=x"}));

  // Ended, it removes its socket from the deep folder too.
  first.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(*folder / "app.test.desktop.sock")));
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
