// What the local store uses of the native contract, in one place: the conform steps of the
// contract types the store keeps, the canonical JSON writer, and the lenient UUID and timestamp
// readers. Each function forwards to the contract library; nothing here decides a contract rule.
//
// Every conform function answers the value in its written form, or the contract reader's error
// text (the store puts its own words in front of it). None of them fails otherwise or keeps state.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/json.h"
#include "core/result.h"

namespace velmari::store::contract_use {

using Json = contract::Json;

Result<Json, std::string> conform_draft(const Json& value);
Result<Json, std::string> conform_draft_record(const Json& value);
Result<Json, std::string> conform_library_image(const Json& value);
Result<Json, std::string> conform_daily_post_stats(const Json& value);
Result<Json, std::string> conform_daily_account_stats(const Json& value);
Result<Json, std::string> conform_logo_settings(const Json& value);

// The cross-field rules of a draft in its written form: none when they hold, else the fixed text
// of the first broken rule.
std::optional<std::string> draft_cross_field_issue(const Json& draft);

// The canonical form of a UUID text in any accepted form; none when it is no UUID.
std::optional<std::string> canonical_uuid(std::string_view text);

// The compact canonical text of a JSON value (keys in byte order, the contract's escapes and
// number forms).
std::string write_json(const Json& value);

// Parses a JSON text; the error is the reader's message with its line and column.
Result<Json, std::string> parse_json(std::string_view text);

// An instant in UTC to the nanosecond.
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};
// Reads an RFC 3339 date-time leniently (the contract's timestamp reading); none when it does
// not read.
std::optional<Instant> read_timestamp(std::string_view text);

// Reads stored draft rows that are already in the contract's written form straight from their
// texts, without parsing them: one pass over each text checks its members against the contract
// and that it is the canonical writer's text. Keeps working space between rows; one reader per
// thread.
class WrittenDraftRows {
 public:
  WrittenDraftRows();
  ~WrittenDraftRows();
  WrittenDraftRows(const WrittenDraftRows&) = delete;
  WrittenDraftRows& operator=(const WrittenDraftRows&) = delete;

  // When `body` is a Draft and `post_ids` a list of ids both in the written form and canonical
  // text (as every save writes them), appends the canonical text of their draft record, which is
  // the conform step's answer for it, and answers true. Otherwise appends nothing and answers
  // false: the row is read through conform_draft_record, which gives the reason.
  bool append_record(std::string_view body, std::string_view post_ids, std::string& out);
  // Whether append_record would take the row: the same check, appending nothing.
  bool is_written(std::string_view body, std::string_view post_ids);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The allowed reshare intervals in minutes, in the contract document's order.
const std::vector<std::int64_t>& allowed_reshare_delays();

}  // namespace velmari::store::contract_use
