// The program's calendar store: the Evolution Data Server store (eds_calendar_store.h) lives in
// the module velmari-calendar.so beside the executable, with libecal, libedataserver and libical,
// and is loaded at the first calendar command, so that a start loads none of them.
//
// The store here only forwards. While the module cannot be loaded (missing, or a library it
// needs is), each call tries again and answers as a store that cannot be reached: `available`
// true and `access` denied, so that the mirror's status stays readable and turning it on is
// still offered; `open` and `request_access` fail with the loader's reason, which the calendar
// commands answer as their error; `knows_zone` false, `local_zone` "UTC". Safe for concurrent use.
#pragma once

#include <filesystem>
#include <memory>

#include "apple_calendar/calendar_store.h"

namespace velmari::platform {

// The module's file name, as the build writes it beside the programs.
inline constexpr char kCalendarModuleFile[] = "velmari-calendar.so";
// Its entry: void velmari_calendar_store(std::shared_ptr<apple_calendar::CalendarStore>* out).
inline constexpr char kCalendarModuleEntry[] = "velmari_calendar_store";

// The store in the module at `module` (the programs: module_beside_program(kCalendarModuleFile)
// of platform/module/module.h).
std::shared_ptr<apple_calendar::CalendarStore> make_module_calendar_store(std::filesystem::path module);

}  // namespace velmari::platform
