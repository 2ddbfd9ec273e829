// The program's side of the calendar module (see calendar_module.h).
#include "platform/calendar/calendar_module.h"

#include <utility>

#include "platform/module/module.h"

namespace velmari::platform {

namespace {

using namespace apple_calendar;

// Every override first asks `module_` for the real store, then either passes the call on or gives
// its own fallback, so a load failure reaches callers as an ordinary store answer.
class ModuleCalendarStore : public CalendarStore {
 public:
  explicit ModuleCalendarStore(std::filesystem::path module)
      : module_(std::move(module), kCalendarModuleEntry) {}

  bool available() override {
    auto store = module_.get();
    return store ? store.value()->available() : true;
  }
  Access access() override {
    auto store = module_.get();
    return store ? store.value()->access() : Access::Denied;
  }
  AccessAnswer request_access() override {
    auto store = module_.get();
    // The loader's text travels inside the `refused` answer, since this return type has no
    // separate error branch.
    if (!store) return {AccessAnswer::Kind::refused, store.error()};
    return store.value()->request_access();
  }
  bool knows_zone(const std::string& name) override {
    auto store = module_.get();
    // False therefore has two meanings: the module did not load, or the loaded store does not know
    // `name`.
    return store && store.value()->knows_zone(name);
  }
  std::string local_zone() override {
    auto store = module_.get();
    return store ? store.value()->local_zone() : std::string("UTC");
  }
  Result<std::unique_ptr<CalendarSession>, StoreFailure> open() override {
    auto store = module_.get();
    // Rewrapped as StoreFailure, so callers handle a failed load and a failed open through one
    // error type.
    if (!store) return Err(StoreFailure{store.error()});
    return store.value()->open();
  }

 private:
  ModuleObject<CalendarStore> module_;
};

}  // namespace

std::shared_ptr<CalendarStore> make_module_calendar_store(std::filesystem::path module) {
  return std::make_shared<ModuleCalendarStore>(std::move(module));
}

}  // namespace velmari::platform
