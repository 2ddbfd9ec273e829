// Calendars: the service's calendar settings, the entries the native shell mirrors into the
// app's own calendar in the desktop calendar (Evolution Data Server), and the state of calendar
// access. The type names (Apple...) and the two settings addresses are the contract's and stay as
// they are: the page and the native side compare them.
//
// Invariant: every mirrored event's postUrl carries its owner's prefix and suffix, which is how
// the native side tells its own events apart; CalendarEntries refuses a document that breaks it.
import { z } from "zod";
import { Id, Timestamp, NonNegativeInt } from "./base.js";
import { ConnectionStatus } from "./api.js";
import { TimeZone } from "./schedule.js";

const WebUrl = z.url({ protocol: /^https?$/ });

export const CalendarReminder = z.enum(["none", "before_15", "at_time"]);

export const CalendarGoogle = z.discriminatedUnion("connected", [
  z.object({ connected: z.literal(false) }),
  z.object({ connected: z.literal(true), email: z.string().max(320).nullable(), status: ConnectionStatus }),
]);

export const CalendarFeed = z.discriminatedUnion("active", [
  z.object({ active: z.literal(false) }),
  z.object({ active: z.literal(true), createdAt: Timestamp }),
]);

export const CalendarApple = z.object({ enabled: z.boolean() });

export const CalendarSettings = z.object({
  reminder: CalendarReminder,
  google: CalendarGoogle,
  feed: CalendarFeed,
  apple: CalendarApple,
});
export const CalendarSettingsPatch = z.object({ reminder: CalendarReminder });
export const CalendarFeedCreated = z.object({ url: WebUrl, feed: CalendarFeed });

export const CalendarEntry = z.object({
  postId: Id,
  title: z.string().min(1).max(400),
  titleFromText: z.boolean(),
  notes: z.string().max(2000),
  start: Timestamp,
  end: Timestamp,
  timeZone: TimeZone,
  url: z.url().nullable(),
  reminderMinutes: z.int().min(0).max(40320).nullable(),
});

export const calendarOwnerShape = {
  postUrlPrefix: WebUrl,
  postUrlSuffix: z.string().regex(/^\?k=[0-9a-f]{12}$/),
};
export const CalendarOwner = z.object(calendarOwnerShape);

export const CalendarEntries = z
  .object({
    ...calendarOwnerShape,
    since: Timestamp,
    enabled: z.boolean(),
    entries: z.array(z.object({ entry: CalendarEntry, postUrl: WebUrl })),
  })
  .refine(
    (doc) => doc.entries.every((e) => e.postUrl.startsWith(doc.postUrlPrefix) && e.postUrl.endsWith(doc.postUrlSuffix)),
    { message: "postUrl ohne postUrlPrefix oder postUrlSuffix" },
  );

export function calendarOwner(entries) {
  return { postUrlPrefix: entries.postUrlPrefix, postUrlSuffix: entries.postUrlSuffix };
}

export const AppleCalendarAccess = z.enum(["not_determined", "denied", "restricted", "write_only", "full"]);
export const APPLE_CALENDAR_SETTINGS_URLS = Object.freeze([
  "x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars",
  "app-settings:",
]);

export const AppleCalendarStatus = z.object({
  available: z.boolean(),
  access: AppleCalendarAccess,
  calendar: z.boolean(),
  settingsUrl: z.enum(APPLE_CALENDAR_SETTINGS_URLS).nullable(),
});

export const AppleCalendarErrorCode = z.enum([
  "unsupported",
  "calendar_not_enabled",
  "calendar_no_account",
  "calendar_failed",
]);

export const AppleCalendarSyncResult = z.object({ written: NonNegativeInt, removed: NonNegativeInt });

export const CALENDAR_POST_STATES = Object.freeze(["scheduled", "publishing", "published", "failed", "unclear"]);

export function isCalendarPostState(state) {
  return CALENDAR_POST_STATES.includes(state);
}

export function appleCalendarReady(status) {
  return status.available === true && status.access === "full" && status.calendar === true;
}

export function appleCalendarActive(enabled, status) {
  return enabled === true && appleCalendarReady(status);
}

// Names the web user interface's modules use for the same rules.
export { appleCalendarActive as appleCalendarOn, CALENDAR_POST_STATES as calendarStates };
