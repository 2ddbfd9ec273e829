// The calendar store of the desktop: Evolution Data Server, which GNOME Calendar, Evolution and
// other desktop calendars read. Calendars are ESources of the registry, events are VEVENTs served
// by the calendar factory; both are reached over the session bus.
//
// The app calendar is an ESource of the "local" backend (the local source "On This Computer").
// An event keeps its post's URL, summary, notes, start and end in UTC (the zone's name in the
// property X-VELMARI-ZONE, so that an instant in a repeated daylight-saving hour reads back as the
// same instant) and one display alarm. Access is full whenever the registry answers; without a
// registry on the bus the store is not available.
//
// Safe for concurrent use: the sessions share one client per calendar, which the store connects
// at the calendar's first use and keeps for its life (the calendar factory opens the calendar's
// backend once); removing a calendar ends its client and waits until the factory has closed the
// backend. A session is used from one thread; its saves and removals wait in the session until
// `commit`, which hands them to the calendar factory in runs of one kind and takes back the runs
// already applied when a later one is refused.
#pragma once

#include <memory>

#include "apple_calendar/calendar_store.h"

namespace velmari::platform {

// A store on the session bus of this process (DBUS_SESSION_BUS_ADDRESS).
std::shared_ptr<apple_calendar::CalendarStore> make_eds_calendar_store();

}  // namespace velmari::platform
