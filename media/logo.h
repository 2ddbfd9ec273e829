// The logo overlay settings of a profile: one `LogoSettings` document in app_meta under "logo".
//
// The settings only name their images, which are ordinary stored media files committed
// beforehand; removing the settings deletes no file. Invariants: what is stored is always the
// conformed document (keys in byte order, absent images left out); a failed logo_set leaves the
// stored settings as they were; every image the stored settings name passed the stored-name
// rule, matched its declared type's extension and existed when the settings were written.
#pragma once

#include <optional>

#include "contract/json.h"
#include "core/command_error.h"
#include "core/result.h"
#include "media/media_dir.h"

namespace velmari::media {

// Checks and stores `settings`; none (JSON null or an absent argument) deletes the settings.
// The image checks come before the type check, so a document wrong in both ways fails with
// the file message.
Status<CommandError> logo_set(const MediaDir& media_dir, const WithProfile& with_profile,
                              const std::optional<contract::Json>& settings);

// The stored settings in their conformed form, or JSON null when there are none.
Result<contract::Json, CommandError> logo_get(const WithProfile& with_profile);

}  // namespace velmari::media
