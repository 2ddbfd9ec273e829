// The image library's rows in the profile database (table library_images): one stored
// LibraryImage document per entry, listed most recently used first.
#pragma once

#include <vector>

#include "contract/json.h"
#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::store {

// Every row's document, parsed but not checked against LibraryImage: rows with a used_at first
// (greatest first), then the others; ties by greater added_at, then smaller id. A body that is
// not JSON fails the whole listing with Contract.
Result<std::vector<contract::Json>, StoreError> list_library_images(Connection& db);

}  // namespace velmari::store
