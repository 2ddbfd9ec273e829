// The calendar settings functions against a fake service: what each stores, shows and asks of the
// Apple calendar mirror, the feed address's lifetime, and late answers.
import { describe, expect, it } from 'vitest';
import { createAppleCalendar } from '../calendar/appleMirror.js';
import { createCalendarSettings } from './calendarSettings.js';
import { textsFor } from '../texts/index.js';
import { OpenUrlError } from '../links/deepLinks.js';

const T0 = '2026-03-01T10:00:00Z';
const T1 = '2026-03-02T10:00:00Z';
const settingsOf = (over = {}) => ({
  reminder: 'none',
  google: { connected: false },
  feed: { active: false },
  apple: { enabled: false },
  ...over,
});

// A deferred answer, for answers that arrive late.
function later() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

function setup(api = {}, { googleStart = async () => {} } = {}) {
  let session = 1;
  const log = [];
  const current = () => {
    const s = session;
    return () => s === session;
  };
  const service = {
    calendarSettings: async () => settingsOf(),
    updateCalendarReminder: async (reminder) => settingsOf({ reminder }),
    startGoogleCalendarConnect: async () => 'https://accounts.example/auth',
    redeemGoogleCalendarConnect: async () => settingsOf({ google: { connected: true, email: 'a@b.de', status: 'active' } }),
    disconnectGoogleCalendar: async () => settingsOf(),
    createCalendarFeed: async () => ({ url: 'https://feed.example/f/abc', feed: { active: true, createdAt: T0 } }),
    deleteCalendarFeed: async () => settingsOf({ feed: { active: false } }),
    ...api,
  };
  const showToast = (text, bad = false) => log.push(['toast', text, bad]);
  const reportError = (e) => log.push(['error', e.message]);
  // The calendar mirror's state and its settings loading, with the Apple sync request noted.
  const calendar = createAppleCalendar({
    commands: {},
    api: service,
    invoke: async () => null,
    current,
    hasSession: () => false,
    showToast,
    reportError,
    texts: () => textsFor('de'),
  });
  const cal = createCalendarSettings({
    api: service,
    calendar: { ...calendar, scheduleAppleSync: (delay) => log.push(['apple-sync', delay]) },
    current,
    showToast,
    reportError,
    logUnexpected: (e) => log.push(['logged', e.message]),
    texts: () => textsFor('de'),
    writeText: async (text) => log.push(['clipboard', text]),
    startGoogleConnect: async () => {
      log.push(['google-start']);
      await googleStart();
    },
  });
  return { cal, state: cal.state, log, signOut: () => (session += 1) };
}

describe('calendar settings functions', () => {
  it.each([
    ['saveCalendarReminder', (c) => c.saveCalendarReminder('before_15'), { reminder: 'before_15' }, [['toast', 'Gespeichert.', false], ['apple-sync', 0]]],
    ['unlinkGoogleCalendar', (c) => c.unlinkGoogleCalendar(), {}, [['toast', textsFor('de').app.calendarSync.googleDisconnected, false]]],
    ['turnOffFeedLink', (c) => c.turnOffFeedLink(), { feed: { active: false } }, [['toast', 'Der Link ist abgeschaltet.', false]]],
    ['redeemGoogleCalendar', (c) => c.redeemGoogleCalendar('code', () => true), { google: { connected: true, email: 'a@b.de', status: 'active' } },
      [['toast', 'Google Kalender ist verbunden. Die Termine erscheinen in wenigen Minuten.', false]]],
  ])('%s stores the answer and shows its toast', async (_, run, stored, log) => {
    const w = setup();
    await run(w.cal);
    expect(w.state.calendarSettingsState).toEqual(settingsOf(stored));
    expect(w.log).toEqual(log);
  });

  it.each([
    ['saveCalendarReminder', (c) => c.saveCalendarReminder('at_time'), { updateCalendarReminder: async () => { throw new Error('kaputt'); } }],
    ['unlinkGoogleCalendar', (c) => c.unlinkGoogleCalendar(), { disconnectGoogleCalendar: async () => { throw new Error('kaputt'); } }],
    ['turnOffFeedLink', (c) => c.turnOffFeedLink(), { deleteCalendarFeed: async () => { throw new Error('kaputt'); } }],
  ])('a failed %s keeps the stored settings, shows the error and starts no Apple sync', async (_, run, api) => {
    const w = setup(api);
    w.state.calendarSettingsState = settingsOf({ feed: { active: true, createdAt: T0 } });
    w.state.feedLink = { url: 'https://feed.example/f/abc', createdAt: T0 };
    const before = w.state.calendarSettingsState;
    expect(await run(w.cal)).toBe(false);
    expect(w.state.calendarSettingsState).toBe(before);
    expect(w.state.feedLink).not.toBe(null);
    expect(w.log).toEqual([['error', 'kaputt']]);
  });

  it('a reminder that is not one of the three is refused before any call', async () => {
    const w = setup({ updateCalendarReminder: async () => { throw new Error('called'); } });
    await expect(w.cal.saveCalendarReminder('before_30')).rejects.toThrow();
    expect(w.log).toEqual([]);
  });

  it('loading: a failure sets the load-failed flag; the next success clears it', async () => {
    let fail = true;
    const w = setup({ calendarSettings: async () => { if (fail) throw new Error('offline'); return settingsOf(); } });
    await w.cal.loadCalendarSettings();
    expect(w.state.calendarLoadFailed).toBe(true);
    fail = false;
    await w.cal.loadCalendarSettings();
    expect([w.state.calendarLoadFailed, w.state.calendarSettingsState?.reminder]).toEqual([false, 'none']);
  });

  it('the feed address lives while the stored feed is the one created here', async () => {
    const w = setup();
    await w.cal.loadCalendarSettings();
    await w.cal.createFeedLink();
    expect(w.cal.feedUrl()).toBe('https://feed.example/f/abc');
    expect(w.state.calendarSettingsState.feed).toEqual({ active: true, createdAt: T0 });
    // A focus refresh that brings the same creation time (written another way) keeps it.
    const again = setup({ calendarSettings: async () => settingsOf({ feed: { active: true, createdAt: '2026-03-01T10:00:00.000Z' } }) });
    await again.cal.loadCalendarSettings();
    again.state.feedLink = { url: 'https://feed.example/f/abc', createdAt: T0 };
    await again.cal.refreshCalendarSettings();
    expect(again.cal.feedUrl()).toBe('https://feed.example/f/abc');
    // A renewal elsewhere (another creation time) hides it.
    const renewed = setup({ calendarSettings: async () => settingsOf({ feed: { active: true, createdAt: T1 } }) });
    renewed.state.feedLink = { url: 'https://feed.example/f/abc', createdAt: T0 };
    renewed.state.calendarSettingsState = settingsOf({ feed: { active: true, createdAt: T0 } });
    await renewed.cal.refreshCalendarSettings();
    expect(renewed.cal.feedUrl()).toBe(null);
  });

  it('leaving the screen forgets the address although the feed stays active', async () => {
    const w = setup();
    await w.cal.loadCalendarSettings();
    await w.cal.createFeedLink();
    w.cal.forgetFeedLink();
    expect([w.cal.feedUrl(), w.state.calendarSettingsState.feed.active]).toEqual([null, true]);
  });

  it('copying writes the address and confirms; without an address nothing happens', async () => {
    const w = setup();
    await w.cal.copyFeedLink();
    expect(w.log).toEqual([]);
    await w.cal.loadCalendarSettings();
    await w.cal.createFeedLink();
    w.log.length = 0;
    await w.cal.copyFeedLink();
    expect(w.log).toEqual([['clipboard', 'https://feed.example/f/abc'], ['toast', 'Link kopiert.', false]]);
  });

  it('a focus refresh answered after the reminder changed does not put the old reminder back', async () => {
    const slow = later();
    const w = setup({ calendarSettings: () => slow.promise });
    w.state.calendarSettingsState = settingsOf();
    const refreshing = w.cal.refreshCalendarSettings();
    await w.cal.saveCalendarReminder('at_time');
    slow.resolve(settingsOf({ reminder: 'none' }));
    await refreshing;
    expect(w.state.calendarSettingsState.reminder).toBe('at_time');
  });

  it('answers that arrive after a sign-out are dropped without a toast', async () => {
    const slow = later();
    const created = later();
    const w = setup({ updateCalendarReminder: () => slow.promise, createCalendarFeed: () => created.promise });
    const saving = w.cal.saveCalendarReminder('at_time');
    const creating = w.cal.createFeedLink();
    w.signOut();
    slow.resolve(settingsOf({ reminder: 'at_time' }));
    created.resolve({ url: 'https://feed.example/f/x', feed: { active: true, createdAt: T0 } });
    expect(await saving).toBe(false);
    await creating;
    expect([w.state.calendarSettingsState, w.state.feedLink, w.log]).toEqual([null, null, []]);
  });

  it('a quiet refresh logs its failure and shows nothing', async () => {
    const w = setup({ calendarSettings: async () => { throw new Error('offline'); } });
    await w.cal.refreshCalendarSettings();
    expect(w.log).toEqual([['logged', 'offline']]);
  });

  it('connecting Google goes through the connection start; its failure shows as an error', async () => {
    const w = setup();
    await w.cal.connectGoogleCalendar();
    expect(w.log).toEqual([['google-start']]);
    const refused = setup({}, { googleStart: async () => { throw new Error('kaputt'); } });
    await refused.cal.connectGoogleCalendar();
    expect(refused.log).toEqual([['google-start'], ['error', 'kaputt']]);
  });

  it('a browser that did not open is the caller\'s to show, with its address', async () => {
    const failure = new OpenUrlError('Firefox hat sich gleich wieder beendet (Exit-Status 1): „kein Display“', 'https://accounts.example/auth');
    const w = setup({}, { googleStart: async () => { throw failure; } });
    await expect(w.cal.connectGoogleCalendar()).rejects.toBe(failure);
    expect(w.log).toEqual([['google-start']]);
  });
});
