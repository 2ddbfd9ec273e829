// The merge of backup content, one transaction.
#include "backup/merge.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "contract/json.h"
#include "contract/timestamp.h"
#include "store/drafts.h"
#include "store/statistics.h"

namespace velmari::backup {

namespace {

using store::StoreError;
using Instant = std::optional<contract::Timestamp>;

// A member of the checked document, which always has all six; null otherwise.
const Json& member(const Json& object, const char* key) {
  // Static because a reference is returned: a missing member still has a value to refer to after
  // the call. Being null, it makes the callers' is_array() tests and loops do nothing.
  static const Json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

Instant instant(std::string_view text) {
  auto t = contract::parse_timestamp(text);
  if (!t) return std::nullopt;
  return *t;
}

// Runs a query with one placeholder and gives column 0 of its first row. None means there is no
// row; a failed read is an error.
Result<std::optional<std::string>, StoreError> stored_text(store::Connection& db,
                                                           std::string_view sql,
                                                           std::string_view id) {
  VELMARI_ASSIGN_OR_RETURN(store::Statement st, db.prepare_cached(sql));
  VELMARI_TRY(st.bind_text(1, id));
  VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return std::optional<std::string>();
  VELMARI_ASSIGN_OR_RETURN(std::string text, st.column_text(0));
  return std::optional<std::string>(std::move(text));
}

// Keeps the later deletion time per id and deletes the stored drafts that a mark covers.
// merge_draft looks the marks up in draft_tombstones, so this has to run before it.
Status<StoreError> merge_marks(store::Connection& db, const Json& marks, MergeCounts& counts) {
  if (!marks.is_array()) return {};
  for (const Json& mark : marks) {
    VELMARI_ASSIGN_OR_RETURN(std::string id, store::required_string_field(mark, "id"));
    VELMARI_ASSIGN_OR_RETURN(std::string deleted_at,
                             store::required_string_field(mark, "deletedAt"));
    const Instant incoming = instant(deleted_at);
    VELMARI_ASSIGN_OR_RETURN(
        std::optional<std::string> stored,
        stored_text(db, "SELECT deleted_at FROM draft_tombstones WHERE id = ?1", id));
    // A new id is written even if its time does not parse. A stored mark gives way only to a
    // readable time that is later or that meets an unreadable one: stored 10:00 stays for an
    // incoming 10:00 and is replaced by 11:00.
    bool write = !stored.has_value();
    if (stored && incoming) {
      const Instant kept = instant(*stored);
      write = !kept || *incoming > *kept;
    }
    if (write) {
      VELMARI_ASSIGN_OR_RETURN(
          store::Statement st,
          db.prepare_cached("INSERT INTO draft_tombstones (id, deleted_at) VALUES (?1, ?2) "
                            "ON CONFLICT (id) DO UPDATE SET deleted_at = excluded.deleted_at"));
      VELMARI_TRY(st.bind_text(1, id));
      VELMARI_TRY(st.bind_text(2, deleted_at));
      VELMARI_TRY(st.run());
    }
    VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> row_updated,
                             stored_text(db, "SELECT updated_at FROM drafts WHERE id = ?1", id));
    if (!row_updated) continue;
    const Instant row_at = instant(*row_updated);
    // A tie goes to the deletion: a mark of 12:00 removes a draft updated at 12:00 and leaves one
    // updated at 12:01.
    const bool remove = !row_at || (incoming && *incoming >= *row_at);
    if (!remove) continue;
    VELMARI_ASSIGN_OR_RETURN(store::Statement st,
                             db.prepare_cached("DELETE FROM drafts WHERE id = ?1"));
    VELMARI_TRY(st.bind_text(1, id));
    VELMARI_TRY(st.run());
    ++counts.deleted;
  }
  return {};
}

// Anything but a JSON array of strings is an error and ends the whole merge. Reading it as empty
// would let merge_draft overwrite the stored ids.
Result<std::vector<std::string>, StoreError> read_post_ids(std::string_view text) {
  auto parsed = contract::parse_json(text);
  if (!parsed) return Err(StoreError::contract(parsed.error().to_string()));
  if (!parsed->is_array()) {
    return Err(StoreError::contract("invalid type: stored post ids, expected a sequence"));
  }
  std::vector<std::string> ids;
  for (const Json& id : *parsed) {
    if (!id.is_string()) {
      return Err(StoreError::contract("invalid type: stored post id, expected a string"));
    }
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

// Decides in three steps: a deletion mark can drop the item, the post ids of both sides are
// united, and the later updatedAt decides whose body stays.
Status<StoreError> merge_draft(store::Connection& db, const Json& item, MergeCounts& counts) {
  const Json empty = Json::object();
  auto draft_it = item.is_object() ? item.find("draft") : item.end();
  const Json& draft = (item.is_object() && draft_it != item.end()) ? *draft_it : empty;
  VELMARI_ASSIGN_OR_RETURN(std::string id, store::required_string_field(draft, "id"));
  VELMARI_ASSIGN_OR_RETURN(std::string updated_at,
                           store::required_string_field(draft, "updatedAt"));
  const Instant incoming = instant(updated_at);

  VELMARI_ASSIGN_OR_RETURN(
      std::optional<std::string> mark,
      stored_text(db, "SELECT deleted_at FROM draft_tombstones WHERE id = ?1", id));
  if (mark) {
    const Instant mark_at = instant(*mark);
    // The draft must be strictly later than the mark, the counterpart of the tie in merge_marks:
    // with a mark of 12:00, a draft of 12:00 is dropped and one of 12:01 is merged, whichever side
    // the mark came from.
    const bool merged = incoming && (!mark_at || *incoming > *mark_at);
    if (!merged) return {};
  }

  std::vector<std::string> post_ids;
  if (auto p = item.find("postIds"); p != item.end() && p->is_array()) {
    for (const Json& id_value : *p) {
      if (id_value.is_string()) post_ids.push_back(id_value.get<std::string>());
    }
  }

  VELMARI_ASSIGN_OR_RETURN(
      store::Statement row,
      db.prepare_cached("SELECT updated_at, post_ids FROM drafts WHERE id = ?1"));
  VELMARI_TRY(row.bind_text(1, id));
  VELMARI_ASSIGN_OR_RETURN(bool exists, row.step());
  bool newer = true;
  std::string stored_post_ids;
  if (exists) {
    VELMARI_ASSIGN_OR_RETURN(std::string row_updated, row.column_text(0));
    VELMARI_ASSIGN_OR_RETURN(stored_post_ids, row.column_text(1));
    VELMARI_ASSIGN_OR_RETURN(std::vector<std::string> stored_ids, read_post_ids(stored_post_ids));
    // Incoming ids keep their order and the stored ones not among them follow: incoming a, b and
    // stored b, c give a, b, c. This happens before the times are compared, so no stored id is
    // lost whichever body wins.
    for (auto& s : stored_ids) {
      if (std::find(post_ids.begin(), post_ids.end(), s) == post_ids.end()) {
        post_ids.push_back(std::move(s));
      }
    }
    const Instant row_at = instant(row_updated);
    // On equal times the stored row keeps its body, so merging the same backup again does not
    // rewrite it. An incoming time that does not parse never replaces an existing row.
    newer = incoming && (!row_at || *incoming > *row_at);
  }
  // Ends the SELECT before the same row is written; both columns have been copied into strings by
  // now.
  row.reset();
  const std::string merged_ids = store::post_ids_json(post_ids);

  if (newer) {
    VELMARI_ASSIGN_OR_RETURN(std::string created_at,
                             store::required_string_field(draft, "createdAt"));
    std::optional<std::string> send_at;
    if (auto st = draft.find("sendTime"); st != draft.end() && st->is_object()) {
      if (auto at = st->find("at"); at != st->end() && at->is_string()) {
        send_at = at->get<std::string>();
      }
    }
    // created_at is not in the update list, so an existing row keeps its own, while body, send_at,
    // post_ids and updated_at are replaced together.
    VELMARI_ASSIGN_OR_RETURN(
        store::Statement write,
        db.prepare_cached(
            "INSERT INTO drafts (id, body, send_at, post_ids, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (id) DO UPDATE SET body = excluded.body, "
            "send_at = excluded.send_at, post_ids = excluded.post_ids, "
            "updated_at = excluded.updated_at"));
    VELMARI_TRY(write.bind_text(1, id));
    VELMARI_TRY(write.bind_text(2, contract::write_canonical(draft)));
    VELMARI_TRY(write.bind_optional_text(3, send_at));
    VELMARI_TRY(write.bind_text(4, merged_ids));
    VELMARI_TRY(write.bind_text(5, created_at));
    VELMARI_TRY(write.bind_text(6, updated_at));
    VELMARI_TRY(write.run());
    ++counts.drafts;
  } else if (merged_ids != stored_post_ids) {
    // Here the stored body and updated_at stay and only the ids change. The comparison is on the
    // JSON text, so the same ids in another order also count as a change; equal text writes and
    // counts nothing.
    VELMARI_ASSIGN_OR_RETURN(store::Statement write,
                             db.prepare_cached("UPDATE drafts SET post_ids = ?2 WHERE id = ?1"));
    VELMARI_TRY(write.bind_text(1, id));
    VELMARI_TRY(write.bind_text(2, merged_ids));
    VELMARI_TRY(write.run());
    ++counts.drafts;
  }
  return {};
}

// One statistics column on an existing row: a later fetch takes the incoming value unless it is
// null; an earlier or unreadable one keeps the stored value unless that is null.
std::string column_rule(std::string_view table, std::string_view column) {
  // julianday gives null for a time it cannot read; coalesce turns that into 0, which means not
  // later.
  const std::string later = "coalesce(julianday(excluded.fetched_at) > julianday(" +
                            std::string(table) + ".fetched_at), 0)";
  const std::string c(column);
  const std::string stored = std::string(table) + "." + c;
  // With 100 stored at 10:00, an incoming 120 at 11:00 gives 120, while null at 11:00 or 90 at
  // 09:00 leaves 100. With null stored at 10:00, the 90 of 09:00 is taken.
  return c + " = CASE WHEN " + later + " THEN coalesce(excluded." + c + ", " + stored +
         ") ELSE coalesce(" + stored + ", excluded." + c + ") END";
}

// The same test as in column_rule, so time and values follow one decision; on a tie the stored
// time stays. SQLite evaluates the assignments against the old row, so changing fetched_at does
// not affect the column rules beside it.
std::string fetched_at_rule(std::string_view table) {
  const std::string t(table);
  return "fetched_at = CASE WHEN coalesce(julianday(excluded.fetched_at) > julianday(" + t +
         ".fetched_at), 0) THEN excluded.fetched_at ELSE " + t + ".fetched_at END";
}

// Built on first use and kept. A new channel and day takes the values as bound; the rules apply
// only to an existing row.
const std::string& account_stats_sql() {
  static const std::string sql =
      "INSERT INTO account_stats (channel_id, day, followers, fetched_at) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT (channel_id, day) DO UPDATE SET " +
      column_rule("account_stats", "followers") + ", " + fetched_at_rule("account_stats");
  return sql;
}

const std::string& post_stats_sql() {
  static const std::string sql = [] {
    std::string columns, values, rules;
    // ?1 and ?2 are the post and the day, so the counters start at ?3 and fetched_at takes the
    // number after the last: two counters would be ?3 and ?4, with fetched_at at ?5. merge_stats
    // relies on this numbering and walks store::kPostCounters in the same order.
    int index = 3;
    for (auto c : store::kPostCounters) {
      columns += ", " + std::string(c);
      values += ", ?" + std::to_string(index++);
      rules += column_rule("post_stats", c) + ", ";
    }
    return "INSERT INTO post_stats (post_id, day" + columns + ", fetched_at) VALUES (?1, ?2" +
           values + ", ?" + std::to_string(index) + ") ON CONFLICT (post_id, day) DO UPDATE SET " +
           rules + fetched_at_rule("post_stats");
  }();
  return sql;
}

// A missing or non-integer counter becomes null, which column_rule treats as unknown. Binding 0
// instead would replace a known count on a later fetch.
Status<StoreError> bind_number(store::Statement& st, int index, const Json& stats,
                               std::string_view key) {
  auto it = stats.find(key);
  if (it != stats.end() && it->is_number_integer()) return st.bind_int64(index, it->get<std::int64_t>());
  return st.bind_null(index);
}

Status<StoreError> merge_stats(store::Connection& db, const Json& document, MergeCounts& counts) {
  if (const auto& items = member(document, "accountStats"); items.is_array()) {
    for (const Json& item : items) {
      VELMARI_ASSIGN_OR_RETURN(std::string channel, store::required_string_field(item, "channelId"));
      VELMARI_ASSIGN_OR_RETURN(std::string day, store::required_string_field(item, "day"));
      const Json& stats = member(item, "stats");
      VELMARI_ASSIGN_OR_RETURN(std::string fetched, store::required_string_field(stats, "fetchedAt"));
      VELMARI_ASSIGN_OR_RETURN(store::Statement st, db.prepare_cached(account_stats_sql()));
      VELMARI_TRY(st.bind_text(1, channel));
      VELMARI_TRY(st.bind_text(2, day));
      VELMARI_TRY(bind_number(st, 3, stats, "followers"));
      VELMARI_TRY(st.bind_text(4, fetched));
      VELMARI_TRY(st.run());
      ++counts.stats;
    }
  }
  if (const auto& items = member(document, "postStats"); items.is_array()) {
    for (const Json& item : items) {
      VELMARI_ASSIGN_OR_RETURN(std::string post, store::required_string_field(item, "postId"));
      VELMARI_ASSIGN_OR_RETURN(std::string day, store::required_string_field(item, "day"));
      const Json& stats = member(item, "stats");
      VELMARI_ASSIGN_OR_RETURN(std::string fetched, store::required_string_field(stats, "fetchedAt"));
      VELMARI_ASSIGN_OR_RETURN(store::Statement st, db.prepare_cached(post_stats_sql()));
      VELMARI_TRY(st.bind_text(1, post));
      VELMARI_TRY(st.bind_text(2, day));
      int index = 3;
      for (auto c : store::kPostCounters) VELMARI_TRY(bind_number(st, index++, stats, c));
      VELMARI_TRY(st.bind_text(index, fetched));
      VELMARI_TRY(st.run());
      ++counts.stats;
    }
  }
  return {};
}

}  // namespace

// Checks and sorts the content before the transaction opens, then stores marks, drafts and
// statistics all together or not at all. The connection must have no open transaction, since
// SQLite refuses a nested BEGIN.
Result<MergeCounts, StoreError> merge_backup_content(store::Connection& db, const Json& content) {
  auto conformed = conform_backup_content(content);
  if (!conformed) return Err(StoreError::contract(conformed.error()));
  MergeCounts counts;
  std::vector<Json> unfit;
  for (auto& item : conformed->items) {
    if (item.fits) continue;
    // An item that does not fit gets a second chance in normalised form; if that fails too, it is
    // counted as skipped and the merge goes on.
    if (auto normalised = normalize_draft_record(item.value)) {
      unfit.push_back(std::move(*normalised));
    } else {
      ++counts.skipped;
    }
  }
  const Json& document = conformed->document;

  // VELMARI_TRY returns from the lambda, so a failure at any step, COMMIT included, reaches the
  // one rollback below.
  auto attempt = [&]() -> Status<StoreError> {
    VELMARI_TRY(db.execute_batch("BEGIN DEFERRED"));
    VELMARI_TRY(merge_marks(db, member(document, "deletedDrafts"), counts));
    for (const Json& item : member(document, "drafts")) VELMARI_TRY(merge_draft(db, item, counts));
    // These follow the same rules as the drafts above, so for an id in both groups the later
    // updatedAt wins.
    for (const Json& item : unfit) VELMARI_TRY(merge_draft(db, item, counts));
    VELMARI_TRY(merge_stats(db, document, counts));
    return db.execute_batch("COMMIT");
  };
  if (auto done = attempt(); !done) {
    // The counts made so far are dropped with the changes they describe; the caller gets only the
    // error.
    db.rollback_quietly();
    return Err(std::move(done).error());
  }
  return counts;
}

}  // namespace velmari::backup
