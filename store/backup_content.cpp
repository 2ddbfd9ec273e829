// The backup content and logo readers, with the row helpers the backup shares.
#include "store/backup_content.h"

#include "store/app_meta.h"
#include "store/contract_use.h"
#include "store/drafts.h"
#include "store/statistics.h"

namespace velmari::store {

using nlohmann::json;

// Assembles a profile's backup document and reads its logo settings. Draft rows come already
// decoded, and those marked unfit pass through a lenient normaliser; the other three lists are
// rendered as JSON text by SQLite itself, one object per row, and parsed here. The assembled
// document then goes through one check that tolerates unfit drafts but nothing else out of shape.
// Each list has a fixed sort order, so unchanged data gives the same sequence.
const std::string_view kDeletedDraftsSql =
    "SELECT json_object('id', id, 'deletedAt', deleted_at) FROM draft_tombstones ORDER BY id";

const std::string_view kAccountStatsRowsSql =
    "SELECT json_object('channelId', channel_id, 'day', day, 'stats', json_object('followers', "
    "followers, 'fetchedAt', fetched_at))\n"
    "                                  FROM account_stats ORDER BY channel_id, day";

const std::string& post_stats_rows_sql() {
  // Built on the first call and kept for the life of the process, so views of the text stay valid.
  // Each counter name serves as both JSON key and column: counters a and b would give 'a', a, 'b',
  // b. The padding is part of the statement text.
  static const std::string sql = [] {
    std::string pairs;
    for (std::size_t i = 0; i < kPostCounters.size(); ++i) {
      if (i > 0) pairs.append(", ");
      std::string c(kPostCounters[i]);
      pairs.append("'" + c + "', " + c);
    }
    return "SELECT json_object('postId', post_id, 'day', day, 'stats', json_object(" + pairs +
           ", 'fetchedAt', fetched_at))\n" + std::string(40, ' ') +
           "FROM post_stats ORDER BY post_id, day";
  }();
  return sql;
}

Result<std::vector<json>, StoreError> query_json_rows(Connection& db, std::string_view sql) {
  VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(sql));
  // SQLite reads an unbound parameter as NULL, which would quietly change the result, so such a
  // statement is refused before its first step.
  if (st.parameter_count() != 0) return Err(StoreError::sqlite("statement has parameters"));
  std::vector<json> rows;
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    VELMARI_ASSIGN_OR_RETURN(std::string text, st.column_text(0));
    auto parsed = contract_use::parse_json(text);
    if (!parsed) return Err(StoreError::contract(parsed.error()));
    rows.push_back(std::move(parsed).value());
  }
  return rows;
}

std::optional<json> normalize_draft_record(const json& item) {
  if (!item.is_object()) return std::nullopt;
  auto draft = item.find("draft");
  if (draft == item.end() || !draft->is_object()) return std::nullopt;
  auto text_of = [](const json& object, const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text_of(*draft, "id");
  auto canonical_id = id ? contract_use::canonical_uuid(*id) : std::nullopt;
  if (!canonical_id) return std::nullopt;
  // The two times only have to be readable; their stored text is kept as it is.
  for (const char* key : {"createdAt", "updatedAt"}) {
    auto t = text_of(*draft, key);
    if (!t || !contract_use::read_timestamp(*t)) return std::nullopt;
  }
  auto post_ids = item.find("postIds");
  if (post_ids == item.end() || !post_ids->is_array()) return std::nullopt;
  json ids = json::array();
  for (const auto& p : *post_ids) {
    auto canonical = p.is_string() ? contract_use::canonical_uuid(p.get<std::string>())
                                   : std::nullopt;
    // One unreadable post id rejects the whole record, so a list is never silently shortened.
    if (!canonical) return std::nullopt;
    ids.push_back(*canonical);
  }
  // Working on a copy carries along every member that is not rewritten below.
  json out = item;
  out["draft"]["id"] = *canonical_id;
  out["postIds"] = std::move(ids);
  return out;
}

Result<json, std::string> check_backup_content(json content) {
  // Snapping comes before the split, so fitting and unfit drafts alike carry the snapped
  // intervals.
  snap_reshare_delays(content);
  std::vector<json> items;
  json fitting = json::array();
  if (content.is_object()) {
    auto drafts = content.find("drafts");
    if (drafts != content.end() && drafts->is_array()) {
      for (const auto& item : *drafts) {
        // Every draft goes into items in its original order, but only conformed ones also go into
        // fitting. With A, X, B where X does not fit, fitting is A, B and items is A, X, B.
        auto conformed = contract_use::conform_draft_record(item);
        if (conformed) {
          fitting.push_back(*conformed);
          items.push_back(std::move(conformed).value());
        } else {
          items.push_back(item);
        }
      }
    }
    // The document check sees only the fitting drafts, because one unfit draft would otherwise
    // fail the entire backup.
    content["drafts"] = std::move(fitting);
  }
  auto checked = contract_use::conform_backup_content(content);
  if (!checked) return Err(std::move(checked).error());
  // The full list replaces the checked one, which puts the unfit drafts back in their old
  // positions.
  json all = json::array();
  for (auto& item : items) all.push_back(std::move(item));
  (*checked)["drafts"] = std::move(all);
  return std::move(checked).value();
}

Result<json, StoreError> read_backup_content(Connection& db, std::string_view exported_at) {
  VELMARI_ASSIGN_OR_RETURN(std::vector<DecodedDraft> rows, read_draft_rows(db));
  json drafts = json::array();
  for (auto& row : rows) {
    if (!row.unfit) {
      drafts.push_back(std::move(row.record));
    } else if (auto normalised = normalize_draft_record(row.record)) {
      drafts.push_back(std::move(*normalised));
    }
  }
  json content = json::object();
  content["format"] = 1;
  content["exportedAt"] = std::string(exported_at);
  content["drafts"] = std::move(drafts);
  struct Part {
    const char* key;
    std::string_view sql;
  };
  for (const Part& part : {Part{"deletedDrafts", kDeletedDraftsSql},
                           Part{"accountStats", kAccountStatsRowsSql},
                           Part{"postStats", post_stats_rows_sql()}}) {
    // A failing list ends the whole read, and what was gathered so far is dropped.
    VELMARI_ASSIGN_OR_RETURN(std::vector<json> items, query_json_rows(db, part.sql));
    json list = json::array();
    for (auto& i : items) list.push_back(std::move(i));
    content[part.key] = std::move(list);
  }
  auto checked = check_backup_content(std::move(content));
  if (!checked) return Err(StoreError::contract(checked.error()));
  return std::move(checked).value();
}

Result<std::optional<json>, StoreError> read_logo_settings(Connection& db) {
  VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> text, read_app_meta(db, "logo"));
  // No stored logo is a success with an empty optional, which callers must tell apart from an
  // error.
  if (!text) return std::optional<json>{};
  auto parsed = contract_use::parse_json(*text);
  if (!parsed) return Err(StoreError::contract(parsed.error()));
  auto conformed = contract_use::conform_logo_settings(*parsed);
  if (!conformed) return Err(StoreError::contract(conformed.error()));
  return std::optional<json>(std::move(conformed).value());
}

}  // namespace velmari::store
