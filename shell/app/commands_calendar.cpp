// The calendar mirror's commands: status, enabling, the sync of an owner's events and disabling.
// Each runs its whole store session as one job on the blocking pool; a job that ends abnormally
// answers calendar_failed with the runtime's text.
#include <optional>

#include "apple_calendar/calendar.h"
#include "contract/json.h"
#include "shell/app/commands.h"
#include "shell/contract_args.h"

namespace velmari::shell {

namespace {

using apple_calendar::CalendarError;
using apple_calendar::CalendarStore;

// Runs `body` on the store as one job of the blocking pool. Without a store, `absent` answers
// (the status says there is none) or the command fails with "unsupported".
//
// The callers are plain functions handing over their body by value: no lambda is ever built
// inside a co_await expression.
template <class F>
Task<Result<JsonText, CommandError>> on_store(App& app, F body, std::optional<JsonText> absent = {}) {
  const auto* access = app.state().try_get<apple_calendar::CalendarAccess>();
  if (access == nullptr || access->store == nullptr) {
    if (absent) co_return std::move(*absent);
    co_return Err(apple_calendar::to_command_error({CalendarError::Kind::unsupported, {}}));
  }
  CalendarStore& store = *access->store;
  auto job = [&store, &body] { return body(store); };
  auto outcome = co_await run_blocking(job);
  if (!outcome) {
    co_return Err(apple_calendar::to_command_error(CalendarError::failed(std::move(outcome).error())));
  }
  auto answered = std::move(outcome).value();
  if (!answered) co_return Err(apple_calendar::to_command_error(answered.error()));
  co_return std::move(answered).value();
}

Result<JsonText, CalendarError> status_text(Result<contract::AppleCalendarStatus, CalendarError> r) {
  if (!r) return Err(std::move(r).error());
  return JsonText{apple_calendar::write_calendar_status(*r)};
}

Task<Result<JsonText, CommandError>> apple_calendar_status(App& app) {
  // No calendar store on this system: the status says so.
  JsonText none{R"({"access":"denied","available":false,"calendar":false,"settingsUrl":null})"};
  return on_store(
      app, [](CalendarStore& s) { return status_text(apple_calendar::build_calendar_status(s)); },
      std::move(none));
}

Task<Result<JsonText, CommandError>> apple_calendar_enable(App& app) {
  return on_store(app, [](CalendarStore& s) { return status_text(apple_calendar::enable_calendar(s)); });
}

Task<Result<JsonText, CommandError>> apple_calendar_sync(App& app,
                                                         ContractRecord<contract::CalendarEntries> entries) {
  return on_store(app, [doc = std::move(entries.value)](CalendarStore& s) -> Result<JsonText, CalendarError> {
    auto r = apple_calendar::sync_calendar(s, doc);
    if (!r) return Err(std::move(r).error());
    return JsonText{contract::write_canonical(contract::write(*r))};
  });
}

Task<Result<JsonText, CommandError>> apple_calendar_disable(App& app,
                                                            ContractRecord<contract::CalendarOwner> owner) {
  return on_store(app, [doc = std::move(owner.value)](CalendarStore& s) {
    return status_text(apple_calendar::disable_calendar(s, doc));
  });
}

}  // namespace

void add_calendar_commands(CommandTable& t) {
  t.add("apple_calendar_status", &apple_calendar_status);
  t.add("apple_calendar_enable", &apple_calendar_enable);
  t.add("apple_calendar_sync", &apple_calendar_sync, "entries");
  t.add("apple_calendar_disable", &apple_calendar_disable, "owner");
}

}  // namespace velmari::shell
