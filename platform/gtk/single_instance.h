// Single instance: the first launch of the application holds a lock and listens on a Unix socket;
// a later launch finds the lock taken, hands its arguments and working folder to the first over
// the socket and ends with status 0.
//
// Both live in the folder "instance" of the app data folder, named after the application
// identifier: the data folder is what two instances must not share, and every launch of the same
// user reaches it whatever its environment (with or without XDG_RUNTIME_DIR, from a desktop, a
// plain shell, or `make run` with a runtime folder of its own), so a link opened anywhere finds
// the running window instead of failing at the data folder's own lock. The folder is this user's
// alone (mode 0700, checked on the opened descriptor, never reached through a link); the socket
// is bound and reached through that descriptor (/proc/self/fd/N/<name>), so the length of the
// data folder's path never meets the limit of a socket address. The lock (flock on
// "<identifier>.lock") decides who is first, so a socket left behind by a crashed instance never
// blocks a new start. Each side checks the other's credentials: the first instance accepts only
// peers of its own user, and a later launch hands its arguments (a link carries a one-time code)
// only to a listener of its own user. A later launch ends before the toolkit starts, so it opens
// no display connection and starts no session bus (GTK's accessibility bridge would have one
// autolaunched on X11 where the session has none, and it outlives the launch).
//
// Messages are one JSON line {"args": [...], "cwd": "..."}, with "activation" added when the
// later launch was given a desktop activation token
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

  // The folder that holds the lock and the socket: "instance" in `data_dir`, made with mode 0700
  // (and `data_dir` with its parents) when missing. Failure: the system's text. Whether an
  // existing folder may be used is `claim`'s to check.
  static Result<std::filesystem::path, std::string> folder_in(const std::filesystem::path& data_dir);

  // The activation token this process was started with, empty when none: XDG_ACTIVATION_TOKEN,
  // else DESKTOP_STARTUP_ID. Read it before the toolkit starts, which takes them out of the
  // environment.
  static std::string activation_token_from_environment();

  // Tries to become the first instance. When another instance holds the lock, sends `args`,
  // `cwd` and `activation` (when not empty) to it and answers HandedOver. Failure: a text (the
  // folder cannot be used: missing, a link, not this user's or open to others; the listener is
  // another user's process, which gets nothing; or the first instance could not be reached within
  // a few seconds).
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
  SingleInstance(int dir_fd, int lock_fd, int listen_fd, std::string socket_name);
  int dir_fd_;
  int lock_fd_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  std::string socket_name_;
  std::thread thread_;
};

}  // namespace velmari::platform
