// The store's uses of the contract: conform steps, the JSON layer, the timestamp and UUID
// readers, the draft cross-field rules and the allowed reshare intervals.
#include "store/contract_use.h"

#include "contract/conform.h"
#include "contract/contract_written.h"
#include "contract/document.h"
#include "contract/draft.h"
#include "contract/json.h"
#include "contract/timestamp.h"
#include "contract/uuid.h"

namespace velmari::store::contract_use {

// Wraps the contract library for the store, so that callers see plain strings, optionals and JSON
// values in place of the library's own error, timestamp and UUID types. Most functions are a
// single forward. The exception is the draft row reader, which checks two stored texts in place
// and joins them into one record without building a JSON tree.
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
  // Copied into a string of its own, so the caller does not depend on the library's storage.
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

struct WrittenDraftRows::State {
  // Working space handed to each member check, so one reader must not run two checks at once.
  std::string scratch;

  // `text` is its `member` of a draft record in the written form and canonical, checked in one
  // pass over the text where it stands.
  bool written_member(std::string_view member, std::string_view text) {
    return contract::is_written_member_text<contract::DraftRecord>(member, text, scratch);
  }
};

WrittenDraftRows::WrittenDraftRows() : state_(std::make_unique<State>()) {}
// Defined here because the unique_ptr can only delete State where its full definition is visible.
WrittenDraftRows::~WrittenDraftRows() = default;

bool WrittenDraftRows::is_written(std::string_view body, std::string_view post_ids) {
  return state_->written_member("draft", body) && state_->written_member("postIds", post_ids);
}

bool WrittenDraftRows::append_record(std::string_view body, std::string_view post_ids,
                                     std::string& out) {
  // The check comes before any append, so a refused row leaves out untouched.
  if (!is_written(body, post_ids)) return false;
  // Two canonical texts B and P become {"draft":B,"postIds":P}. Plain joining stays canonical
  // because draft sorts before postIds and no spaces are added.
  static constexpr std::string_view kOpen = R"({"draft":)", kIds = R"(,"postIds":)";
  // The final 1 is the closing brace.
  out.reserve(out.size() + kOpen.size() + body.size() + kIds.size() + post_ids.size() + 1);
  out += kOpen;
  out += body;
  out += kIds;
  out += post_ids;
  out += '}';
  return true;
}

std::optional<Instant> read_timestamp(std::string_view text) {
  auto t = contract::parse_timestamp(text);
  if (!t) return std::nullopt;
  // Nanoseconds stay below 1,000,000,000, which fits 32 bits.
  return Instant{t->unix_seconds(), static_cast<std::int32_t>(t->nanos())};
}

std::optional<std::string> canonical_uuid(std::string_view text) {
  auto id = contract::parse_uuid(text);
  if (!id) return std::nullopt;
  return id->to_string();
}

}  // namespace velmari::store::contract_use
