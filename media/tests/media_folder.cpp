/*
 * Writes and reads back files in a temporary media folder, and makes the MediaDir callables that
 * answer its path or the no-profile error.
 */
#include "media/tests/media_folder.h"

#include "store/errors.h"
#include "tests/support/files.h"

namespace velmari::media::testing {

namespace fs = std::filesystem;

MediaDir MediaFolder::dir() const {
  // The path is captured by value, so the callable does not point into this object.
  return [path = media()]() -> Result<fs::path, CommandError> { return path; };
}

void MediaFolder::write(std::string_view name, std::string_view bytes) const {
  fs::create_directories(media());
  velmari::testing::write_file(media() / std::string(name), bytes);
}

std::string MediaFolder::read(std::string_view name) const {
  return velmari::testing::read_file(media() / std::string(name));
}

MediaDir no_profile() {
  return []() -> Result<fs::path, CommandError> { return Err(store::no_open_profile_error()); };
}

}  // namespace velmari::media::testing
