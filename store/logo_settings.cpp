// The logo settings reader.
#include "store/logo_settings.h"

#include "store/app_meta.h"
#include "store/contract_use.h"

namespace velmari::store {

using json = contract::Json;

// Looks up the `logo` entry, parses its text and conforms the result. No entry is a success
// holding an empty optional, while text that fails to parse or conform comes back as a contract
// StoreError.
Result<std::optional<json>, StoreError> read_logo_settings(Connection& db) {
  VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> text, read_app_meta(db, "logo"));
  if (!text) return std::optional<json>{};
  auto parsed = contract_use::parse_json(*text);
  if (!parsed) return Err(StoreError::contract(parsed.error()));
  auto conformed = contract_use::conform_logo_settings(*parsed);
  if (!conformed) return Err(StoreError::contract(conformed.error()));
  return std::optional<json>(std::move(conformed).value());
}

}  // namespace velmari::store
