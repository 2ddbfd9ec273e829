// The local bridge's commands: the web user interface's replies to relayed actions and the file
// an action names, the account snapshot and busy drafts it publishes, and the Claude
// extension's status and set-up.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant-server/script.h"
#include "bridge/claude.h"
#include "bridge/relay.h"
#include "shell/app/commands.h"

namespace velmari::shell {

namespace {

using Json = contract::Json;

// Where no Claude app can be found: nothing to look at, nothing to hand a bundle to.
class NoClaude : public bridge::ClaudeDesktop {
 public:
  std::optional<std::filesystem::path> support_folder() const override { return std::nullopt; }
  Status<CommandError> open_bundle(const std::filesystem::path&) override {
    return Err(CommandError{"claude_missing", "Claude ist nicht installiert"});
  }
};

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

Result<Json, CommandError> claude_status(const AppState& s, const ClaudeApp& claude) {
  return bridge::claude_status(claude.desktop ? claude.desktop->support_folder() : std::nullopt, s.data_dir);
}

Status<CommandError> claude_setup(App& app, const AppState& s, const ClaudeApp& claude,
                                  store::Secrets& secrets) {
  bridge::SetupPlaces places;
  places.version = app.info().version;
  places.script = assistant::server_script();
  places.cache_dir = app.folders().app_cache_dir();
  if (!claude.desktop) {
    return bridge::claude_setup(*s.bridge, secrets, *std::make_shared<NoClaude>(), places);
  }
  return bridge::claude_setup(*s.bridge, secrets, *claude.desktop, places);
}

}  // namespace

void add_bridge_commands(CommandTable& t) {
  t.add("bridge_reply", &bridge_reply, "id", "status", "body");
  t.add("bridge_call_file", &bridge_call_file, "id");
  t.add("bridge_account_set", &bridge_account_set, "account");
  t.add("bridge_busy_set", &bridge_busy_set, "ids");
  t.add("claude_status", &claude_status);
  t.add("claude_setup", &claude_setup);
}

}  // namespace velmari::shell
