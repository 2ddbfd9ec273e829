// Relaunching the application (see relaunch.h).
#include "update/relaunch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "update/install.h"

namespace velmari::update {

// Replaces this process with the installed executable and falls back to the kept previous folder
// when that fails. `relaunch` marks descriptors and flushes before `execv`, which returns only on
// failure, so everything after it is the failure path. The path is cached by the first call.
std::filesystem::path running_executable() {
  static const std::filesystem::path exe = [] {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
  }();
  return exe;
}

void close_descriptors_on_exec() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: one descriptor at a time.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  // The listing needs a descriptor of its own, which `closedir` closes; it is skipped.
  const int own = ::dirfd(dir);
  while (struct dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    // "." and ".." leave `end` at the start of the name and are skipped.
    if (end == e->d_name || *end != '\0' || fd < 3 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

void relaunch(const std::filesystem::path& exe, char** argv) {
  close_descriptors_on_exec();
  // `execv` discards the stdio buffers with the old process image, so pending output is written
  // first.
  std::fflush(nullptr);
  ::execv(exe.c_str(), argv);
  std::fprintf(stderr, "velmari: Neustart gescheitert: %s: %s\n", exe.c_str(), std::strerror(errno));
  // An update whose executable cannot be executed: the previous folder, still kept, goes back
  // into place and the previous program starts again.
  const auto previous = kept_previous_folder();
  // Putting back a folder other than the one holding `exe` would not change what `exe` names.
  if (previous && previous->app_dir == exe.parent_path()) {
    if (auto restored = restore_previous_folder(*previous); !restored) {
      std::fprintf(stderr, "velmari: %s\n", restored.error().message.c_str());
    } else {
      std::fprintf(stderr, "velmari: die vorige Fassung ist wieder eingesetzt\n");
      std::fflush(nullptr);
      ::execv(exe.c_str(), argv);
      std::fprintf(stderr, "velmari: Neustart gescheitert: %s: %s\n", exe.c_str(),
                   std::strerror(errno));
    }
  }
  std::_Exit(1);
}

}  // namespace velmari::update
