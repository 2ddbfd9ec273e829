// The profile's key/value settings table app_meta: one text value per key ("logo",
// "backup_revision", "backup_fingerprint"). The functions neither parse nor test the values;
// each caller reads and writes its own format.
//
// Invariants: an absent value is never stored (no empty text, no NULL stands for "none"); each
// call is one statement that commits on its own. The caller holds the open-profile lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::store {

// The value of `key`, or none when the key has no row. Database failures are Sqlite errors.
Result<std::optional<std::string>, StoreError> read_app_meta(Connection& db, std::string_view key);

// Stores `value` under `key` (inserted or replaced), or deletes the key's row when `value` is
// none (deleting a key without a row succeeds). A failed write leaves the key as it was.
Status<StoreError> write_app_meta(Connection& db, std::string_view key,
                                  const std::optional<std::string>& value);

}  // namespace velmari::store
