// The local bridge's commands: the web user interface's replies to relayed actions and the file
// an action names, and the account snapshot and busy drafts it publishes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/relay.h"
#include "shell/app/commands.h"

namespace velmari::shell {

namespace {

using Json = nlohmann::json;

// A missing "body" reads as JSON null.
Status<CommandError> bridge_reply(const AppState& s, std::string_view id, std::uint16_t status,
                                  const std::optional<Json>& body) {
  return bridge::bridge_reply(*s.bridge, id, status, body.value_or(Json(nullptr)));
}
Result<RawBytes, CommandError> bridge_call_file(const AppState& s, std::string_view id) {
  auto bytes = bridge::bridge_call_file(*s.bridge, id);
  if (!bytes) return Err(std::move(bytes).error());
  return RawBytes{std::move(bytes).value()};
}
Status<CommandError> bridge_account_set(const AppState& s, const std::optional<Json>& account) {
  return bridge::bridge_account_set(*s.bridge, account);
}
Status<CommandError> bridge_busy_set(const AppState& s, const std::vector<std::string>& ids) {
  bridge::bridge_busy_set(*s.bridge, ids);
  return {};
}

}  // namespace

void add_bridge_commands(CommandTable& t) {
  t.add("bridge_reply", &bridge_reply, "id", "status", "body");
  t.add("bridge_call_file", &bridge_call_file, "id");
  t.add("bridge_account_set", &bridge_account_set, "account");
  t.add("bridge_busy_set", &bridge_busy_set, "ids");
}

}  // namespace velmari::shell
