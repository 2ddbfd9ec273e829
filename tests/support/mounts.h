// File systems mounted for a test: a folder made read-only by a read-only bind mount over it, and
// a small tmpfs to fill up. They are mounted in a mount namespace of the test process's own, so
// that whatever a test mounts goes with the process however it ends; unmounted when they end.
// Each gives why it could not be mounted (not root, no namespaces) for the test to skip.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace velmari::testing {

// This process's own mount namespace: nothing, or why there is none.
inline std::optional<std::string> private_mount_namespace() {
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mount --make-rprivate /: ") + std::strerror(errno);
    }
    return std::nullopt;
  }();
  return why;
}

// A mount at `path` while the object lives: `failure` says why there is none.
class TestMount {
 public:
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;
  ~TestMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }

  // `folder` itself, read-only from now on (even for root); what it holds stays.
  static TestMount read_only(const std::filesystem::path& folder) {
    TestMount m(folder);
    if (m.failure) return m;
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      m.failure = std::string("mount --bind: ") + std::strerror(errno);
      return m;
    }
    m.mounted_ = true;
    if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      m.failure = std::string("mount -o remount,bind,ro: ") + std::strerror(errno);
    }
    return m;
  }

  // An empty tmpfs of `bytes` at `folder` (made when missing).
  static TestMount tmpfs(const std::filesystem::path& folder, std::size_t bytes) {
    std::filesystem::create_directories(folder);
    TestMount m(folder);
    if (m.failure) return m;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      m.failure = std::string("mount tmpfs: ") + std::strerror(errno);
      return m;
    }
    m.mounted_ = true;
    return m;
  }

  TestMount(TestMount&& other) noexcept
      : failure(std::move(other.failure)), path_(other.path_), mounted_(other.mounted_) {
    other.mounted_ = false;
  }

  std::optional<std::string> failure;

 private:
  explicit TestMount(const std::filesystem::path& path) : failure(private_mount_namespace()), path_(path) {}
  std::filesystem::path path_;
  bool mounted_ = false;
};

}  // namespace velmari::testing
