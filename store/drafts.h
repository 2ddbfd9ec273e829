// The drafts store: the table `drafts` of the open profile, read as draft records and written by
// a validated save with optimistic concurrency.
//
// Invariants:
// - a stored body is always the draft as the contract writes it (keys in byte order, canonical
//   ids, UTC timestamps); created_at is set by the save that inserted the row and never changed;
//   post_ids is never written by a save;
// - a save's contract check, cross-field rules, conflict decision and upsert happen in one
//   transaction, and a failed save leaves the table as it was;
// - reading never rewrites a row: snapped reshare intervals and the normal form of a record reach
//   the stored body only when the draft is saved again;
// - the listings pass a stored row that no longer fits the contract on as read (flagged unfit),
//   for their readers to count as unreadable; reading one such draft by id refuses it.
// Time texts are compared as UTC instants to the nanosecond, never as texts. Every statement
// binds its values. The caller holds the open-profile lock for the whole call.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.h"
#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::store {

// One decoded drafts row: the record as the contract wrote it (unfit false), or, when the
// contract refused it, the object built from the stored texts with reshare intervals snapped.
// A row whose body the JSON reader cannot read at all (not JSON, invalid UTF-8, nested too deep)
// is unfit too: its record is {"draft": null, "postIds": the post ids}, and `undecodable_body`
// keeps the body as stored, so that the files it names still count as used; post ids that cannot
// be read are null (an unfit record). Such a row stays stored as it is; it never fails a listing.
struct DecodedDraft {
  bool unfit = false;
  contract::Json record;
  std::optional<std::string> undecodable_body;
};

// Every row, newest updated_at text first, ties by id.
Result<std::vector<DecodedDraft>, StoreError> read_draft_rows(Connection& db);
// The same records without their flags.
Result<std::vector<contract::Json>, StoreError> list_drafts(Connection& db);
// The canonical JSON text of list_drafts' array, byte for byte, with the same failures. A row in
// the written form (every row a save wrote) is answered from its stored texts; any other is
// decoded as in read_draft_rows.
Result<std::string, StoreError> list_drafts_text(Connection& db);
// The canonical JSON text of an array with one item per row, in listing order: a row in the
// written form gives its record's text (as list_drafts_text); any other is decoded and handed to
// `other`, whose value is written in its place, or nothing for none. Fails as read_draft_rows.
Result<std::string, StoreError> draft_rows_text(
    Connection& db, const std::function<std::optional<contract::Json>(DecodedDraft&&)>& other);
// The same text appended to `out`; on failure `out` holds part of it.
Status<StoreError> append_draft_rows_text(
    Connection& db, const std::function<std::optional<contract::Json>(DecodedDraft&&)>& other,
    std::string& out);
// The canonical JSON text of the array of the drafts (the records' "draft" members) of the
// unscheduled rows, those whose post ids are an empty list, in listing order; what the tree
// listing filtered the same way writes, byte for byte, with the same failures. A row in the
// written form is answered from its stored body.
Result<std::string, StoreError> unscheduled_drafts_text(Connection& db);
// The same text appended to `out`; on failure `out` holds part of it.
Status<StoreError> append_unscheduled_drafts_text(Connection& db, std::string& out);
// The unscheduled drafts' text (append_unscheduled_drafts_text), kept between readings and
// read anew only when the connection's content version (db.h) changed since the last reading;
// several connections may take turns. A failed reading keeps nothing. One cache per reader:
// not safe for concurrent use.
class UnscheduledDraftsCache {
 public:
  Status<StoreError> append(Connection& db, std::string& out);

 private:
  std::optional<ContentVersion> read_at_;  // the version `text_` was read at
  std::string text_;
};
// Decodes one row's texts; a text the JSON reader refuses gives the undecodable row above.
Result<DecodedDraft, StoreError> decode_draft_row(std::string_view body, std::string_view post_ids);

// The one record with exactly this id (no case folding): Missing when there is none, Hidden
// when it no longer fits the contract (naming the stored body's own id, or the row's id when the
// body cannot be read at all).
Result<contract::Json, StoreError> get_draft(Connection& db, std::string_view id);

// Checks `draft` (a bare Draft document) against the contract and the cross-field rules, applies
// the conflict rule against `base_updated_at` and upserts the row, in one transaction.
Status<StoreError> save_draft(Connection& db, const contract::Json& draft,
                              const std::optional<std::string>& base_updated_at);

// Rewrites every reshare interval inside `value` to an allowed one: a fraction is raised to the
// next whole minute, then the first allowed interval not below it is taken, or the largest.
void snap_reshare_delays(contract::Json& value);
// The snap of one interval, for the table above.
std::int64_t snap_reshare_delay(double minutes, const std::vector<std::int64_t>& allowed);

// A copy of the text member `key` of an object; otherwise Contract "Feld {key} fehlt".
Result<std::string, StoreError> required_string_field(const contract::Json& value,
                                                      std::string_view key);

// The compact JSON array text of a list of texts, in order, duplicates kept.
std::string post_ids_json(const std::vector<std::string>& post_ids);

}  // namespace velmari::store
