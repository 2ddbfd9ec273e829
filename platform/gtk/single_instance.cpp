// Lock and socket of the single-instance rule (see single_instance.h).
#include "platform/gtk/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace velmari::platform {

namespace {

constexpr size_t kMaxMessage = 1 << 20;

std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The socket's address through the opened folder: short whatever the folder's path, and bound to
// the folder that was checked, not to whatever its path names by the time of the bind or connect.
// Without /proc, the folder's own path, when it fits.
bool socket_address(int dir_fd, const std::filesystem::path& dir, const std::string& name,
                    sockaddr_un& addr) {
  if (::access("/proc/self/fd", X_OK) == 0 &&
      fill_address("/proc/self/fd/" + std::to_string(dir_fd) + "/" + name, addr)) {
    return true;
  }
  return fill_address((dir / name).string(), addr);
}

// The user id of the process that listens on (or connected) `fd`, or -1.
long peer_uid(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return -1;
  return static_cast<long>(peer.uid);
}

bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to a line feed, at most kMaxMessage bytes, waiting at most `timeout_ms` in all.
bool read_line(int fd, std::string& out, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  while (out.size() <= kMaxMessage) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl);
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::filesystem::path, std::string> SingleInstance::folder_in(
    const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return Err(data_dir.string() + ": " + ec.message());
  std::filesystem::path dir = data_dir / "instance";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err(sys_error(dir.c_str()));
  return dir;
}

SingleInstance::SingleInstance(int dir_fd, int lock_fd, int listen_fd, std::string socket_name)
    : dir_fd_(dir_fd), lock_fd_(lock_fd), listen_fd_(listen_fd), socket_name_(std::move(socket_name)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

SingleInstance::~SingleInstance() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  ::unlinkat(dir_fd_, socket_name_.c_str(), 0);
  ::close(listen_fd_);
  ::close(lock_fd_);
  ::close(dir_fd_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

std::string SingleInstance::activation_token_from_environment() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

void SingleInstance::release_for_restart() {
  // The socket path goes first, so that the next instance never hands over to this one; the lock
  // follows. The descriptors close with the exec.
  ::unlinkat(dir_fd_, socket_name_.c_str(), 0);
  ::flock(lock_fd_, LOCK_UN);
}

Result<SingleInstance::Outcome, std::string> SingleInstance::claim(
    const std::filesystem::path& dir, const std::string& identifier,
    const std::vector<std::string>& args, const std::string& cwd,
    std::unique_ptr<SingleInstance>& first, const std::string& activation) {
  // The folder is opened once and everything below goes through that descriptor: the folder must
  // be this user's and closed to everyone else, so that no other user can have put a socket, a
  // lock or a link in it; the folder itself is no link either.
  const int uid = static_cast<int>(::geteuid());
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return Err(sys_error(dir.c_str()));
  struct stat st{};
  if (::fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode) || static_cast<int>(st.st_uid) != uid ||
      (st.st_mode & 077) != 0) {
    ::close(dir_fd);
    return Err(dir.string() + ": not a private folder of this user");
  }
  const std::string lock_name = identifier + ".lock";
  const std::string socket_name = identifier + ".sock";
  sockaddr_un addr{};
  if (!socket_address(dir_fd, dir, socket_name, addr)) {
    ::close(dir_fd);
    return Err((dir / socket_name).string() + ": path too long");
  }
  auto fail = [&](std::string text, int fd = -1) -> Result<Outcome, std::string> {
    if (fd >= 0) ::close(fd);
    ::close(dir_fd);
    return Err(std::move(text));
  };

  int lock_fd = ::openat(dir_fd, lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail(sys_error((dir / lock_name).c_str()));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    // Left by an instance that did not end cleanly.
    ::unlinkat(dir_fd, socket_name.c_str(), 0);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(sys_error("socket"), lock_fd);
    mode_t old = ::umask(077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::listen(fd, 8) != 0) {
      std::string e = sys_error((dir / socket_name).c_str());
      ::close(fd);
      return fail(e, lock_fd);
    }
    first.reset(new SingleInstance(dir_fd, lock_fd, fd, socket_name));
    return Outcome::First;
  }
  ::close(lock_fd);

  // Another instance is running; it may still be starting, so retry the connection a little.
  // Arguments and the folder name are bytes that need not be UTF-8; a stray byte travels as U+FFFD.
  nlohmann::json handover{{"args", args}, {"cwd", cwd}};
  if (!activation.empty()) handover["activation"] = activation;
  const std::string message =
      handover.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::string last = "no answer";
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(sys_error("socket"));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // The arguments carry one-time codes: they go only to a listener of this user.
      if (peer_uid(fd) != uid) {
        return fail((dir / socket_name).string() + ": the listener is not a process of this user", fd);
      }
      std::string ack;
      bool ok = write_all(fd, message) && read_line(fd, ack, 5000) && ack == "ok";
      ::close(fd);
      if (ok) {
        ::close(dir_fd);
        return Outcome::HandedOver;
      }
      last = "the running instance did not confirm";
    } else {
      last = sys_error((dir / socket_name).c_str());
      ::close(fd);
    }
    ::usleep(100 * 1000);
  }
  return fail("velmari läuft bereits, ist aber nicht erreichbar: " + last);
}

void SingleInstance::listen(OnSecond on_second) {
  thread_ = std::thread([this, on_second = std::move(on_second)]() {
    while (true) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int r = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (fds[1].revents & POLLIN)) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (peer_uid(fd) != static_cast<long>(::geteuid())) {
        ::close(fd);
        continue;
      }
      std::string line;
      if (read_line(fd, line, 5000)) {
        nlohmann::json m = nlohmann::json::parse(line, nullptr, false);
        if (m.is_object() && m.contains("args") && m["args"].is_array() && m.contains("cwd") &&
            m["cwd"].is_string()) {
          std::vector<std::string> args;
          bool ok = true;
          for (const auto& a : m["args"]) {
            if (!a.is_string()) ok = false;
            else args.push_back(a.get<std::string>());
          }
          std::string activation;
          if (auto t = m.find("activation"); t != m.end() && t->is_string()) {
            activation = t->get<std::string>();
          }
          if (ok) {
            write_all(fd, "ok\n");
            ::close(fd);
            on_second(std::move(args), m["cwd"].get<std::string>(), std::move(activation));
            continue;
          }
        }
      }
      ::close(fd);
    }
  });
}

}  // namespace velmari::platform
