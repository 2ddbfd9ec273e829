/*
 * Assembles the export document in memory and prints it as text. The local values are picked out
 * of the backup content, with null for what is missing, and export_document sets them into the
 * server's object, hands the whole to the contract's check and goes on with the document that
 * comes back. Printing is a separate recursive walk that leaves strings and scalars to the
 * contract's writers and checks nothing itself.
 */
#include "export/document.h"

#include <cmath>
#include <ctime>

#include "contract/conform.h"
#include "contract/json.h"

namespace velmari::data_export {

namespace {

Json member_or_null(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

// `depth` is the level of the line on which the value starts: members go one level deeper and the
// closing bracket returns to `depth`. Empty containers return early, since the line breaks would
// otherwise split their brackets.
void append_pretty(const Json& value, int depth, std::string& out) {
  const auto newline = [&out](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        contract::append_json_string(key, out);
        out += ": ";
        append_pretty(member, depth + 1, out);
      }
      newline(depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        append_pretty(element, depth + 1, out);
      }
      newline(depth);
      out += ']';
      return;
    }
    case Json::value_t::string:
      contract::append_json_string(value.get_ref<const std::string&>(), out);
      return;
    default:
      // Scalars print as the canonical writer prints them.
      contract::append_canonical(value, out);
      return;
  }
}

}  // namespace

LocalPart local_part(const Json& backup_content, const std::optional<Json>& logo) {
  // Filled by position: the four fields share one type, so a changed order in LocalPart would swap
  // them without a compile error.
  return {member_or_null(backup_content, "drafts"), member_or_null(backup_content, "accountStats"),
          member_or_null(backup_content, "postStats"), logo ? *logo : Json(nullptr)};
}

std::string exported_at_text(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  long millis = static_cast<long>(ms % 1000);
  // The division rounds toward zero, so times before 1970 leave a negative remainder: -1 ms gives
  // second 0 and -1, which becomes second -1 and 999, printed as 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

Result<Json, ExportError> export_document(Json server, const LocalPart& local,
                                          std::string_view exported_at) {
  // Checked first, because setting a member by key throws on an array or a scalar.
  if (!server.is_object()) return Err(ExportError::invalid_file("Teil des Servers ist kein Objekt"));
  server["format"] = 1;
  server["exportedAt"] = std::string(exported_at);
  server["drafts"] = local.drafts;
  server["accountStats"] = local.account_stats;
  server["postStats"] = local.post_stats;
  server["logo"] = local.logo;
  auto conformed = contract::conform_data_export(server);
  if (!conformed) return Err(ExportError::schema(conformed.error()));
  Json document = std::move(conformed).value();
  // Set again because this is the document the contract wrote back, and `format` must be an
  // integer whatever number form it came back in.
  document["format"] = 1;
  return document;
}

std::string pretty_json(const Json& value) {
  std::string out;
  append_pretty(value, 0, out);
  return out;
}

}  // namespace velmari::data_export
