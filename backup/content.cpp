// The content check, the normalisation of unreadable drafts items, the fingerprint and the store
// builder of the backup content.
#include "backup/content.h"

#include <sodium.h>

#include <functional>
#include <utility>

#include "backup/crypto.h"
#include "core/hex.h"
#include "contract/conform.h"
#include "contract/contract_written.h"
#include "contract/json.h"
#include "contract/timestamp.h"
#include "contract/uuid.h"
#include "store/contract_use.h"
#include "store/drafts.h"
#include "store/statistics.h"

namespace velmari::backup {

namespace {

std::optional<std::string> canonical_uuid(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto id = contract::parse_uuid(value.get_ref<const std::string&>());
  if (!id) return std::nullopt;
  return id->to_string();
}

bool is_timestamp(const Json& value) {
  return value.is_string() && contract::parse_timestamp(value.get_ref<const std::string&>());
}

// The first number below 0 of an item's "stats" object, as the reader's text.
std::optional<std::string> negative_counter(const Json& stats) {
  for (const auto& [key, value] : stats.items()) {
    if (value.is_number_integer() && value.get<std::int64_t>() < 0) {
      return "invalid value: integer `" + value.dump() + "`, expected " + key +
             " as a statistics number of at least 0";
    }
  }
  return std::nullopt;
}

// The first statistics number below 0 in the canonical document, as the reader's text.
std::optional<std::string> negative_statistic(const Json& document) {
  for (const char* list : {"accountStats", "postStats"}) {
    auto items = document.find(list);
    if (items == document.end() || !items->is_array()) continue;
    for (const auto& item : *items) {
      auto stats = item.find("stats");
      if (stats == item.end() || !stats->is_object()) continue;
      if (auto issue = negative_counter(*stats)) return issue;
    }
  }
  return std::nullopt;
}

}  // namespace

const std::string_view kDeletedDraftsSql =
    "SELECT json_object('id', id, 'deletedAt', deleted_at) FROM draft_tombstones ORDER BY id";

const std::string_view kAccountStatsRowsSql =
    "SELECT json_object('channelId', channel_id, 'day', day, 'stats', json_object('followers', "
    "followers, 'fetchedAt', fetched_at))\n"
    "                                  FROM account_stats ORDER BY channel_id, day";

const std::string& post_stats_rows_sql() {
  static const std::string sql = [] {
    std::string pairs;
    for (std::size_t i = 0; i < store::kPostCounters.size(); ++i) {
      if (i > 0) pairs.append(", ");
      std::string c(store::kPostCounters[i]);
      pairs.append("'" + c + "', " + c);
    }
    return "SELECT json_object('postId', post_id, 'day', day, 'stats', json_object(" + pairs +
           ", 'fetchedAt', fetched_at))\n" + std::string(40, ' ') +
           "FROM post_stats ORDER BY post_id, day";
  }();
  return sql;
}

namespace {

// Whether snapping would change anything in `value`: a reshare delay that is not already one of
// the allowed ones. Reads only, so that an item without one is conformed without a copy.
bool needs_snapping(const Json& value) {
  if (value.is_array()) {
    for (const Json& e : value) {
      if (needs_snapping(e)) return true;
    }
    return false;
  }
  if (!value.is_object()) return false;
  if (auto reshares = value.find("reshares"); reshares != value.end() && reshares->is_array()) {
    for (const Json& r : *reshares) {
      if (!r.is_object()) continue;
      auto d = r.find("delayMinutes");
      if (d == r.end() || !d->is_number()) continue;
      if (!d->is_number_integer()) return true;  // snapping writes it as an integer
      const std::int64_t given = d->get<std::int64_t>();
      if (store::snap_reshare_delay(static_cast<double>(given), store::contract_use::allowed_reshare_delays()) != given) {
        return true;
      }
    }
  }
  for (const auto& [key, member_value] : value.items()) {
    if (needs_snapping(member_value)) return true;
  }
  return false;
}

}  // namespace

Result<ConformedContent, std::string> conform_backup_content(const Json& content) {
  if (!content.is_object()) {
    auto checked = contract::conform_backup_content(content);
    if (!checked) return Err(std::move(checked).error());
    return ConformedContent{std::move(checked).value(), {}};
  }
  // The document without its drafts is read as a whole; the drafts items one at a time, each
  // read straight from the content unless a reshare delay must be snapped first (then from a
  // snapped copy), so that the content is never copied whole.
  Json rest = Json::object();
  for (const auto& [key, value] : content.items()) {
    if (key != "drafts") rest[key] = value;
  }
  store::snap_reshare_delays(rest);
  ConformedContent out;
  Json fitting = Json::array();
  auto drafts = content.find("drafts");
  const bool listed = drafts != content.end() && drafts->is_array();
  if (listed) {
    out.items.reserve(drafts->size());
    for (const Json& given : *drafts) {
      std::optional<Json> snapped;
      if (needs_snapping(given)) {
        snapped = given;
        store::snap_reshare_delays(*snapped);
      }
      const Json& item = snapped ? *snapped : given;
      auto conformed = contract::conform_draft_record(item);
      if (conformed) {
        fitting.push_back(std::move(conformed).value());
        out.items.push_back({true, Json()});
      } else {
        out.items.push_back({false, snapped ? std::move(*snapped) : item});
      }
    }
  }
  // The fitting items are already in their conformed form, which is the drafts items' written
  // form too (the same record under other names): the document is read without them, and they
  // are put back afterwards, so that no draft is read twice.
  rest["drafts"] = Json::array();
  auto checked = contract::conform_backup_content(rest);
  if (!checked) return Err(std::move(checked).error());
  if (auto issue = negative_statistic(*checked)) return Err(std::move(*issue));
  out.document = std::move(checked).value();
  out.document["drafts"] = std::move(fitting);
  return out;
}

Result<Json, std::string> check_backup_content(const Json& content) {
  auto conformed = conform_backup_content(content);
  if (!conformed) return Err(std::move(conformed).error());
  Json& fitting = conformed->document["drafts"];
  Json all = Json::array();
  std::size_t next = 0;
  for (auto& item : conformed->items) {
    all.push_back(item.fits ? std::move(fitting[next++]) : std::move(item.value));
  }
  conformed->document["drafts"] = std::move(all);
  return std::move(conformed->document);
}

std::optional<Json> normalize_draft_record(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  auto draft = item.find("draft");
  if (draft == item.end() || !draft->is_object()) return std::nullopt;
  auto id = draft->find("id");
  auto canonical_id = id != draft->end() ? canonical_uuid(*id) : std::nullopt;
  if (!canonical_id) return std::nullopt;
  for (const char* key : {"createdAt", "updatedAt"}) {
    auto t = draft->find(key);
    if (t == draft->end() || !is_timestamp(*t)) return std::nullopt;
  }
  auto post_ids = item.find("postIds");
  if (post_ids == item.end() || !post_ids->is_array()) return std::nullopt;
  Json ids = Json::array();
  for (const auto& p : *post_ids) {
    auto canonical = canonical_uuid(p);
    if (!canonical) return std::nullopt;
    ids.push_back(std::move(*canonical));
  }
  Json out = item;
  out["draft"]["id"] = std::move(*canonical_id);
  out["postIds"] = std::move(ids);
  return out;
}

namespace {

// BLAKE2b-256 of the two texts one after the other.
std::string fingerprint_of_text(std::string_view head, std::string_view tail = {}) {
  ensure_sodium();
  crypto_generichash_state state;
  unsigned char digest[32];
  crypto_generichash_init(&state, nullptr, 0, sizeof digest);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(head.data()), head.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(tail.data()), tail.size());
  crypto_generichash_final(&state, digest, sizeof digest);
  return lower_hex(digest, sizeof digest);
}

// The canonical text of a content object, member by member, with the members named in `lists`
// written by their writers (each appends a canonical array text; false stops the writing) in
// place of the object's values. Gives where the "exportedAt" member lies with one of its
// separators (the text without that span is the text without the member), or none when a writer
// failed.
struct ListWriter {
  std::string_view key;
  std::function<bool(std::string&)> write;
};
std::optional<std::pair<std::size_t, std::size_t>> append_content(
    const Json& content, std::initializer_list<ListWriter> lists, std::string& text) {
  std::pair<std::size_t, std::size_t> stamp{0, 0};
  text.push_back('{');
  bool first = true;
  bool stamp_open = false;
  for (const auto& [key, value] : content.items()) {
    if (!first) text.push_back(',');
    if (stamp_open) {  // "exportedAt" was the first member: its span takes this comma
      stamp.second = text.size();
      stamp_open = false;
    }
    const std::size_t start = text.size() - (first ? 0 : 1);
    contract::append_json_string(key, text);
    text.push_back(':');
    const ListWriter* list = nullptr;
    for (const ListWriter& l : lists)
      if (l.key == key) list = &l;
    if (list) {
      if (!list->write(text)) return std::nullopt;
    } else {
      contract::append_canonical(value, text);
    }
    if (key == "exportedAt") {
      stamp = {start, text.size()};
      stamp_open = first;
    }
    first = false;
  }
  text.push_back('}');
  return stamp;
}

// The fingerprint of a content text, the "exportedAt" span left out.
std::string fingerprint_without(std::string_view text, std::pair<std::size_t, std::size_t> stamp) {
  return fingerprint_of_text(text.substr(0, stamp.first), text.substr(stamp.second));
}

// The checked content of everything but the drafts ("drafts" empty).
Result<Json, store::StoreError> read_content_without_drafts(store::Connection& db,
                                                            std::string_view exported_at) {
  Json content = Json::object();
  content["format"] = 1;
  content["exportedAt"] = std::string(exported_at);
  content["drafts"] = Json::array();
  struct Part {
    const char* key;
    std::string_view sql;
  };
  for (const Part& part : {Part{"deletedDrafts", kDeletedDraftsSql},
                           Part{"accountStats", kAccountStatsRowsSql},
                           Part{"postStats", post_stats_rows_sql()}}) {
    VELMARI_ASSIGN_OR_RETURN(std::vector<Json> items, query_json_rows(db, part.sql));
    Json list = Json::array();
    for (auto& i : items) list.push_back(std::move(i));
    content[part.key] = std::move(list);
  }
  auto checked = check_backup_content(std::move(content));
  if (!checked) return Err(store::StoreError::contract(checked.error()));
  return std::move(checked).value();
}

// What the content holds for a drafts row the contract did not take as it was stored: a row that
// fits came from the listing conformed and with its reshare intervals snapped, which is what the
// check would make of it; a row that does not goes through the check's own steps once it is
// normalised, and is left out when it cannot be.
std::optional<Json> content_item(store::DecodedDraft&& row) {
  if (!row.unfit) return std::move(row.record);
  auto normalised = normalize_draft_record(row.record);
  if (!normalised) return std::nullopt;
  store::snap_reshare_delays(*normalised);
  auto conformed = contract::conform_draft_record(*normalised);
  return conformed ? std::move(conformed).value() : std::move(*normalised);
}

}  // namespace

std::string fingerprint_backup_content(const Json& content) {
  std::string text;
  if (content.is_object()) {
    // The canonical text of the object without "exportedAt", written member by member so that
    // the content is not copied.
    text.push_back('{');
    bool first = true;
    for (const auto& [key, value] : content.items()) {
      if (key == "exportedAt") continue;
      if (!first) text.push_back(',');
      first = false;
      contract::append_json_string(key, text);
      text.push_back(':');
      contract::append_canonical(value, text);
    }
    text.push_back('}');
  } else {
    contract::append_canonical(content, text);
  }
  return fingerprint_of_text(text);
}

Result<std::vector<Json>, store::StoreError> query_json_rows(store::Connection& db,
                                                             std::string_view sql) {
  VELMARI_ASSIGN_OR_RETURN(store::Statement st, db.prepare_cached(sql));
  if (st.parameter_count() != 0) return Err(store::StoreError::sqlite("statement has parameters"));
  std::vector<Json> rows;
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    VELMARI_ASSIGN_OR_RETURN(std::string_view text, st.column_text_view(0));
    auto parsed = contract::parse_json(text);
    if (!parsed) return Err(store::StoreError::contract(parsed.error().to_string()));
    rows.push_back(std::move(parsed).value());
  }
  return rows;
}

Result<Json, store::StoreError> read_backup_content(store::Connection& db,
                                                    std::string_view exported_at) {
  VELMARI_ASSIGN_OR_RETURN(std::vector<store::DecodedDraft> rows, store::read_draft_rows(db));
  VELMARI_ASSIGN_OR_RETURN(Json checked, read_content_without_drafts(db, exported_at));
  Json drafts = Json::array();
  for (auto& row : rows) {
    if (auto item = content_item(std::move(row))) drafts.push_back(std::move(*item));
  }
  checked["drafts"] = std::move(drafts);
  return checked;
}

namespace {

// The rows of the marks and statistics queries as canonical array texts. A row already in the
// written form of its item (a canonical id, day and time, counters as integers or null) is
// written from its parsed value without building a tree; any other goes through the item's own
// conform step, which the document's check applies to each item alike. Keeps a parser and working
// space between rows; one reader per thread.
class ContentRows {
 public:
  // Appends the array text of the rows of `sql`; false when the query fails or a row does not
  // read as Item or holds a negative counter (the full read then gives the failure's text).
  template <class Item>
  bool append(store::Connection& db, std::string_view sql, std::string& out) {
    auto st = db.prepare_cached(sql);
    if (!st) return false;
    out.push_back('[');
    bool first = true;
    for (;;) {
      auto row = st->step();
      if (!row) return false;
      if (!*row) break;
      auto text = st->column_text_view(0);
      if (!text) return false;
      if (!first) out.push_back(',');
      first = false;
      if (!append_item<Item>(*text, out)) return false;
    }
    out.push_back(']');
    return true;
  }

 private:
  template <class Item>
  bool append_item(std::string_view text, std::string& out) {
    simdjson::dom::element value;
    if (parser_.parse(text.data(), text.size()).get(value) == simdjson::SUCCESS &&
        contract::is_written_form<Item>(value) && !has_negative_counter(value)) {
      contract::written::append_canonical(value, out);
      return true;
    }
    auto parsed = contract::parse_json(text);
    if (!parsed) return false;
    auto conformed = contract::conform<Item>(*parsed);
    if (!conformed) return false;
    if (const auto stats = conformed->find("stats");
        stats != conformed->end() && stats->is_object() && negative_counter(*stats)) {
      return false;
    }
    contract::append_canonical(*conformed, out);
    return true;
  }

  // A counter below 0 in the item's "stats" object, which the content check refuses.
  static bool has_negative_counter(simdjson::dom::element item) {
    simdjson::dom::element stats;
    if (item["stats"].get(stats) != simdjson::SUCCESS) return false;
    simdjson::dom::object counters;
    if (stats.get_object().get(counters) != simdjson::SUCCESS) return false;
    for (simdjson::dom::key_value_pair field : counters) {
      std::int64_t n = 0;
      if (field.value.get_int64().get(n) == simdjson::SUCCESS && n < 0) return true;
    }
    return false;
  }

  simdjson::dom::parser parser_;
};

// The content text from the rows as they are stored, written into `buffer`; none when any query
// fails or any part does not check, for the full read to give the failure. The parts are read in
// the text's member order, so that each is written once, where it belongs.
std::optional<ContentText> content_text_from_rows(store::Connection& db,
                                                  std::string_view exported_at,
                                                  std::string& buffer) {
  // The members other than the lists, checked as the document with empty lists.
  Json frame = Json::object();
  frame["format"] = 1;
  frame["exportedAt"] = std::string(exported_at);
  for (const char* list : {"drafts", "deletedDrafts", "accountStats", "postStats"})
    frame[list] = Json::array();
  auto checked = check_backup_content(std::move(frame));
  if (!checked) return std::nullopt;
  ContentRows rows;
  const auto stamp = append_content(
      *checked,
      {{"drafts", [&](std::string& out) {
          return static_cast<bool>(store::append_draft_rows_text(db, content_item, out));
        }},
       {"deletedDrafts", [&](std::string& out) {
          return rows.append<contract::BackupContentDeletedDraftsItem>(db, kDeletedDraftsSql, out);
        }},
       {"accountStats", [&](std::string& out) {
          return rows.append<contract::BackupContentAccountStatsItem>(db, kAccountStatsRowsSql, out);
        }},
       {"postStats", [&](std::string& out) {
          return rows.append<contract::BackupContentPostStatsItem>(db, post_stats_rows_sql(), out);
        }}},
      buffer);
  if (!stamp) return std::nullopt;
  ContentText out;
  out.text = std::move(buffer);
  out.fingerprint = fingerprint_without(out.text, *stamp);
  return out;
}

}  // namespace

std::size_t backup_content_room(store::Connection& db) {
  // Read from the file's header: no table is scanned.
  auto pages = store::query_int64(db, "PRAGMA page_count");
  auto page_size = store::query_int64(db, "PRAGMA page_size");
  if (!pages || !page_size || *pages <= 0 || *page_size <= 0) return 0;
  constexpr std::size_t kMost = std::size_t{256} << 20;
  const std::size_t bytes = static_cast<std::size_t>(*pages) * static_cast<std::size_t>(*page_size);
  return bytes < kMost / 2 ? 2 * bytes : kMost;
}

Result<ContentText, store::StoreError> read_backup_content_text(store::Connection& db,
                                                                std::string_view exported_at,
                                                                std::string buffer) {
  buffer.clear();
  if (auto text = content_text_from_rows(db, exported_at, buffer)) return std::move(*text);
  // Something did not read as stored: the full read gives its failure (or, should it pass, the
  // text of its document). What was written of the text is wiped first (only appended, so
  // nothing lies past its size).
  if (!buffer.empty()) sodium_memzero(buffer.data(), buffer.size());
  buffer.clear();
  VELMARI_ASSIGN_OR_RETURN(Json content, read_backup_content(db, exported_at));
  ContentText out;
  out.text = std::move(buffer);
  const auto stamp = append_content(content, {}, out.text);
  out.fingerprint = fingerprint_without(out.text, *stamp);
  return out;
}

std::string MergeSummary::to_json_text() const {
  std::string out = "{\"drafts\":" + std::to_string(counts.drafts) +
                    ",\"deleted\":" + std::to_string(counts.deleted) +
                    ",\"stats\":" + std::to_string(counts.stats) +
                    ",\"skipped\":" + std::to_string(counts.skipped) + ",\"fingerprint\":";
  contract::append_json_string(fingerprint, out);
  out.push_back('}');
  return out;
}

MergeSummary finish_backup_merge(shell::EventEmitter& events, const MergeCounts& counts,
                                 const Json& incoming) {
  if (counts.drafts + counts.deleted != 0) {
    (void)shell::emit_event(events, "drafts-changed", nullptr);
  }
  return {counts, fingerprint_backup_content(incoming)};
}

}  // namespace velmari::backup
