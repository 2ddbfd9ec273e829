// A throw-away media folder for the media command tests, and the MediaDir that answers it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "media/media_dir.h"
#include "tests/support/temp_dir.h"

namespace velmari::media::testing {

class MediaFolder {
 public:
  // The profile folder; the media folder is media/ inside it and is not created up front.
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path media() const { return root_ / "media"; }
  MediaDir dir() const;

  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;

 private:
  velmari::testing::TempDir root_{"velmari-media"};
};

// A MediaDir for no open profile.
MediaDir no_profile();

inline constexpr const char* kStage = "6f1c2a34-9b7d-4e21-8c55-0d3a4b5c6e7f";
inline constexpr const char* kName = "0f8fad5b-d9cb-469f-a165-70867728950e";

}  // namespace velmari::media::testing
