// The store's uses of the contract: conform steps, the JSON layer, the timestamp and UUID
// readers, the draft cross-field rules and the allowed reshare intervals.
#include "store/contract_use.h"

#include "contract/conform.h"
#include "contract/document.h"
#include "contract/draft.h"
#include "contract/json.h"
#include "contract/timestamp.h"
#include "contract/uuid.h"

namespace velmari::store::contract_use {

Result<Json, std::string> conform_draft(const Json& value) { return contract::conform_draft(value); }
Result<Json, std::string> conform_draft_record(const Json& value) {
  return contract::conform_draft_record(value);
}
Result<Json, std::string> conform_library_image(const Json& value) {
  return contract::conform_library_image(value);
}
Result<Json, std::string> conform_daily_post_stats(const Json& value) {
  return contract::conform<contract::DailyPostStats>(value);
}
Result<Json, std::string> conform_daily_account_stats(const Json& value) {
  return contract::conform<contract::DailyAccountStats>(value);
}
Result<Json, std::string> conform_logo_settings(const Json& value) {
  return contract::conform_logo_settings(value);
}

std::optional<std::string> draft_cross_field_issue(const Json& draft) {
  auto issue = contract::draft_cross_field_issue(draft);
  if (!issue) return std::nullopt;
  return std::string(*issue);
}

const std::vector<std::int64_t>& allowed_reshare_delays() {
  return contract::allowed_reshare_delays();
}

std::string write_json(const Json& value) { return contract::write_canonical(value); }

Result<Json, std::string> parse_json(std::string_view text) {
  auto parsed = contract::parse_json(text);
  if (!parsed) return Err(parsed.error().to_string());
  return std::move(parsed).value();
}

std::optional<Instant> read_timestamp(std::string_view text) {
  auto t = contract::parse_timestamp(text);
  if (!t) return std::nullopt;
  return Instant{t->unix_seconds(), static_cast<std::int32_t>(t->nanos())};
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  auto id = contract::parse_uuid(text);
  if (!id) return std::nullopt;
  return id->to_string();
}

}  // namespace velmari::store::contract_use
