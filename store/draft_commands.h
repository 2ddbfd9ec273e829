// The six draft commands of the web user interface, as bodies on the open profile.
//
// Each body runs with the open-profile lock already held by its caller (the command table takes
// the lock, answers "lock poisoned" or "kein Konto geöffnet (profile_open)" itself, and hands the
// open profile's connection and account id in). Store errors become command errors here and
// nowhere else. Only draft_save and draft_delete use a transaction; after any failure the
// database is as before the call. None of them emits an event.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.h"
#include "core/command_error.h"
#include "core/result.h"
#include "store/db.h"

namespace velmari::store {

using CommandJson = Result<contract::Json, CommandError>;

// Every draft record as the listing's canonical JSON text, records that no longer fit the
// contract passed on as read; read without trees for the rows in the written form.
Result<std::string, CommandError> drafts_list_text(Connection& db);
// The record with this id: not_found when there is none, invalid when it no longer fits.
CommandJson draft_get(Connection& db, std::string_view id);
// Saves the draft when `account_id` is the open profile's (else code store, nothing written).
CommandJson draft_save(Connection& db, std::string_view open_account_id,
                       std::string_view account_id, const contract::Json& draft,
                       const std::optional<std::string>& base_updated_at);
// Replaces the draft's post ids with these (order and duplicates kept): not_found without a row.
CommandJson draft_mark_scheduled(Connection& db, std::string_view id,
                                 const std::vector<std::string>& post_ids);
// Drops every stored post id equal to one of these, keeping the others' order; null also when
// no row has the id.
CommandJson draft_drop_post_ids(Connection& db, std::string_view id,
                                const std::vector<std::string>& post_ids);
// Deletes the draft and, only when a row went, marks the id deleted at `deleted_at`.
CommandJson draft_delete(Connection& db, std::string_view id, std::string_view deleted_at);

// The current time as YYYY-MM-DDTHH:MM:SS.mmmZ (UTC, always three fraction digits).
std::string utc_now_millis();
// The same form for `at` (an instant after 1970).
std::string utc_millis_text(std::chrono::system_clock::time_point at);

}  // namespace velmari::store
