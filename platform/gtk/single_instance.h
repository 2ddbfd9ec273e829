// Single instance: the first launch of the application holds a lock and listens on a Unix socket;
// a later launch finds the lock taken, hands its arguments and working folder to the first over
// the socket and ends with status 0.
//
// Both live in the user's runtime folder ($XDG_RUNTIME_DIR, else a private folder in /tmp), named
// after the application identifier. The lock (flock on "<identifier>.lock") decides who is first,
// so a socket left behind by a crashed instance never blocks a new start. The first instance
// accepts only peers of its own user. Messages are one JSON line {"args": [...], "cwd": "..."},
// with "activation" added when the later launch was given a desktop activation token
// (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11): the first instance needs it to
// bring its window to the front under focus-stealing prevention, and to end the launch feedback
// the desktop shows for the later launch.
//
// Threads: `claim` on the main thread at start; the callback runs on the listener's own thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace velmari::platform {

class SingleInstance {
 public:
  using OnSecond =
      std::function<void(std::vector<std::string> args, std::string cwd, std::string activation)>;

  enum class Outcome { First, HandedOver };

  // The folder that holds the lock and the socket: $XDG_RUNTIME_DIR when set, else
  // /tmp/velmari-<uid> (created with mode 0700).
  static Result<std::filesystem::path, std::string> runtime_dir();

  // The activation token this process was started with, empty when none: XDG_ACTIVATION_TOKEN,
  // else DESKTOP_STARTUP_ID. Read it before the toolkit starts, which takes them out of the
  // environment.
  static std::string activation_token_from_environment();

  // Tries to become the first instance. When another instance holds the lock, sends `args`,
  // `cwd` and `activation` (when not empty) to it and answers HandedOver. Failure: a text (the folder cannot be used, or the first
  // instance could not be reached within a few seconds).
  static Result<Outcome, std::string> claim(const std::filesystem::path& dir,
                                            const std::string& identifier,
                                            const std::vector<std::string>& args,
                                            const std::string& cwd,
                                            std::unique_ptr<SingleInstance>& first,
                                            const std::string& activation = {});

  // Gives up being the first instance just before this process is replaced by a relaunch: the
  // socket path is removed and the lock released, so the relaunched program claims them anew.
  // Safe to call while the listener runs.
  void release_for_restart();
  // Starts accepting later launches; `on_second` runs on the listener thread for each.
  void listen(OnSecond on_second);
  ~SingleInstance();

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  int lock_fd_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  std::thread thread_;
};

}  // namespace velmari::platform
