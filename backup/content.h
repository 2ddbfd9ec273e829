// The backup content document: the account's drafts with their post ids, the deleted-draft marks
// and the daily account and post statistics, as one JSON document (contract type BackupContent)
// that is sealed into every envelope and merged back from it.
//
// Invariants:
// - the check writes the document in one canonical form (keys in byte order, canonical UUIDs,
//   UTC date-times, arrays in the order they came), so that equal data gives equal bytes, and so
//   an equal fingerprint, on every device; checking a checked document gives the same bytes;
// - a drafts item that this version cannot read is never refused: it is carried unchanged (apart
//   from snapped reshare intervals) at its place;
// - what the store's tables would refuse (a negative statistics number, an impossible day) is
//   refused by the check, so that a backup that cannot be merged is never written or opened;
// - the store builder only reads, holds the caller's open-profile lock and uses fixed query texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.h"
#include "core/result.h"
#include "shell/events.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::backup {

using Json = contract::Json;

extern const std::string_view kDeletedDraftsSql;
extern const std::string_view kAccountStatsRowsSql;
const std::string& post_stats_rows_sql();

// One drafts item of a content, as the conform step saw it.
struct DraftsItem {
  bool fits = false;  // read as DraftRecord; its conformed form is then the next of the
                      // document's "drafts", and `value` is null
  Json value;         // otherwise the item as it came (reshare delays snapped)
};

struct ConformedContent {
  Json document;                  // canonical, "drafts" holding only the fitting items
  std::vector<DraftsItem> items;  // every drafts item, in content order
};

// Snaps reshare intervals, sorts the drafts items into fitting and not, and reads the rest as
// BackupContent; the reader's text for the first problem.
Result<ConformedContent, std::string> conform_backup_content(const Json& content);
// The conformed document with every drafts item back at its place.
Result<Json, std::string> check_backup_content(const Json& content);

// A drafts item that did not read as DraftRecord, with draft.id and every post id canonical;
// none when the item, its draft, its id, its two timestamps or its post ids cannot be read.
std::optional<Json> normalize_draft_record(const Json& item);

// 64 lowercase hex digits: BLAKE2b-256 of the canonical text of the checked content without
// "exportedAt".
std::string fingerprint_backup_content(const Json& content);

// The rows of a statement without parameters whose one column holds a JSON text, parsed, in row
// order. Sqlite for a failing statement, one with parameters or a column that is no text;
// Contract for a text that is not JSON.
Result<std::vector<Json>, store::StoreError> query_json_rows(store::Connection& db,
                                                             std::string_view sql);

// The checked content of the open profile under `exported_at`. The caller holds the open-profile
// lock. Contract when the assembled document does not check.
Result<Json, store::StoreError> read_backup_content(store::Connection& db,
                                                    std::string_view exported_at);

// The same content as its canonical text and fingerprint, byte for byte what write_canonical and
// fingerprint_backup_content give for read_backup_content's document, with the same failures.
// Rows stored in the written form (every row the store writes) are taken from their stored texts
// without building trees. The text is written into `buffer` (its capacity kept, its bytes
// dropped), so that a caller can give it room for what it does with the text.
struct ContentText {
  std::string text;
  std::string fingerprint;
};
Result<ContentText, store::StoreError> read_backup_content_text(store::Connection& db,
                                                                std::string_view exported_at,
                                                                std::string buffer = {});
// A buffer size that holds that text for most profiles, found without reading any table: twice
// the database file's size (a statistics row's text is about one and a half times its stored
// row and index entry; everything else in the file only adds room), at most 256 MiB; 0 when the
// size cannot be read. A text that does not fit makes its buffer grow.
std::size_t backup_content_room(store::Connection& db);

struct MergeCounts {
  std::uint64_t drafts = 0;   // drafts written, or whose post ids changed
  std::uint64_t deleted = 0;  // stored drafts removed by deletion marks
  std::uint64_t stats = 0;    // statistics items written
  std::uint64_t skipped = 0;  // drafts items that neither fit nor normalise
  friend bool operator==(const MergeCounts&, const MergeCounts&) = default;
};

struct MergeSummary {
  MergeCounts counts;
  std::string fingerprint;  // of the incoming content
  // {"drafts","deleted","stats","skipped","fingerprint"}, in that order.
  std::string to_json_text() const;
};

// Emits `drafts-changed` (payload null, a failure ignored) when drafts or deletions were merged,
// and gives the summary with the incoming content's fingerprint. Called after the merge committed
// and the open-profile lock was released.
MergeSummary finish_backup_merge(shell::EventEmitter& events, const MergeCounts& counts,
                                 const Json& incoming);

}  // namespace velmari::backup
