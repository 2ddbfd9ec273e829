// What the local store uses of the media pipeline: the stored media file-name rule and the
// conform step of the logo settings. Each function forwards to the media library.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velmari::store::media_use {

// True exactly for a lower-case hyphenated UUID, a dot and one of jpg, png, gif, mp4, mov, pdf.
bool is_media_file_name(std::string_view name);

// The value read as LogoSettings and written back, or the reader's error text.
Result<nlohmann::json, std::string> conform_logo_settings(const nlohmann::json& value);

}  // namespace velmari::store::media_use
