// The entry of the calendar module velmari-calendar.so (see calendar_module.h): the Evolution Data
// Server store.
#include "platform/calendar/eds_calendar_store.h"
#include "platform/module/module.h"

VELMARI_MODULE_ENTRY void velmari_calendar_store(
    std::shared_ptr<velmari::apple_calendar::CalendarStore>* out) {
  *out = velmari::platform::make_eds_calendar_store();
}
