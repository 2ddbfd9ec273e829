// The logo settings reader.
#include "media/logo_settings.h"

#include "store/app_meta.h"
#include "store/contract_use.h"

namespace velmari::media {

using json = contract::Json;

// Conforms the text again on reading, so a stored value that is valid JSON but does not fit
// LogoSettings is an error rather than an answer.
Result<std::optional<json>, store::StoreError> read_logo_settings(store::Connection& db) {
  VELMARI_ASSIGN_OR_RETURN(std::optional<std::string> text, store::read_app_meta(db, "logo"));
  // A missing entry is a success holding an empty optional, which callers must tell apart from an
  // error.
  if (!text) return std::optional<json>{};
  auto parsed = store::contract_use::parse_json(*text);
  if (!parsed) return Err(store::StoreError::contract(parsed.error()));
  auto conformed = store::contract_use::conform_logo_settings(*parsed);
  if (!conformed) return Err(store::StoreError::contract(conformed.error()));
  return std::optional<json>(std::move(conformed).value());
}

}  // namespace velmari::media
