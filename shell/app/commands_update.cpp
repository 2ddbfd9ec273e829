// The update commands: `update_check` asks the updater whether the release manifest offers a
// newer version and keeps what it found in `UpdateState`; `update_install` downloads that update
// with progress events, has it verified and installed, and restarts the application.
//
// Both build their updater from the configured updater settings through the managed
// `UpdaterBackend`, run its network and file work on the blocking pool, and answer its failures
// through the update error map. `pending_update` is locked only to read or replace it, never
// across the work; the `installing` flag makes two installs exclusive.
#include <optional>
#include <string>

#include "config/app_context.h"
#include "contract/contract_types.h"
#include "contract/json.h"
#include "shell/app/commands.h"
#include "update/failure.h"
#include "update/progress.h"
#include "update/updater.h"

namespace velmari::shell {

namespace {

using Json = contract::Json;

update::UpdaterSettings settings_of(const App& app, const config::UpdaterConfig& config) {
  return {config.endpoints, config.pubkey, config.require_signed_version, config.allow_loopback_http,
          app.info().version};
}

// The check's answer in the contract's form; code invalid with the reader's text when the found
// version (or the running one) does not fit the contract.
Result<std::string, CommandError> check_answer(const std::string& current_version,
                                               const std::optional<update::UpdateRecord>& found) {
  Json available = nullptr;
  if (found) {
    available = Json{{"version", found->version},
                     {"publishedAt", found->published_at ? Json(*found->published_at) : Json(nullptr)}};
  }
  const Json doc{{"updatedBy", "app"}, {"currentVersion", current_version}, {"available", available}};
  auto typed = contract::read<contract::AppUpdateCheck>(doc);
  if (!typed) return Err(CommandError{"invalid", typed.error()});
  return contract::write_canonical(contract::write(*typed));
}

Task<Result<JsonText, CommandError>> update_check(App& app, update::UpdateState& state,
                                                  State<config::UpdaterConfig> config,
                                                  State<update::UpdaterBackend> backend) {
  const update::UpdaterSettings settings = settings_of(app, *config);
  auto check = [&]() -> Result<std::optional<update::UpdateRecord>, update::UpdateFailure> {
    VELMARI_ASSIGN_OR_RETURN(auto updater, backend->make(settings));
    return updater->check();
  };
  auto outcome = co_await run_blocking(check);
  if (!outcome) co_return Err(internal_error(std::move(outcome).error()));
  auto found = std::move(outcome).value();
  if (!found) co_return Err(update::update_error_code(found.error()));
  auto answer = check_answer(settings.current_version, *found);
  if (!answer) co_return Err(std::move(answer).error());
  {
    std::lock_guard lock(state.mutex);
    state.pending_update = std::move(found).value();
  }
  co_return JsonText{std::move(answer).value()};
}

Task<Result<Unit, CommandError>> update_install(App& app, update::UpdateState& state,
                                                State<config::UpdaterConfig> config,
                                                State<update::UpdaterBackend> backend) {
  if (state.installing.exchange(true)) {
    co_return Err(CommandError{"install", "ein Update wird schon installiert"});
  }
  std::optional<update::UpdateRecord> update;
  {
    std::lock_guard lock(state.mutex);
    update = state.pending_update;
  }
  if (!update) {
    state.installing = false;
    co_return Err(CommandError{"not_found", "kein Update gefunden (update_check)"});
  }
  const update::UpdaterSettings settings = settings_of(app, *config);
  update::ProgressRule progress(update::steady_clock_source());
  auto install = [&]() -> Status<update::UpdateFailure> {
    VELMARI_ASSIGN_OR_RETURN(auto updater, backend->make(settings));
    const update::PieceCallback on_piece = [&](std::uint64_t bytes, std::optional<std::uint64_t> size) {
      if (auto event = progress.piece(bytes, size)) {
        (void)app.events().emit("update-progress", event->payload_json());
      }
    };
    VELMARI_ASSIGN_OR_RETURN(const update::Archive archive, updater->download(*update, on_piece));
    VELMARI_TRY(updater->verify(archive, *update));
    return updater->install(archive);
  };
  auto outcome = co_await run_blocking(install);
  state.installing = false;
  if (!outcome) co_return Err(internal_error(std::move(outcome).error()));
  if (!*outcome) co_return Err(update::update_error_code(outcome->error()));
  // The process ends here: nothing is answered.
  app.restart();
}

}  // namespace

void add_update_commands(CommandTable& t) {
  t.add("update_check", &update_check);
  t.add("update_install", &update_install);
}

}  // namespace velmari::shell
