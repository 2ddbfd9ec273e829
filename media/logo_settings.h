// The reader of the logo overlay settings kept under "logo" in the profile's app_meta table.
//
// Invariant: it only reads; the caller holds the open-profile lock.
#pragma once

#include <optional>

#include "contract/json.h"
#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::media {

// The stored logo settings in their written form; none when no logo is stored; Contract when the
// stored text is not JSON or not LogoSettings.
Result<std::optional<contract::Json>, store::StoreError> read_logo_settings(store::Connection& db);

}  // namespace velmari::media
