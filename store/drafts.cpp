// The drafts store: row decoding, the listings, reading one draft, the reshare snap and the save
// with its cross-field rules and conflict rule.
#include "store/drafts.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "store/contract_use.h"

namespace velmari::store {
namespace {

using json = contract::Json;

// Reads the drafts table as records or as JSON text and writes single drafts back under a conflict
// rule. Each read hands a row's two texts to decode_draft_row, but the text listings first try to
// answer a row straight from what is stored and decode it only when that fails. Both text listings
// share append_listing, which owns brackets and separators, while their callbacks write an item or
// take it back. A save conforms and checks the draft first; then save_draft opens the transaction,
// save_in_transaction decides, writes and commits, and save_draft rolls back on an error.
// UnscheduledDraftsCache keeps one listing's text until the content version changes.
constexpr std::string_view kListSql =
    "SELECT body, post_ids FROM drafts ORDER BY updated_at DESC, id";
// Must select body and post_ids in the same order as kListSql, because row_texts reads both
// statements by column index.
constexpr std::string_view kGetSql = "SELECT body, post_ids FROM drafts WHERE id = ?1";
constexpr std::string_view kStoredTimeSql = "SELECT updated_at FROM drafts WHERE id = ?1";
// On an existing row only body, send_at and updated_at are taken over. The created_at bound as ?4
// therefore counts only for an insert, and post_ids is not named on either path.
constexpr std::string_view kUpsertSql =
    "INSERT INTO drafts (id, body, send_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT (id) DO UPDATE SET body = excluded.body, send_at = excluded.send_at, "
    "updated_at = excluded.updated_at";

// The pointer leads into `object` and dies with it. Null means no such key or not an object; a key
// holding JSON null gives a pointer to that null.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Takes member's result directly, so a missing key and a value that is not text both become the
// empty text.
std::string text_or_empty(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Two time texts as instants: an unreadable text is earlier than every readable one, and two
// unreadable texts are equal.
std::strong_ordering compare_times(std::string_view a, std::string_view b) {
  auto ta = contract_use::read_timestamp(a);
  auto tb = contract_use::read_timestamp(b);
  // Compares readability alone: with only `b` readable this is false <=> true, which is less. Two
  // unreadable texts count as equal, so in a save an unreadable base matches an unreadable stored
  // time.
  if (!ta || !tb) return static_cast<bool>(ta) <=> static_cast<bool>(tb);
  return *ta <=> *tb;
}

// The current row's two texts, read in place (valid until the statement steps again).
Result<std::pair<std::string_view, std::string_view>, StoreError> row_texts(Statement& st) {
  VELMARI_ASSIGN_OR_RETURN(std::string_view body, st.column_text_view(0));
  VELMARI_ASSIGN_OR_RETURN(std::string_view post_ids, st.column_text_view(1));
  return std::pair{body, post_ids};
}

// The save's steps inside its transaction: stored time, conflict rule, upsert, commit.
Status<StoreError> save_in_transaction(Connection& db, const json& draft, const std::string& id,
                                       const std::string& updated_at,
                                       const std::optional<std::string>& base) {
  std::optional<std::string> stored;
  {
    // The block ends this statement before the upsert and the commit run. Without a row `stored`
    // stays empty, which the rules below read as a new draft.
    VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kStoredTimeSql));
    VELMARI_TRY(st.bind_text(1, id));
    VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
    if (row) {
      VELMARI_ASSIGN_OR_RETURN(stored, st.column_text(0));
    }
  }
  // With a base the stored time must be the very instant the caller started from. A stored 10:00
  // against a base of 09:00 is a conflict, and so is a base later than the stored time.
  if (stored && base) {
    if (compare_times(*stored, *base) != std::strong_ordering::equal) {
      return Err(StoreError::conflict(id, *stored, updated_at));
    }
  } else if (stored) {
    // Without a base only a strictly newer row refuses the save: against a stored 10:00, a draft
    // of 10:00 passes and one of 09:59 does not.
    if (compare_times(*stored, updated_at) == std::strong_ordering::greater) {
      return Err(StoreError::conflict(id, *stored, updated_at));
    }
  } else if (base) {
    // The caller edited a row that has since gone, and an upsert would bring it back. "fehlt"
    // stands where the stored time would be. With neither row nor base the draft is simply
    // inserted.
    return Err(StoreError::conflict(id, "fehlt", updated_at));
  }

  VELMARI_ASSIGN_OR_RETURN(std::string created_at, required_string_field(draft, "createdAt"));
  std::optional<std::string> send_at;
  // `send_at` stays empty unless sendTime is an object with a text `at`. It is bound either way,
  // so a draft that lost its send time does not keep the earlier one.
  if (const json* send = member(draft, "sendTime"); send && send->is_object()) {
    if (const json* at = member(*send, "at"); at && at->is_string())
      send_at = at->get<std::string>();
  }
  {
    // Scoped so that the statement is gone before COMMIT, which SQLite refuses while a write
    // statement is still running.
    VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kUpsertSql));
    VELMARI_TRY(st.bind_text(1, id));
    VELMARI_TRY(st.bind_text(2, contract_use::write_json(draft)));
    VELMARI_TRY(st.bind_optional_text(3, send_at));
    VELMARI_TRY(st.bind_text(4, created_at));
    VELMARI_TRY(st.bind_text(5, updated_at));
    VELMARI_TRY(st.run());
  }
  // A failed commit is returned like any other error, and save_draft then rolls back.
  return db.execute_batch("COMMIT");
}

}  // namespace

Result<std::string, StoreError> required_string_field(const json& value, std::string_view key) {
  if (value.is_object()) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string()) return it->get<std::string>();
  }
  return Err(StoreError::contract("Feld " + std::string(key) + " fehlt"));
}

std::int64_t snap_reshare_delay(double minutes, const std::vector<std::int64_t>& allowed) {
  double up = std::ceil(minutes);
  std::int64_t whole;
  // Casting NaN or an out-of-range double to an integer is undefined, so these cases are settled
  // before the cast. NaN counts as 0 minutes.
  if (std::isnan(up)) {
    // The double literal below rounds to 2^63, the first value too large for int64, hence >=. The
    // lower bound, -2^63, is exact.
    whole = 0;
  } else if (up >= 9223372036854775807.0) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (up <= -9223372036854775808.0) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(up);
  }
  // Takes the first match in list order, which is the nearest interval only if the list ascends.
  // With {5, 15, 60}, 15.2 becomes 16 and gives 60; 61 matches nothing and falls back to the
  // largest, 60. An empty list gives 0.
  for (std::int64_t a : allowed) {
    if (a >= whole) return a;
  }
  return allowed.empty() ? 0 : *std::max_element(allowed.begin(), allowed.end());
}

// Changes the value in place and recurses as deep as it nests, so `reshares` lists are found at
// any level.
void snap_reshare_delays(json& value) {
  if (value.is_array()) {
    for (auto& e : value) snap_reshare_delays(e);
    return;
  }
  if (!value.is_object()) return;
  auto reshares = value.find("reshares");
  if (reshares != value.end() && reshares->is_array()) {
    for (auto& r : *reshares) {
      if (!r.is_object()) continue;
      auto d = r.find("delayMinutes");
      // A delay that is missing or not a number is left as it is, for the contract to judge.
      if (d == r.end() || !d->is_number()) continue;
      *d = snap_reshare_delay(d->get<double>(), contract_use::allowed_reshare_delays());
    }
  }
  // Walks into the reshares just snapped as well, which reaches lists nested inside them.
  for (auto& [key, member_value] : value.items()) snap_reshare_delays(member_value);
}

// No path here returns an error: refused texts come back as an unfit row, so the callers' failures
// stem from the database calls.
Result<DecodedDraft, StoreError> decode_draft_row(std::string_view body,
                                                  std::string_view post_ids) {
  // A text the reader refuses is kept as stored: one such row must not hide the others. Post
  // ids that cannot be read are null, which the contract refuses, so the row is unfit.
  auto ids = contract_use::parse_json(post_ids);
  json ids_value = ids ? std::move(ids).value() : json(nullptr);
  auto draft = contract_use::parse_json(body);
  if (!draft) {
    json record = json::object();
    record["draft"] = nullptr;
    record["postIds"] = std::move(ids_value);
    // The body is copied because the view into the row ends at the statement's next step.
    return DecodedDraft{true, std::move(record), std::string(body)};
  }
  // Has to come before the contract check, which accepts only allowed intervals; a row with
  // another interval would otherwise be unfit.
  snap_reshare_delays(*draft);
  json record = json::object();
  record["draft"] = std::move(draft).value();
  record["postIds"] = std::move(ids_value);
  auto written = contract_use::conform_draft_record(record);
  if (written) return DecodedDraft{false, std::move(written).value(), std::nullopt};
  // Returns the record built above, snapped but not conformed, so a reader can still look into it.
  return DecodedDraft{true, std::move(record), std::nullopt};
}

Result<std::vector<DecodedDraft>, StoreError> read_draft_rows(Connection& db) {
  VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kListSql));
  std::vector<DecodedDraft> rows;
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    VELMARI_ASSIGN_OR_RETURN(auto texts, row_texts(st));
    // Decoding must finish before the next step, since both texts are views into the current row.
    VELMARI_ASSIGN_OR_RETURN(DecodedDraft decoded, decode_draft_row(texts.first, texts.second));
    rows.push_back(std::move(decoded));
  }
  return rows;
}

Result<std::vector<json>, StoreError> list_drafts(Connection& db) {
  VELMARI_ASSIGN_OR_RETURN(std::vector<DecodedDraft> rows, read_draft_rows(db));
  std::vector<json> records;
  records.reserve(rows.size());
  // Unfit rows stay in the list, and without the flag nothing but their content tells them apart.
  for (auto& r : rows) records.push_back(std::move(r.record));
  return records;
}

Result<std::string, StoreError> draft_rows_text(
    Connection& db, const std::function<std::optional<json>(DecodedDraft&&)>& other) {
  std::string out;
  VELMARI_TRY(append_draft_rows_text(db, other, out));
  return out;
}

namespace {

// Steps the listing between "[" and "]" appended to `out`, handing `item` each row's two texts and
// the index in `out` where the row's item goes, after its separator.
template <typename Item>
Status<StoreError> append_listing(Connection& db, std::string& out, Item&& item) {
  VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kListSql));
  contract_use::WrittenDraftRows written;
  out.push_back('[');
  // `out` may already hold the caller's text, so an empty array is recognised by this position and
  // not by a length of zero.
  const std::size_t first = out.size();
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    VELMARI_ASSIGN_OR_RETURN(auto texts, row_texts(st));
    const std::size_t before = out.size();
    // `before` is taken ahead of the comma, so a callback that resizes to it removes the separator
    // too. With A, a skipped row and C, the text goes "[A", "[A,", back to "[A", then "[A,C".
    if (before > first) out.push_back(',');
    VELMARI_TRY(item(written, texts.first, texts.second, before));
  }
  out.push_back(']');
  return {};
}

}  // namespace

Status<StoreError> append_draft_rows_text(
    Connection& db, const std::function<std::optional<json>(DecodedDraft&&)>& other,
    std::string& out) {
  return append_listing(
      db, out,
      [&](contract_use::WrittenDraftRows& written, std::string_view body, std::string_view post_ids,
          std::size_t before) -> Status<StoreError> {
        // A stored row in the written form is its own answer: reading it snaps nothing, since
        // every interval the contract accepts is an allowed one.
        if (written.append_record(body, post_ids, out)) return {};
        // `other` receives the decoded row as an rvalue and may move the record out.
        VELMARI_ASSIGN_OR_RETURN(DecodedDraft decoded, decode_draft_row(body, post_ids));
        if (auto item = other(std::move(decoded))) {
          out += contract_use::write_json(*item);
        } else {
          out.resize(before);
        }
        return {};
      });
}

Result<std::string, StoreError> unscheduled_drafts_text(Connection& db) {
  std::string out;
  VELMARI_TRY(append_unscheduled_drafts_text(db, out));
  return out;
}

Status<StoreError> append_unscheduled_drafts_text(Connection& db, std::string& out) {
  return append_listing(
      db, out,
      [&](contract_use::WrittenDraftRows& written, std::string_view body, std::string_view post_ids,
          std::size_t before) -> Status<StoreError> {
        // Written post ids are canonical text, so an empty list is exactly "[]"; a written row's
        // draft is its stored body.
        if (written.is_written(body, post_ids)) {
          if (post_ids == "[]") {
            out += body;
          } else {
            out.resize(before);
          }
          return {};
        }
        VELMARI_ASSIGN_OR_RETURN(DecodedDraft decoded, decode_draft_row(body, post_ids));
        const json* ids = member(decoded.record, "postIds");
        // Ids that could not be read are null here, not an empty list, so such a row is left out
        // just like a scheduled one.
        if (ids == nullptr || !ids->is_array() || !ids->empty()) {
          out.resize(before);
          return {};
        }
        const json* draft = member(decoded.record, "draft");
        // A row whose body could not be read but whose ids are "[]" is listed as null.
        out += contract_use::write_json(draft == nullptr ? json(nullptr) : *draft);
        return {};
      });
}

Status<StoreError> UnscheduledDraftsCache::append(Connection& db, std::string& out) {
  // The version is read before the rows: a change between the two shows in the next version.
  VELMARI_ASSIGN_OR_RETURN(ContentVersion now, db.content_version());
  // An empty `read_at_` equals no version, so the first call always reads.
  if (read_at_ != now) {
    // Cleared before the listing runs: if that fails, `text_` may hold half an array, and the
    // empty version forces a new reading next time.
    read_at_.reset();
    text_.clear();
    VELMARI_TRY(append_unscheduled_drafts_text(db, text_));
    read_at_ = now;
  }
  out += text_;
  return {};
}

Result<std::string, StoreError> list_drafts_text(Connection& db) {
  // Returns a value for every row, so unfit rows are listed too.
  return draft_rows_text(db, [](DecodedDraft&& row) -> std::optional<json> {
    return std::move(row.record);
  });
}

Result<json, StoreError> get_draft(Connection& db, std::string_view id) {
  VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kGetSql));
  VELMARI_TRY(st.bind_text(1, id));
  VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return Err(StoreError::missing(id));
  VELMARI_ASSIGN_OR_RETURN(auto texts, row_texts(st));
  VELMARI_ASSIGN_OR_RETURN(DecodedDraft decoded, decode_draft_row(texts.first, texts.second));
  if (!decoded.unfit) return std::move(decoded.record);
  if (decoded.undecodable_body) return Err(StoreError::hidden(id));
  // The draft's own id may be absent or not text, and the error then carries an empty id.
  return Err(StoreError::hidden(text_or_empty(member(decoded.record["draft"], "id"))));
}

Status<StoreError> save_draft(Connection& db, const json& draft,
                              const std::optional<std::string>& base_updated_at) {
  // From here on only the conformed draft is used, so the checks see exactly what is stored. A
  // refusal before BEGIN has no transaction to undo.
  auto written = contract_use::conform_draft(draft);
  if (!written) return Err(StoreError::contract(written.error()));
  const json& w = *written;
  if (auto issue = contract_use::draft_cross_field_issue(w)) {
    return Err(StoreError::inconsistent(*issue));
  }
  VELMARI_ASSIGN_OR_RETURN(std::string id, required_string_field(w, "id"));
  VELMARI_ASSIGN_OR_RETURN(std::string updated_at, required_string_field(w, "updatedAt"));

  // DEFERRED takes no lock yet; the time query starts the read and the upsert asks for the write
  // lock, both within one transaction.
  VELMARI_TRY(db.execute_batch("BEGIN DEFERRED"));
  auto done = save_in_transaction(db, w, id, updated_at, base_updated_at);
  // Covers conflicts, failed statements and a failed commit alike. The caller gets the first
  // error, not the outcome of the rollback.
  if (!done) db.rollback_quietly();
  return done;
}

std::string post_ids_json(const std::vector<std::string>& post_ids) {
  // Starts as an array so that no ids give "[]", the text the unscheduled listing looks for, and
  // not null.
  json list = json::array();
  for (const auto& id : post_ids) list.push_back(id);
  return contract_use::write_json(list);
}

}  // namespace velmari::store
