// A stand-in for the contract and media seams of the store (store/contract_use.h,
// store/media_use.h) for tests of the store's own rules: conforming accepts any object unchanged,
// JSON is read and written by nlohmann, timestamps are read in the strict RFC 3339 form.
#include <ctime>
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

std::string write_json(const Json& value) { return value.dump(); }

Result<Json, std::string> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return Err(std::string(e.what()));
  }
}

std::optional<Instant> read_timestamp(std::string_view text) {
  static const std::regex re(
      R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(?:\.(\d{1,9}))?(Z|([+-])(\d\d):(\d\d)))");
  std::cmatch m;
  if (!std::regex_match(text.begin(), text.end(), m, re)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  Instant t;
  t.seconds = static_cast<std::int64_t>(timegm(&tm));
  if (m[7].matched) {
    std::string f = m[7].str();
    f.resize(9, '0');
    t.nanos = std::stoi(f);
  }
  if (m[9].matched) {
    int off = std::stoi(m[10]) * 3600 + std::stoi(m[11]) * 60;
    t.seconds -= (m[9].str() == "+" ? off : -off);
  }
  return t;
}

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
