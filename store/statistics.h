// Daily statistics of the open profile: seven counters per service post and day, and one follower
// count per channel and day.
//
// Invariants the writers keep:
// - a counter that the service did not deliver (null) never overwrites a number stored earlier for
//   the same day, so figures that arrive piecemeal add up to one row per day;
// - fetched_at moves on only when the call brought at least one number;
// - a day that has the YYYY-MM-DD shape but is no calendar date (2025-02-30) is refused before
//   anything is written: stored, it would make every later history read of that post or channel,
//   and every backup of the profile, fail.
// Every statement binds its values; the statement texts are fixed. The caller holds the
// open-profile lock for the whole call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.h"
#include "core/result.h"
#include "store/db.h"
#include "store/errors.h"

namespace velmari::store {

// The post counters, in the one order every statement and document lists them.
inline constexpr std::array<std::string_view, 7> kPostCounters = {
    "views", "reach", "reactions", "comments", "shares", "saves", "clicks"};

// The statement texts, built from kPostCounters (exposed so that a test can hold them to the
// texts the backup fingerprint and the history rely on).
const std::string& post_stats_record_sql();
const std::string& post_stats_history_sql();
extern const std::string_view kAccountStatsRecordSql;
extern const std::string_view kAccountStatsHistorySql;

// True when `day` is YYYY-MM-DD and names a real day of the proleptic Gregorian calendar.
bool is_calendar_day(std::string_view day);

// Records one day of a post's figures. `stats` is a PostStats value in its written contract form
// (counters as integers or null, "fetchedAt" a UTC timestamp text). Failures: Contract for a day
// that is no calendar date or a stats value without its members; Sqlite for a table check (a
// day of another shape, a negative counter) or any database failure. Nothing is written then.
Status<StoreError> record_post_stats(Connection& db, std::string_view post_id, std::string_view day,
                                     const contract::Json& stats);

// Records one day of a channel's follower count; `stats` is an AccountStats value in its written
// contract form. Failures as for record_post_stats.
Status<StoreError> record_account_stats(Connection& db, std::string_view channel_id,
                                        std::string_view day, const contract::Json& stats);

// The post's days, oldest first, as DailyPostStats documents in their written form. A stored
// row that does not read as DailyPostStats fails the whole call with Contract.
Result<contract::Json, StoreError> post_stats_history(Connection& db, std::string_view post_id);

// The channel's days from `from` to `to` inclusive (compared as text), oldest first, as
// DailyAccountStats documents.
Result<contract::Json, StoreError> account_stats_history(Connection& db,
                                                         std::string_view channel_id,
                                                         std::string_view from,
                                                         std::string_view to);

// Deletes every day of the given posts in one transaction: all of them, or on failure none.
Status<StoreError> delete_post_stats(Connection& db, const std::vector<std::string>& post_ids);

}  // namespace velmari::store
