// The data export's commands: staging the service's media, discarding them, and writing the
// archive. The adapters only take the open-profile slot, the Downloads folder and the clock from
// the application and hand the export's bodies their parameters.
#include <chrono>
#include <string>
#include <string_view>

#include "export/raw_body.h"
#include "export/staging.h"
#include "export/writer.h"
#include "shell/app/commands.h"

namespace velmari::shell {

namespace {

using Json = contract::Json;

data_export::StagingDir staging_dir(const AppState& s) {
  return [&s] { return data_export::export_staging_dir(*s.store); };
}

Status<CommandError> data_export_stage(const AppState& s, RawRequest request) {
  VELMARI_ASSIGN_OR_RETURN(const std::string chunk,
                           data_export::raw_body_bytes(std::move(request.body)));
  return data_export::data_export_stage(
      staging_dir(s), chunk, {request.headers.text("x-offset"), request.headers.text("x-file")});
}

Status<CommandError> data_export_discard(const AppState& s) {
  return data_export::data_export_discard(staging_dir(s));
}

// The archive is written on the blocking pool: a large export must not hold a worker thread.
Task<Result<std::string, CommandError>> data_export_write(App& app, const AppState& s,
                                                          std::string_view account_id,
                                                          const Json& server) {
  const data_export::ExportPlace place{resolve_download_dir(app.folders()),
                                       std::chrono::system_clock::now()};
  const std::string account(account_id);
  auto write = [&s, &account, &server, &place] {
    return data_export::data_export_write(*s.store, account, server, place);
  };
  auto outcome = co_await run_blocking(write);
  if (!outcome) co_return Err(internal_error(std::move(outcome).error()));
  auto archive = std::move(outcome).value();
  if (!archive) co_return Err(std::move(archive).error());
  co_return archive->string();
}

}  // namespace

void add_export_commands(CommandTable& t) {
  t.add("data_export_stage", &data_export_stage);
  t.add("data_export_discard", &data_export_discard);
  t.add("data_export_write", &data_export_write, "accountId", "server");
}

}  // namespace velmari::shell
