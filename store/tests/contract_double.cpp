// A stand-in for the contract types the store uses (store/contract_use.h), for tests of the
// store's own rules: conforming accepts any object unchanged except one that carries the member
// "unfit".

#include "store/contract_use.h"

namespace velmari::store::contract_use {
namespace {
Result<Json, std::string> accept_object(const Json& value) {
  if (!value.is_object()) return Err(std::string("invalid type, expected struct"));
  if (value.contains("unfit")) return Err(std::string("unknown field `unfit`"));
  return value;
}
}  // namespace

Result<Json, std::string> conform_draft(const Json& v) { return accept_object(v); }
Result<Json, std::string> conform_draft_record(const Json& v) {
  if (!v.is_object() || !v.contains("draft")) return Err(std::string("missing field `draft`"));
  if (v["draft"].contains("unfit")) return Err(std::string("unknown field `unfit`"));
  return v;
}
Result<Json, std::string> conform_library_image(const Json& v) { return accept_object(v); }
Result<Json, std::string> conform_daily_post_stats(const Json& v) { return accept_object(v); }
Result<Json, std::string> conform_daily_account_stats(const Json& v) { return accept_object(v); }
Result<Json, std::string> conform_backup_content(const Json& v) { return accept_object(v); }
Result<Json, std::string> conform_logo_settings(const Json& v) {
  if (!v.is_object() || !v.contains("corner")) return Err(std::string("missing field `corner`"));
  return v;
}

const std::vector<std::int64_t>& allowed_reshare_delays() {
  static const std::vector<std::int64_t> delays = {0, 15, 60, 180, 1440};
  return delays;
}

}  // namespace velmari::store::contract_use

