// Readers that carry a profile's stored data out of the store as contract documents: the backup
// content (drafts, deleted-draft marks, account and post statistics under one timestamp) and the
// logo overlay settings.
//
// Invariants: both only read; no partial document is ever answered; the query texts are fixed,
// because the backup fingerprint hashes the document they produce. The caller holds the
// open-profile lock, so the four reads of the backup content see one state of the profile.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::store {

extern const std::string_view kDeletedDraftsSql;
extern const std::string_view kAccountStatsRowsSql;
const std::string& post_stats_rows_sql();

// The checked BackupContent document of the open profile. Drafts come in listing order; a row
// that no longer fits the contract is taken in its normalised form (ids and post ids canonical)
// or left out when it has no readable id, timestamps or post ids. Fails with the first failing
// read, or Contract when the assembled document does not match BackupContent.
Result<nlohmann::json, StoreError> read_backup_content(Connection& db,
                                                       std::string_view exported_at);

// The stored logo settings in their written form; none when no logo is stored; Contract when the
// stored text is not JSON or not LogoSettings.
Result<std::optional<nlohmann::json>, StoreError> read_logo_settings(Connection& db);

// The rows of a statement without parameters whose one column holds a JSON text, parsed, in row
// order. Sqlite for a failing statement, one with parameters or a column that is no text;
// Contract for a text that is not JSON.
Result<std::vector<nlohmann::json>, StoreError> query_json_rows(Connection& db,
                                                                std::string_view sql);

// The backup content document checked against BackupContent and written in its canonical form:
// reshare intervals snapped everywhere, the drafts items that fit DraftRecord checked and
// conformed, the others carried unchanged in their place; the reader's text when the rest of the
// document does not match.
Result<nlohmann::json, std::string> check_backup_content(nlohmann::json content);

// A drafts item {"draft", "postIds"} that did not read as a DraftRecord, with draft.id and every
// post id in canonical form; none when the item, its draft, its id, its two timestamps or its
// post ids cannot be read. Nothing else is checked or changed.
std::optional<nlohmann::json> normalize_draft_record(const nlohmann::json& item);

}  // namespace velmari::store
