// A stand-in for the contract types and media rules the store uses (store/contract_use.h,
// store/media_use.h), for tests of the store's own rules: conforming accepts any object unchanged
// except one that carries the member "unfit".
#include <regex>

#include "store/contract_use.h"
#include "store/media_use.h"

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

const std::vector<std::int64_t>& allowed_reshare_delays() {
  static const std::vector<std::int64_t> delays = {0, 15, 60, 180, 1440};
  return delays;
}

}  // namespace velmari::store::contract_use

namespace velmari::store::media_use {
bool is_media_file_name(std::string_view name) {
  static const std::regex re(
      R"([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(jpg|png|gif|mp4|mov|pdf))");
  return std::regex_match(name.begin(), name.end(), re);
}
Result<nlohmann::json, std::string> conform_logo_settings(const nlohmann::json& value) {
  if (!value.is_object() || !value.contains("corner")) return Err(std::string("missing field `corner`"));
  return value;
}
}  // namespace velmari::store::media_use
