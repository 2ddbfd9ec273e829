// The store's uses of the contract's JSON layer and timestamp reader.
#include "store/contract_use.h"

#include "contract/json.h"
#include "contract/timestamp.h"
#include "contract/uuid.h"

namespace velmari::store::contract_use {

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
