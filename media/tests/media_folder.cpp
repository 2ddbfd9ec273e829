#include "media/tests/media_folder.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "store/errors.h"

namespace velmari::media::testing {

namespace fs = std::filesystem;

MediaFolder::MediaFolder() {
  static std::atomic<int> n{0};
  root_ = fs::temp_directory_path() /
          ("velmari-media-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::remove_all(root_);
  fs::create_directories(root_);
}

MediaFolder::~MediaFolder() {
  std::error_code ec;
  fs::permissions(media(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

MediaDir MediaFolder::dir() const {
  return [path = media()]() -> Result<fs::path, CommandError> { return path; };
}

void MediaFolder::write(std::string_view name, std::string_view bytes) const {
  fs::create_directories(media());
  std::ofstream(media() / std::string(name), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string MediaFolder::read(std::string_view name) const {
  std::ifstream in(media() / std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

MediaDir no_profile() {
  return []() -> Result<fs::path, CommandError> { return Err(store::no_open_profile_error()); };
}

}  // namespace velmari::media::testing
