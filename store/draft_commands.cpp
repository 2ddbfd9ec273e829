// The draft commands: thin bodies over the drafts store, plus the post-id and deletion
// statements of their own on `drafts` and `draft_tombstones`.
#include "store/draft_commands.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "store/drafts.h"
#include "store/errors.h"

namespace velmari::store {
namespace {

using json = contract::Json;

// Both post-id statements take the draft id as ?1 and a JSON array as ?2, the order in which
// update_post_ids binds them.
constexpr std::string_view kMarkScheduledSql = "UPDATE drafts SET post_ids = ?2 WHERE id = ?1";
// json_each gives an array element's index as its key, so ordering by key keeps the stored order.
// Stored ["a","b","a","c"] with ?2 = ["a"] becomes ["b","c"]; if nothing is left, json_group_array
// yields [] and not NULL.
constexpr std::string_view kDropPostIdsSql =
    "UPDATE drafts SET post_ids = (SELECT json_group_array(value ORDER BY key) FROM "
    "json_each(drafts.post_ids)\n"
    "  WHERE value NOT IN (SELECT value FROM json_each(?2)))\n"
    "WHERE id = ?1";
constexpr std::string_view kDeleteSql = "DELETE FROM drafts WHERE id = ?1";
// An id that already has a tombstone gets the new time instead of failing on the conflict.
constexpr std::string_view kTombstoneSql =
    "INSERT INTO draft_tombstones (id, deleted_at) VALUES (?1, ?2) "
    "ON CONFLICT (id) DO UPDATE SET deleted_at = excluded.deleted_at";

CommandError command_error(const StoreError& e) { return store_error_to_command_error(e); }

// Succeeds even when no row has the id; a caller that cares reads db.changes() right afterwards,
// before another statement replaces the count.
Status<StoreError> update_post_ids(Connection& db, std::string_view sql, std::string_view id,
                                   const std::vector<std::string>& post_ids) {
  VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(sql));
  VELMARI_TRY(st.bind_text(1, id));
  VELMARI_TRY(st.bind_text(2, post_ids_json(post_ids)));
  return st.run();
}

// Runs inside the transaction that draft_delete has begun. An early return, or a failed COMMIT,
// can leave that transaction open, and the caller then rolls it back, so the deletion and its
// tombstone are stored together or not at all.
Status<StoreError> delete_with_mark(Connection& db, std::string_view id,
                                    std::string_view deleted_at) {
  {
    VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kDeleteSql));
    VELMARI_TRY(st.bind_text(1, id));
    VELMARI_TRY(st.run());
  }
  // The count is still the DELETE's here; it must be read before the INSERT, which sets its own.
  // An unknown id gives 0, so no tombstone is written and the empty transaction is committed.
  if (db.changes() > 0) {
    VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kTombstoneSql));
    VELMARI_TRY(st.bind_text(1, id));
    VELMARI_TRY(st.bind_text(2, deleted_at));
    VELMARI_TRY(st.run());
  }
  return db.execute_batch("COMMIT");
}

}  // namespace

Result<std::string, CommandError> drafts_list_text(Connection& db) {
  auto text = list_drafts_text(db);
  if (!text) return Err(command_error(text.error()));
  return std::move(text).value();
}

CommandJson draft_get(Connection& db, std::string_view id) {
  auto record = get_draft(db, id);
  if (!record) return Err(command_error(record.error()));
  return std::move(record).value();
}

CommandJson draft_save(Connection& db, std::string_view open_account_id,
                       std::string_view account_id, const json& draft,
                       const std::optional<std::string>& base_updated_at) {
  if (account_id != open_account_id) {
    return Err(profile_error_to_command_error(ProfileError::other_account(account_id),
                                              ProfileErrorCodes::AlwaysStore));
  }
  auto saved = save_draft(db, draft, base_updated_at);
  if (!saved) return Err(command_error(saved.error()));
  return json(nullptr);
}

CommandJson draft_mark_scheduled(Connection& db, std::string_view id,
                                 const std::vector<std::string>& post_ids) {
  auto done = update_post_ids(db, kMarkScheduledSql, id, post_ids);
  if (!done) return Err(command_error(done.error()));
  // SQLite counts rows the WHERE clause matched, even if the new value equals the old one. Marking
  // a draft again with the same ids therefore gives 1, and 0 means that the id is absent.
  if (db.changes() == 0) return Err(command_error(StoreError::missing(id)));
  return json(nullptr);
}

CommandJson draft_drop_post_ids(Connection& db, std::string_view id,
                                const std::vector<std::string>& post_ids) {
  auto done = update_post_ids(db, kDropPostIdsSql, id, post_ids);
  if (!done) return Err(command_error(done.error()));
  return json(nullptr);
}

CommandJson draft_delete(Connection& db, std::string_view id, std::string_view deleted_at) {
  // DEFERRED takes no database lock yet, so a busy database shows up at the DELETE or later. If
  // BEGIN itself fails, for instance because a transaction is already open, this returns without
  // rolling back that outer transaction.
  if (auto begun = db.execute_batch("BEGIN DEFERRED"); !begun) {
    return Err(command_error(begun.error()));
  }
  auto done = delete_with_mark(db, id, deleted_at);
  if (!done) {
    // The error in `done` was built before the rollback, so the rollback's own outcome cannot
    // replace it.
    db.rollback_quietly();
    return Err(command_error(done.error()));
  }
  return json(nullptr);
}

std::string utc_now_millis() { return utc_millis_text(std::chrono::system_clock::now()); }

std::string utc_millis_text(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Whole seconds and the remainder come from one millisecond count, so they cannot disagree: 1500
  // gives second 1 and remainder 500, printed as 1970-01-01T00:00:01.500Z. Finer fractions are cut
  // off, not rounded.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  // tm counts years from 1900 and months from 0, hence the additions. The zero-padded fields make
  // text order equal time order for four-digit years.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace velmari::store
