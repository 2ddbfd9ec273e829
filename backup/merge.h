// Merging an opened backup into the open profile's database: deletion marks, drafts, account and
// post statistics, each record by its own time rule, in one transaction that lands whole or not
// at all.
//
// Rules: a deletion mark replaces an older one and removes a draft that is not newer than it; a
// draft replaces the stored one only when it is strictly newer, and the post ids of both are
// united (incoming order first); a statistics number replaces the stored one only when it was
// fetched later and is not null, and a null never overwrites a number. Date-times of marks and
// drafts are compared as instants; those of statistics by SQLite's julianday. Every value is a
// bound parameter. The caller holds the open-profile lock for the whole call.
#pragma once

#include "backup/content.h"
#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::backup {

// Contract (code invalid) when the content does not check, a required text member is missing
// or stored post ids do not read; Sqlite (code store) for any failing statement, a table check or
// the commit. Nothing of the merge remains after a failure.
Result<MergeCounts, store::StoreError> merge_backup_content(store::Connection& db,
                                                            const Json& content);

}  // namespace velmari::backup
