// Daily post and account statistics: the record statements with their coalescing update, the
// history queries read back through the contract's daily types, and the transactional deletion.
#include "store/statistics.h"

#include <optional>

#include "store/contract_use.h"
#include "store/drafts.h"

namespace velmari::store {
namespace {

using json = contract::Json;

// Each counter c becomes before + c + after, joined by separator.
std::string join_counters(std::string_view before, std::string_view after,
                          std::string_view separator) {
  // The separator goes in front of every name but the first, so none trails. With "excluded.", "
  // IS NOT NULL" and " OR " the text starts "excluded.views IS NOT NULL OR excluded.reach IS NOT
  // NULL".
  std::string out;
  for (std::size_t i = 0; i < kPostCounters.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(before);
    out.append(kPostCounters[i]);
    out.append(after);
  }
  return out;
}

// The column list follows kPostCounters, but the placeholders are spelled out: ?1 and ?2 are the
// key, ?3 to ?9 the seven counters, ?10 fetched_at. Changing the number of counters means changing
// this list and the index at which record_post_stats binds fetched_at.
std::string build_post_stats_record_sql() {
  std::string columns = join_counters("", "", ", ");
  std::string updates;
  for (std::size_t i = 0; i < kPostCounters.size(); ++i) {
    if (i > 0) updates.append(", ");
    std::string c(kPostCounters[i]);
    // In an upsert excluded.views is the incoming value and plain views the stored one. A stored
    // 120 survives an incoming null, while an incoming 0 is a number and replaces it.
    updates.append(c + " = coalesce(excluded." + c + ", " + c + ")");
  }
  // One delivered counter is enough to move fetched_at. This governs only the conflict branch: the
  // first row of a day takes its fetched_at even when all counters are null.
  std::string any = join_counters("excluded.", " IS NOT NULL", " OR ");
  return "INSERT INTO post_stats (post_id, day, " + columns +
         ", fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n" +
         std::string(13, ' ') + "ON CONFLICT (post_id, day) DO UPDATE SET " + updates + ",\n" +
         std::string(15, ' ') + "fetched_at = CASE WHEN " + any +
         " THEN excluded.fetched_at ELSE fetched_at END";
}

// SQLite assembles the stats object itself, with a NULL counter as JSON null. Sorting day as text
// sorts by date, because YYYY-MM-DD has fixed widths and puts the year first.
std::string build_post_stats_history_sql() {
  std::string pairs;
  for (std::size_t i = 0; i < kPostCounters.size(); ++i) {
    if (i > 0) pairs.append(", ");
    std::string c(kPostCounters[i]);
    pairs.append("'" + c + "', " + c);
  }
  return "SELECT day, json_object(" + pairs +
         ", 'fetchedAt', fetched_at) FROM post_stats WHERE post_id = ?1 ORDER BY day";
}

int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

// Reads a counter of a written stats value: an integer or null.
Result<std::optional<std::int64_t>, StoreError> counter(const json& stats, std::string_view key) {
  // A missing member is an error, a null one an empty optional: only null means that the figure
  // was not delivered.
  auto it = stats.find(std::string(key));
  if (it == stats.end()) return Err(StoreError::contract("Feld " + std::string(key) + " fehlt"));
  if (it->is_null()) return std::optional<std::int64_t>{};
  if (it->is_number_integer()) {
    // An unsigned value past INT64_MAX, such as 9223372036854775808, would not survive the
    // conversion to a signed integer below, so it is refused first.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) {
      return Err(StoreError::contract("Feld " + std::string(key) + " ist zu groß"));
    }
    return std::optional<std::int64_t>(it->get<std::int64_t>());
  }
  return Err(StoreError::contract("Feld " + std::string(key) + " ist keine ganze Zahl"));
}

// "2025-02-30" is refused here, while "2025-2-30", nine characters long, passes through. The
// length is tested first so that positions 4 and 7 exist.
Status<StoreError> check_day(std::string_view day) {
  // Only a day of the tables' shape is ours to refuse; any other shape is left to the table
  // check, which answers it as the database failure it has always been.
  bool shaped = day.size() == 10 && day[4] == '-' && day[7] == '-';
  for (std::size_t i = 0; shaped && i < day.size(); ++i) {
    if (i != 4 && i != 7 && digit(day[i]) < 0) shaped = false;
  }
  if (shaped && !is_calendar_day(day)) {
    return Err(StoreError::contract(std::string(day) + " ist kein Kalendertag"));
  }
  return {};
}

// The NULL bound here is what coalesce in the record statements answers by keeping the stored
// number.
Status<StoreError> bind_counter(Statement& st, int index, const std::optional<std::int64_t>& v) {
  return v ? st.bind_int64(index, *v) : st.bind_null(index);
}

// Runs a history query whose rows are (day, json_object text) and reads each as its daily type.
template <class Conform>
Result<json, StoreError> read_history(Statement& st, Conform conform) {
  // Stays an empty array when the query has no rows; that is a success, not an error.
  json items = json::array();
  for (;;) {
    VELMARI_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    VELMARI_ASSIGN_OR_RETURN(std::string day, st.column_text(0));
    VELMARI_ASSIGN_OR_RETURN(std::string text, st.column_text(1));
    auto parsed = contract_use::parse_json(text);
    if (!parsed) return Err(StoreError::contract(parsed.error()));
    json item = json::object();
    item["day"] = day;
    item["stats"] = std::move(parsed).value();
    auto written = conform(item);
    if (!written) return Err(StoreError::contract(written.error()));
    // The list takes the value conform returned, not item itself. A row that fails above ends the
    // call and drops the rows gathered so far.
    items.push_back(std::move(written).value());
  }
  return items;
}

}  // namespace

// The extern declaration in the header gives this const external linkage. followers is the only
// number in the row, so a null one leaves both it and fetched_at as stored.
const std::string_view kAccountStatsRecordSql =
    "INSERT INTO account_stats (channel_id, day, followers, fetched_at) VALUES (?1, ?2, ?3, ?4)\n"
    "             ON CONFLICT (channel_id, day) DO UPDATE SET\n"
    "               followers = coalesce(excluded.followers, followers),\n"
    "               fetched_at = CASE WHEN excluded.followers IS NULL THEN fetched_at ELSE "
    "excluded.fetched_at END";

// A ?2 later than ?3 matches no row, which read_history turns into an empty array.
const std::string_view kAccountStatsHistorySql =
    "SELECT day, json_object('followers', followers, 'fetchedAt', fetched_at) FROM account_stats\n"
    "             WHERE channel_id = ?1 AND day BETWEEN ?2 AND ?3 ORDER BY day";

// The text is built on the first call and kept for the life of the program, so the returned
// reference stays valid.
const std::string& post_stats_record_sql() {
  static const std::string sql = build_post_stats_record_sql();
  return sql;
}

const std::string& post_stats_history_sql() {
  static const std::string sql = build_post_stats_history_sql();
  return sql;
}

bool is_calendar_day(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  int v[8];
  // The digit positions, stepping over the dashes at 4 and 7.
  const int pos[8] = {0, 1, 2, 3, 5, 6, 8, 9};
  for (int i = 0; i < 8; ++i) {
    v[i] = digit(day[pos[i]]);
    if (v[i] < 0) return false;
  }
  int year = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  int month = v[4] * 10 + v[5];
  int dom = v[6] * 10 + v[7];
  if (month < 1 || month > 12 || dom < 1) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // For 2025-02-30 the limit is 28, so the day is refused; 2024-02-29 passes with a limit of 29.
  int limit = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return dom <= limit;
}

// The day, the counters and fetchedAt are all checked before the statement is prepared, so a
// Contract failure leaves the table untouched.
Status<StoreError> record_post_stats(Connection& db, std::string_view post_id, std::string_view day,
                                     const json& stats) {
  VELMARI_TRY(check_day(day));
  if (!stats.is_object()) return Err(StoreError::contract("Feld fetchedAt fehlt"));
  std::array<std::optional<std::int64_t>, kPostCounters.size()> values;
  for (std::size_t i = 0; i < kPostCounters.size(); ++i) {
    VELMARI_ASSIGN_OR_RETURN(values[i], counter(stats, kPostCounters[i]));
  }
  VELMARI_ASSIGN_OR_RETURN(std::string fetched_at, required_string_field(stats, "fetchedAt"));

  VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(post_stats_record_sql()));
  VELMARI_TRY(st.bind_text(1, post_id));
  VELMARI_TRY(st.bind_text(2, day));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Indexes 3 to 9, in the kPostCounters order that also produced the column list.
    VELMARI_TRY(bind_counter(st, static_cast<int>(3 + i), values[i]));
  }
  VELMARI_TRY(st.bind_text(10, fetched_at));
  return st.run();
}

Status<StoreError> record_account_stats(Connection& db, std::string_view channel_id,
                                        std::string_view day, const json& stats) {
  VELMARI_TRY(check_day(day));
  if (!stats.is_object()) return Err(StoreError::contract("Feld fetchedAt fehlt"));
  VELMARI_ASSIGN_OR_RETURN(std::optional<std::int64_t> followers, counter(stats, "followers"));
  VELMARI_ASSIGN_OR_RETURN(std::string fetched_at, required_string_field(stats, "fetchedAt"));

  VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kAccountStatsRecordSql));
  VELMARI_TRY(st.bind_text(1, channel_id));
  VELMARI_TRY(st.bind_text(2, day));
  VELMARI_TRY(bind_counter(st, 3, followers));
  VELMARI_TRY(st.bind_text(4, fetched_at));
  return st.run();
}

Result<json, StoreError> post_stats_history(Connection& db, std::string_view post_id) {
  VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(post_stats_history_sql()));
  VELMARI_TRY(st.bind_text(1, post_id));
  return read_history(st, contract_use::conform_daily_post_stats);
}

// The bounds do not go through check_day; they are only compared as text with the stored days.
Result<json, StoreError> account_stats_history(Connection& db, std::string_view channel_id,
                                               std::string_view from, std::string_view to) {
  VELMARI_ASSIGN_OR_RETURN(Statement st, db.prepare_cached(kAccountStatsHistorySql));
  VELMARI_TRY(st.bind_text(1, channel_id));
  VELMARI_TRY(st.bind_text(2, from));
  VELMARI_TRY(st.bind_text(3, to));
  return read_history(st, contract_use::conform_daily_account_stats);
}

Status<StoreError> delete_post_stats(Connection& db, const std::vector<std::string>& post_ids) {
  // The lambda gives the early returns of VELMARI_TRY one place to end up, where the rollback is
  // decided. SQLite has no nested BEGIN, so the caller must not have a transaction open.
  auto body = [&]() -> Status<StoreError> {
    VELMARI_TRY(db.execute_batch("BEGIN DEFERRED"));
    for (const auto& id : post_ids) {
      VELMARI_ASSIGN_OR_RETURN(Statement st,
                               db.prepare_cached("DELETE FROM post_stats WHERE post_id = ?1"));
      VELMARI_TRY(st.bind_text(1, id));
      // Deleting an id without rows succeeds, so unknown or repeated ids do no harm.
      VELMARI_TRY(st.run());
    }
    return db.execute_batch("COMMIT");
  };
  auto done = body();
  // The outcome is already held in done, so the caller gets the error that stopped the work, not
  // one from the rollback.
  if (!done) db.rollback_quietly();
  return done;
}

}  // namespace velmari::store
