// The calendar settings that only the service runs: the reminder of the calendar events, the
// Google calendar connection and the private feed link (whose address the service shows only once
// and which lives only in memory), over the calendar mirror's calendar state.
//
// Invariants: every write takes the session check first and writes only while it holds, so a late
// answer never reaches another session; a quiet refresh never puts back an older answer over one
// that an action stored meanwhile; the feed address is shown only while the stored feed is the one
// it was created with.
import { reactive } from 'vue';
import { CalendarReminder } from '@velmari/contract';
import { OpenUrlError } from '../links/deepLinks.js';

export const CALENDAR_REMINDERS = Object.freeze(['none', 'before_15', 'at_time']);

// The calendar state of the calendar mirror (its refs), read and written as one object.
export function calendarStateOf(calendar) {
  return reactive({
    calendarSettingsState: calendar.calendarSettingsState,
    appleStatus: calendar.appleStatus,
    calendarLoadFailed: calendar.calendarLoadFailed,
    feedLink: calendar.feedLink,
  });
}

// The feed address while the stored feed is active and is the one created here, else null.
export function feedUrlOf(state) {
  const link = state.feedLink;
  const feed = state.calendarSettingsState?.feed;
  if (!link || !feed?.active) return null;
  return Date.parse(feed.createdAt) === Date.parse(link.createdAt) ? link.url : null;
}

// Ports: api (the service client), calendar (the calendar mirror's state and actions:
// `createAppleCalendar`), current (session check), showToast, reportError, logUnexpected,
// texts() -> {app}, writeText(text) (the clipboard), startGoogleConnect() (the deep links' start,
// which notes the pending connection).
export function createCalendarSettings(ports) {
  const { api, calendar, current, showToast, reportError, logUnexpected, texts, writeText, startGoogleConnect } = ports;
  const state = calendarStateOf(calendar);
  const { applyCalendarSettings, loadCalendarSettings, resetCalendarState, scheduleAppleSync } = calendar;
  const calendarTexts = () => texts().app.calendarSync;

  async function refreshCalendarSettings() {
    const check = current();
    const before = state.calendarSettingsState;
    try {
      const settings = await api.calendarSettings();
      if (check() && state.calendarSettingsState === before) state.calendarSettingsState = settings;
    } catch (error) {
      logUnexpected(error);
    }
  }

  async function saveCalendarReminder(reminder) {
    const value = CalendarReminder.parse(reminder);
    const saved = await applyCalendarSettings(() => api.updateCalendarReminder(value), calendarTexts().saved);
    if (saved) scheduleAppleSync(0);
    return saved;
  }

  // A browser that did not open is the caller's to show (its reason and the address); any other
  // failure is reported here.
  async function connectGoogleCalendar() {
    try {
      await startGoogleConnect();
    } catch (error) {
      if (error instanceof OpenUrlError) throw error;
      reportError(error);
    }
  }

  async function redeemGoogleCalendar(code, check) {
    const settings = await api.redeemGoogleCalendarConnect(code);
    if (!check()) return;
    state.calendarSettingsState = settings;
    showToast(calendarTexts().googleConnectedNow);
  }

  const unlinkGoogleCalendar = () =>
    applyCalendarSettings(() => api.disconnectGoogleCalendar(), calendarTexts().googleDisconnected);

  async function createFeedLink() {
    const check = current();
    let created;
    try {
      created = await api.createCalendarFeed();
    } catch (error) {
      if (check()) reportError(error);
      return;
    }
    if (!check()) return;
    if (created.feed.active) state.feedLink = { url: created.url, createdAt: created.feed.createdAt };
    if (state.calendarSettingsState) state.calendarSettingsState = { ...state.calendarSettingsState, feed: created.feed };
    showToast(calendarTexts().feedCreated);
  }

  async function turnOffFeedLink() {
    const done = await applyCalendarSettings(() => api.deleteCalendarFeed(), calendarTexts().feedDeleted);
    if (done) state.feedLink = null;
    return done;
  }

  async function copyFeedLink() {
    const url = feedUrlOf(state);
    if (url === null) return;
    try {
      await writeText(url);
    } catch (error) {
      reportError(error);
      return;
    }
    showToast(calendarTexts().feedCopied);
  }

  function forgetFeedLink() {
    state.feedLink = null;
  }

  return {
    state,
    feedUrl: () => feedUrlOf(state),
    applyCalendarSettings,
    loadCalendarSettings,
    refreshCalendarSettings,
    saveCalendarReminder,
    connectGoogleCalendar,
    redeemGoogleCalendar,
    unlinkGoogleCalendar,
    createFeedLink,
    turnOffFeedLink,
    copyFeedLink,
    forgetFeedLink,
    resetCalendarState,
  };
}
