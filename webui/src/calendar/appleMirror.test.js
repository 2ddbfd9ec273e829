import { afterEach, describe, expect, it, test, vi } from 'vitest';
import { ZodError } from 'zod';
import { nextTick } from 'vue';
import {
  APPLE_SYNC_DELAY_MS,
  APPLE_SYNC_INTERVAL_MS,
  AppleCalendarError,
  appleCalendarView,
  createAppleCalendar,
  createAppleCalendarPort,
  createAppleMirror,
} from './appleMirror.js';
import { createSessionGuard } from '../app/sessionGuard.js';
import { createSpine } from '../app/spine.js';
import { createApiClient } from '../api/client.js';
import { createLocalStore, createProfileQueue } from '../native/localStore.js';
import { appTexts } from '../texts/index.js';
import { uuid } from '../../tests/support/common.js';
import { USER, reloadFetch } from '../../tests/support/service.js';

const PRIVACY = 'x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars';
const PREFIX = 'https://app.velmari.test/p/';
const SUFFIX = '?k=0123456789ab';
const OTHER_SUFFIX = '?k=ba9876543210';
const SINCE = '2026-06-01T00:00:00.000Z';
const DAY = 86_400_000;

const READY = { available: true, access: 'full', calendar: true, settingsUrl: PRIVACY };

function entry(n, { start = Date.parse(SINCE) + n * DAY, suffix = SUFFIX, title = `Beitrag ${n}` } = {}) {
  const id = uuid(n);
  return {
    entry: {
      postId: id,
      title,
      titleFromText: false,
      notes: '',
      start: new Date(start).toISOString(),
      end: new Date(start + 1_800_000).toISOString(),
      timeZone: 'Europe/Berlin',
      url: null,
      reminderMinutes: 30,
    },
    postUrl: `${PREFIX}${id}${suffix}`,
  };
}

// The shell side: the app calendar as a map of post URL to the entry written for it, and the
// status. Commands behave as the native ones do for one owner: a sync writes what differs and
// removes the owner's events from `since` up to 1461 days after it that are not listed; a disable
// removes all of the owner's events, and the calendar when nothing else is in it. A held command
// waits until released; a failure is thrown by the next call of its command.
function fakeShell({ status = READY, events = [] } = {}) {
  const shell = {
    status: { ...status },
    events: new Map(events.map((e) => [e.postUrl, JSON.stringify(e.entry)])),
    calls: [],
    failures: {},
    gates: {},
    refuseAccess: null,
  };
  const ownerOf = (url, owner) => url.startsWith(owner.postUrlPrefix) && url.endsWith(owner.postUrlSuffix);
  const commands = {
    apple_calendar_status: () => shell.status,
    apple_calendar_enable: () => {
      if (shell.refuseAccess) {
        shell.status = { ...shell.status, access: 'denied' };
        throw { code: 'calendar_not_enabled', message: shell.refuseAccess };
      }
      shell.status = { ...shell.status, access: 'full', calendar: true };
      return shell.status;
    },
    apple_calendar_sync: ({ entries: doc }) => {
      const since = Date.parse(doc.since);
      const wanted = new Map(doc.entries.map((e) => [e.postUrl, JSON.stringify(e.entry)]));
      let written = 0;
      let removed = 0;
      for (const [url, text] of wanted) {
        if (shell.events.get(url) !== text) {
          shell.events.set(url, text);
          written += 1;
        }
      }
      for (const [url, text] of [...shell.events]) {
        const start = Date.parse(JSON.parse(text).start);
        if (ownerOf(url, doc) && !wanted.has(url) && start >= since && start < since + 1461 * DAY) {
          shell.events.delete(url);
          removed += 1;
        }
      }
      return { removed, written };
    },
    apple_calendar_disable: ({ owner }) => {
      for (const url of [...shell.events.keys()]) if (ownerOf(url, owner)) shell.events.delete(url);
      if (shell.events.size === 0) shell.status = { ...shell.status, calendar: false };
      return shell.status;
    },
  };
  shell.invoke = async (command, args) => {
    shell.calls.push(command === 'apple_calendar_sync' ? `sync ${args.entries.entries.length}` : command.replace('apple_calendar_', ''));
    const gate = shell.gates[command];
    if (gate) {
      delete shell.gates[command];
      await gate;
    }
    const failure = shell.failures[command];
    if (failure) {
      delete shell.failures[command];
      throw failure;
    }
    if (!commands[command]) throw `unknown command ${command}`;
    return structuredClone(commands[command](args));
  };
  // Holds the next call of `command` until the answered function is called.
  shell.hold = (command) => {
    let release;
    shell.gates[command] = new Promise((resolve) => (release = resolve));
    return release;
  };
  shell.ownEvents = (suffix = SUFFIX) => [...shell.events.keys()].filter((url) => url.endsWith(suffix)).length;
  return shell;
}

// The service side: the account's switch and the entries it computes.
function fakeService({ enabled = true, entries = [], suffix = SUFFIX } = {}) {
  const service = { enabled, entries, suffix, calls: [], onEntries: null, failures: {} };
  const settings = () => ({
    reminder: 'before_15',
    google: { connected: false },
    feed: { active: false },
    apple: { enabled: service.enabled },
  });
  const fail = (name) => {
    const f = service.failures[name];
    if (f) {
      delete service.failures[name];
      throw f;
    }
  };
  service.api = {
    calendarEntries: async () => {
      service.calls.push('entries');
      fail('entries');
      const doc = {
        postUrlPrefix: PREFIX,
        postUrlSuffix: service.suffix,
        since: SINCE,
        enabled: service.enabled,
        entries: structuredClone(service.entries),
      };
      service.onEntries?.(service);
      return doc;
    },
    enableAppleCalendar: async () => {
      service.calls.push('enable');
      fail('enable');
      service.enabled = true;
      return settings();
    },
    disableAppleCalendar: async () => {
      service.calls.push('disable');
      fail('disable');
      service.enabled = false;
      return settings();
    },
    calendarSettings: async () => {
      service.calls.push('settings');
      fail('settings');
      return settings();
    },
  };
  service.port = {
    entries: service.api.calendarEntries,
    enable: service.api.enableAppleCalendar,
    disable: service.api.disableAppleCalendar,
  };
  service.settings = settings;
  return service;
}

function mirrorOver(shell, service) {
  const errors = [];
  const mirror = createAppleMirror({
    commands: createAppleCalendarPort(shell.invoke),
    service: service.port,
    onError: (e) => errors.push(e),
  });
  return { mirror, errors };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the command port', () => {
  const rows = [
    ['status', (p) => p.status(), 'apple_calendar_status', {}, READY],
    ['enable', (p) => p.enable(), 'apple_calendar_enable', {}, READY],
    ['disable', (p) => p.disable({ postUrlPrefix: PREFIX, postUrlSuffix: SUFFIX }), 'apple_calendar_disable',
      { owner: { postUrlPrefix: PREFIX, postUrlSuffix: SUFFIX } }, READY],
    ['sync', (p) => p.sync({ entries: [] }), 'apple_calendar_sync', { entries: { entries: [] } }, { removed: 0, written: 2 }],
  ];
  test.each(rows)('%s calls its command with its arguments and checks the answer', async (_n, call, command, args, answer) => {
    const seen = [];
    const port = createAppleCalendarPort(async (c, a) => (seen.push([c, a]), answer));
    await expect(call(port)).resolves.toEqual(answer);
    expect(seen).toEqual([[command, args]]);
  });

  it('refusals: a calendar code becomes AppleCalendarError, anything else stays as it was', async () => {
    const refusing = (value) => createAppleCalendarPort(async () => {
      throw value;
    });
    const error = await refusing({ code: 'calendar_failed', message: 'Kalender: Speichern fehlgeschlagen' }).sync({}).catch((e) => e);
    expect(error).toBeInstanceOf(AppleCalendarError);
    expect([error.name, error.code, error.message]).toEqual(['AppleCalendarError', 'calendar_failed', 'Kalender: Speichern fehlgeschlagen']);
    const other = { code: 'store', message: 'x' };
    await expect(refusing(other).status()).rejects.toBe(other);
    await expect(refusing('command not allowed').status()).rejects.toBe('command not allowed');
  });

  it('answers that do not fit the contract are refused', async () => {
    const answering = (value) => createAppleCalendarPort(async () => value);
    await expect(answering({ ...READY, access: 'authorized' }).status()).rejects.toBeInstanceOf(ZodError);
    await expect(answering({ ...READY, settingsUrl: 'https://example.org' }).enable()).rejects.toBeInstanceOf(ZodError);
    await expect(answering({ written: -1, removed: 0 }).sync({})).rejects.toBeInstanceOf(ZodError);
    await expect(answering(null).status()).rejects.toBeInstanceOf(ZodError);
  });
});

describe('the sync loop', () => {
  it('a pass brings the calendar in step; an unchanged second one writes nothing', async () => {
    const shell = fakeShell();
    const service = fakeService({ entries: [entry(1), entry(2)] });
    const { mirror } = mirrorOver(shell, service);
    await expect(mirror.sync()).resolves.toEqual({ written: 2, removed: 0 });
    await expect(mirror.sync()).resolves.toEqual({ written: 0, removed: 0 });
    expect(shell.calls).toEqual(['status', 'sync 2', 'status', 'sync 2']);
  });

  it('requests during a pass cause exactly one more pass, whose result every caller receives', async () => {
    const shell = fakeShell();
    const service = fakeService({ entries: [entry(1), entry(2)] });
    const { mirror } = mirrorOver(shell, service);
    const release = shell.hold('apple_calendar_sync');
    const first = mirror.sync();
    await settle();
    service.entries.push(entry(3));
    const later = [mirror.sync(), mirror.sync(), mirror.sync()];
    release();
    const results = await Promise.all([first, ...later]);
    expect(results).toEqual(Array(4).fill({ written: 1, removed: 0 }));
    expect(shell.calls).toEqual(['status', 'sync 2', 'status', 'sync 3']);
    expect(shell.events.size).toBe(3);
  });

  it('without a ready calendar a pass ends with null before asking the service', async () => {
    for (const status of [
      { ...READY, available: false, settingsUrl: null },
      { ...READY, access: 'denied' },
      { ...READY, access: 'write_only' },
      { ...READY, calendar: false },
    ]) {
      const shell = fakeShell({ status });
      const service = fakeService({ entries: [entry(1)] });
      const { mirror } = mirrorOver(shell, service);
      await expect(mirror.sync()).resolves.toBeNull();
      expect(shell.calls).toEqual(['status']);
      expect(service.calls).toEqual([]);
    }
  });

  it('off for the account and no events of the owner left: one empty sync and nothing else', async () => {
    const shell = fakeShell({ events: [entry(7, { suffix: OTHER_SUFFIX })] });
    const service = fakeService({ enabled: false, entries: [entry(1)] });
    const { mirror } = mirrorOver(shell, service);
    await expect(mirror.sync()).resolves.toBeNull();
    expect(shell.calls).toEqual(['status', 'sync 0']);
    expect(service.calls).toEqual(['entries']);
    expect(mirror.pendingOffSuffix).toBeNull();
    expect(shell.ownEvents(OTHER_SUFFIX)).toBe(1);
  });

  it('turned off on another computer: upcoming events go, then the owner is disabled and the empty calendar removed', async () => {
    const past = entry(1, { start: Date.parse(SINCE) - 3 * DAY });
    const shell = fakeShell({ events: [past, entry(2), entry(3)] });
    const service = fakeService({ enabled: false, entries: [entry(2), entry(3)] });
    const { mirror } = mirrorOver(shell, service);
    await expect(mirror.sync()).resolves.toBeNull();
    expect(shell.calls).toEqual(['status', 'sync 0', 'disable']);
    expect(service.calls).toEqual(['entries', 'entries']);
    expect(shell.events.size).toBe(0);
    expect(shell.status.calendar).toBe(false);
    expect(mirror.pendingOffSuffix).toBeNull();
  });

  it('turned on again between the two reads: the pass syncs the entries instead of disabling', async () => {
    const shell = fakeShell({ events: [entry(2)] });
    const service = fakeService({ enabled: false, entries: [entry(2), entry(4)] });
    service.onEntries = (s) => {
      s.enabled = true;
      s.onEntries = null;
    };
    const { mirror } = mirrorOver(shell, service);
    await expect(mirror.sync()).resolves.toEqual({ written: 2, removed: 0 });
    expect(shell.calls).toEqual(['status', 'sync 0', 'sync 2']);
    expect(mirror.pendingOffSuffix).toBeNull();
  });

  it('another account signed in between the two reads: the pass ends and the first owner stays pending', async () => {
    const shell = fakeShell({ events: [entry(2)] });
    const service = fakeService({ enabled: false });
    service.onEntries = (s) => {
      s.suffix = OTHER_SUFFIX;
      s.onEntries = null;
    };
    const { mirror } = mirrorOver(shell, service);
    await expect(mirror.sync()).resolves.toBeNull();
    expect(shell.calls).toEqual(['status', 'sync 0']);
    expect(mirror.pendingOffSuffix).toBe(SUFFIX);
  });

  it('a failed disable keeps the owner pending; the next pass disables although nothing is left to remove', async () => {
    const past = entry(1, { start: Date.parse(SINCE) - 3 * DAY });
    const shell = fakeShell({ events: [past, entry(2)] });
    const service = fakeService({ enabled: false });
    const { mirror } = mirrorOver(shell, service);
    shell.failures.apple_calendar_disable = { code: 'calendar_failed', message: 'Kalender: Löschen fehlgeschlagen' };
    const waiting = [mirror.sync(), mirror.sync()];
    for (const w of waiting) await expect(w).rejects.toBeInstanceOf(AppleCalendarError);
    expect(mirror.pendingOffSuffix).toBe(SUFFIX);
    expect(shell.ownEvents()).toBe(1); // the past event
    shell.calls.length = 0;
    await expect(mirror.sync()).resolves.toBeNull();
    expect(shell.calls).toEqual(['status', 'sync 0', 'disable']);
    expect(shell.events.size).toBe(0);
    expect(mirror.pendingOffSuffix).toBeNull();
  });

  it('the owner turned on again clears its pending removal', async () => {
    const shell = fakeShell({ events: [entry(2)] });
    const service = fakeService({ enabled: false });
    const { mirror } = mirrorOver(shell, service);
    // first pass: removal, then the second read of the entries fails
    service.onEntries = (s) => {
      s.failures.entries = new Error('offline');
      s.onEntries = null;
    };
    await expect(mirror.sync()).rejects.toThrow('offline');
    expect(mirror.pendingOffSuffix).toBe(SUFFIX);
    service.enabled = true;
    service.entries = [entry(5)];
    await expect(mirror.sync()).resolves.toEqual({ written: 1, removed: 0 });
    expect(mirror.pendingOffSuffix).toBeNull();
  });
});

describe('enable, disable and leaving an account', () => {
  it('enable turns the mirror on at the service, creates the calendar and syncs', async () => {
    const shell = fakeShell({ status: { ...READY, access: 'not_determined', calendar: false } });
    const service = fakeService({ enabled: false, entries: [entry(1)] });
    const { mirror } = mirrorOver(shell, service);
    const result = await mirror.enable();
    expect(result).toEqual({ status: READY, settings: service.settings() });
    expect(service.calls).toEqual(['entries', 'enable', 'entries']);
    expect(shell.calls).toEqual(['enable', 'status', 'sync 1']);
    expect(shell.events.size).toBe(1);
  });

  const refusals = [
    ['off before: the service setting is turned off again', false, ['entries', 'enable', 'disable'], false],
    ['on before (another computer): the service setting stays on', true, ['entries', 'enable'], true],
  ];
  test.each(refusals)('access refused, %s', async (_n, wasOn, calls, enabledAfter) => {
    const shell = fakeShell({ status: { ...READY, access: 'not_determined', calendar: false } });
    shell.refuseAccess = 'Zugriff auf den Kalender verweigert';
    const service = fakeService({ enabled: wasOn });
    const { mirror } = mirrorOver(shell, service);
    const error = await mirror.enable().catch((e) => e);
    expect(error).toBeInstanceOf(AppleCalendarError);
    expect(error.code).toBe('calendar_not_enabled');
    expect(service.calls).toEqual(calls);
    expect(service.enabled).toBe(enabledAfter);
    expect(shell.calls).toEqual(['enable']);
  });

  it('a failing undo goes to the error sink and the command error is what fails', async () => {
    const shell = fakeShell({ status: { ...READY, calendar: false } });
    shell.failures.apple_calendar_enable = { code: 'calendar_no_account', message: 'kein Konto' };
    const service = fakeService({ enabled: false });
    service.failures.disable = new Error('offline');
    const { mirror, errors } = mirrorOver(shell, service);
    await expect(mirror.enable()).rejects.toMatchObject({ code: 'calendar_no_account' });
    expect(errors.map((e) => e.message)).toEqual(['offline']);
  });

  it('an answered status that is not ready gives the service back its off state and syncs nothing', async () => {
    const shell = fakeShell({ status: { ...READY, calendar: false } });
    const invoke = shell.invoke;
    shell.invoke = async (c, a) => (c === 'apple_calendar_enable' ? (shell.calls.push('enable'), { ...READY, access: 'write_only', calendar: false }) : invoke(c, a));
    const service = fakeService({ enabled: false });
    const { mirror } = mirrorOver(shell, service);
    const result = await mirror.enable();
    expect(result.settings.apple.enabled).toBe(false);
    expect(service.calls).toEqual(['entries', 'enable', 'disable']);
    expect(shell.calls).toEqual(['enable']);
  });

  it('a sync asked for while enabling is dropped; enabling waits for the running loop', async () => {
    const shell = fakeShell();
    const service = fakeService({ enabled: false, entries: [] });
    const { mirror } = mirrorOver(shell, service);
    const release = shell.hold('apple_calendar_sync');
    const running = mirror.sync();
    await settle();
    const enabling = mirror.enable();
    await expect(mirror.sync()).resolves.toBeNull();
    await settle();
    expect(shell.calls).toEqual(['status', 'sync 0']); // enable has not started
    release();
    await running;
    await enabling;
    expect(shell.calls).toEqual(['status', 'sync 0', 'enable', 'status', 'sync 0']);
  });

  const disables = [
    ['with access: the owner\'s events go, kept false', READY, false, ['status', 'disable'], 0],
    ['without access: nothing is touched, kept true', { ...READY, access: 'denied' }, true, ['status'], 2],
  ];
  test.each(disables)('disable %s', async (_n, status, kept, calls, left) => {
    const shell = fakeShell({ status, events: [entry(1), entry(2)] });
    const service = fakeService({ enabled: true });
    const { mirror } = mirrorOver(shell, service);
    const result = await mirror.disable();
    expect(result.kept).toBe(kept);
    expect(result.settings.apple.enabled).toBe(false);
    expect(result.status.access).toBe(status.access);
    expect(shell.calls).toEqual(calls);
    expect(shell.events.size).toBe(left);
    expect(service.enabled).toBe(false);
  });

  it('leaving an account removes its events, then runs the deletion; calendar failures never stop it', async () => {
    const shell = fakeShell({ events: [entry(1)] });
    const service = fakeService();
    const { mirror } = mirrorOver(shell, service);
    await expect(mirror.leaveAccount(async () => 'deleted')).resolves.toBe('deleted');
    expect(shell.calls).toEqual(['status', 'disable']);
    expect(shell.events.size).toBe(0);

    const failing = fakeShell({ events: [entry(1)] });
    failing.failures.apple_calendar_disable = { code: 'calendar_failed', message: 'x' };
    const second = mirrorOver(failing, fakeService());
    const after = vi.fn(async () => 'deleted');
    await expect(second.mirror.leaveAccount(after)).resolves.toBe('deleted');
    expect(after).toHaveBeenCalledTimes(1);
    expect(second.errors).toHaveLength(1);

    const denied = fakeShell({ status: { ...READY, access: 'denied' }, events: [entry(1)] });
    const third = mirrorOver(denied, fakeService());
    await third.mirror.leaveAccount(async () => null);
    expect(denied.calls).toEqual(['status']);
    expect(denied.events.size).toBe(1);
  });
});

describe('appleCalendarView', () => {
  const rows = [
    ['on', true, READY, { state: 'on', notice: null, settingsPlace: 'privacy', disableEffect: 'removes', actions: ['disable'] }],
    ['off, ready', false, READY, { state: 'off', notice: null, settingsPlace: 'privacy', disableEffect: null, actions: ['enable'] }],
    ['on elsewhere, no calendar here', true, { ...READY, calendar: false },
      { state: 'elsewhere', notice: null, settingsPlace: 'privacy', disableEffect: 'keeps', actions: ['enable', 'disable'] }],
    ['denied with a settings URL: open the settings only', false, { ...READY, access: 'denied' },
      { state: 'off', notice: 'needsAccess', settingsPlace: 'privacy', disableEffect: null, actions: ['openSettings'] }],
    ['denied, on for the account', true, { ...READY, access: 'denied' },
      { state: 'elsewhere', notice: 'needsAccess', settingsPlace: 'privacy', disableEffect: 'keeps', actions: ['openSettings', 'disable'] }],
    ['write only in the app\'s settings', false, { ...READY, access: 'write_only', settingsUrl: 'app-settings:' },
      { state: 'off', notice: 'needsAccess', settingsPlace: 'app', disableEffect: null, actions: ['openSettings'] }],
    ['denied without a settings URL: enable offered', false, { ...READY, access: 'denied', settingsUrl: null },
      { state: 'off', notice: 'needsAccess', settingsPlace: null, disableEffect: null, actions: ['enable'] }],
    ['restricted: no enable', false, { ...READY, access: 'restricted' },
      { state: 'off', notice: 'restricted', settingsPlace: 'privacy', disableEffect: null, actions: [] }],
    ['restricted, on for the account', true, { ...READY, access: 'restricted', calendar: false },
      { state: 'elsewhere', notice: 'restricted', settingsPlace: 'privacy', disableEffect: 'keeps', actions: ['disable'] }],
    ['not determined', false, { ...READY, access: 'not_determined', calendar: false },
      { state: 'off', notice: null, settingsPlace: 'privacy', disableEffect: null, actions: ['enable'] }],
  ];
  test.each(rows)('%s', (_n, enabled, status, want) => {
    expect(appleCalendarView(enabled, status)).toEqual(want);
  });
});

// The page's calendar state over a fake shell, a fake service and a small session.
function calendarOver(shell, service) {
  const guard = createSessionGuard();
  guard.begin();
  const toasts = [];
  const reported = [];
  const logged = [];
  const opened = [];
  const calendar = createAppleCalendar({
    commands: createAppleCalendarPort(shell.invoke),
    api: service.api,
    invoke: async (command, args) => {
      opened.push([command, args]);
      if (shell.failures[command]) throw shell.failures[command];
      return null;
    },
    current: () => guard.current(),
    hasSession: () => guard.active,
    showToast: (text, bad = false) => toasts.push([text, bad]),
    reportError: (e) => reported.push(e),
    texts: () => ({ app: appTexts.de }),
    log: (e) => logged.push(e),
  });
  return { calendar, guard, toasts, reported, logged, opened };
}

describe('timers', () => {
  afterEach(() => vi.useRealTimers());

  it('three changes of the posts list within a second give one sync 2 s after the last', async () => {
    vi.useFakeTimers();
    const shell = fakeShell();
    const { calendar } = calendarOver(shell, fakeService({ entries: [entry(1)] }));
    calendar.postsChanged();
    await vi.advanceTimersByTimeAsync(400);
    calendar.postsChanged();
    await vi.advanceTimersByTimeAsync(400);
    calendar.postsChanged();
    await vi.advanceTimersByTimeAsync(APPLE_SYNC_DELAY_MS - 1);
    expect(shell.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.calls).toEqual(['status', 'sync 1']);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.calls).toHaveLength(2);
    calendar.stop();
  });

  it('every 15 minutes of a session a sync runs at once; the session\'s end stops it and clears the state', async () => {
    vi.useFakeTimers();
    const shell = fakeShell();
    const { calendar, guard } = calendarOver(shell, fakeService({ entries: [entry(1)] }));
    calendar.sessionStarted();
    calendar.appleStatus.value = READY;
    calendar.feedLink.value = { url: 'https://feed.test/x', createdAt: SINCE };
    calendar.calendarLoadFailed.value = true;
    await vi.advanceTimersByTimeAsync(APPLE_SYNC_INTERVAL_MS - 1);
    expect(shell.calls).toEqual([]);
    // the interval's sync timer has no delay (the timer double runs it one tick later)
    await vi.advanceTimersByTimeAsync(2);
    expect(shell.calls).toEqual(['status', 'sync 1']);
    await vi.advanceTimersByTimeAsync(APPLE_SYNC_INTERVAL_MS);
    expect(shell.calls).toHaveLength(4);
    calendar.postsChanged();
    guard.end();
    calendar.sessionEnded();
    await vi.advanceTimersByTimeAsync(3 * APPLE_SYNC_INTERVAL_MS);
    expect(shell.calls).toHaveLength(4);
    expect([calendar.appleStatus.value, calendar.calendarSettingsState.value, calendar.feedLink.value]).toEqual([null, null, null]);
    expect(calendar.calendarLoadFailed.value).toBe(false);
  });

  it('a timer that fires without a session syncs nothing; a failing timed sync is only logged', async () => {
    vi.useFakeTimers();
    const shell = fakeShell();
    const { calendar, guard, logged, toasts } = calendarOver(shell, fakeService({ entries: [entry(1)] }));
    guard.end();
    calendar.scheduleAppleSync(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls).toEqual([]);
    guard.begin();
    shell.failures.apple_calendar_sync = { code: 'calendar_failed', message: 'Kalender: Speichern fehlgeschlagen' };
    calendar.scheduleAppleSync(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(logged.map((e) => e.code)).toEqual(['calendar_failed']);
    expect(toasts).toEqual([]);
  });

  it('leaving the account stops the pending sync before the deletion', async () => {
    vi.useFakeTimers();
    const shell = fakeShell({ events: [entry(1)] });
    const { calendar } = calendarOver(shell, fakeService({ entries: [entry(1)] }));
    calendar.postsChanged();
    await calendar.leaveAppleCalendar(async () => null);
    await vi.advanceTimersByTimeAsync(10 * APPLE_SYNC_DELAY_MS);
    expect(shell.calls).toEqual(['status', 'disable']);
  });
});

describe('settings actions and the calendar state', () => {
  const t = appTexts.de;

  it('turning on: status and settings set, the enabled toast', async () => {
    const shell = fakeShell({ status: { ...READY, access: 'not_determined', calendar: false } });
    const service = fakeService({ enabled: false, entries: [entry(1)] });
    const { calendar, toasts } = calendarOver(shell, service);
    await calendar.enableAppleMirror();
    expect(calendar.appleStatus.value).toEqual(READY);
    expect(calendar.calendarSettingsState.value.apple.enabled).toBe(true);
    expect(toasts).toEqual([[t.calendarSync.appleEnabled, false]]);
    expect(shell.events.size).toBe(1);
  });

  it('access refused: status and settings read again, the code\'s text as a bad toast', async () => {
    const shell = fakeShell({ status: { ...READY, access: 'not_determined', calendar: false } });
    shell.refuseAccess = 'verweigert';
    const service = fakeService({ enabled: false });
    const { calendar, toasts, reported } = calendarOver(shell, service);
    await calendar.enableAppleMirror();
    expect(toasts).toEqual([[t.calendarSync.appleErrors.calendar_not_enabled, true]]);
    expect(reported).toEqual([]);
    expect(calendar.appleStatus.value.access).toBe('denied');
    expect(calendar.calendarSettingsState.value.apple.enabled).toBe(false);
    expect(service.calls.slice(-1)).toEqual(['settings']);
  });

  it('a failure that is no calendar error gives the general error toast', async () => {
    const shell = fakeShell();
    const service = fakeService({ enabled: false });
    const offline = new Error('offline');
    service.failures.enable = offline;
    const { calendar, toasts, reported } = calendarOver(shell, service);
    await calendar.enableAppleMirror();
    expect(reported).toEqual([offline]);
    expect(toasts).toEqual([]);
  });

  const offs = [
    ['with access: the plain toast', READY, [t.calendarSync.appleDisabled, false]],
    ['without access: kept, a bad toast', { ...READY, access: 'denied' }, [t.calendarSync.appleDisabledKept, true]],
  ];
  test.each(offs)('turning off %s', async (_n, status, toast) => {
    const shell = fakeShell({ status, events: [entry(1)] });
    const { calendar, toasts } = calendarOver(shell, fakeService());
    await calendar.disableAppleMirror();
    expect(toasts).toEqual([toast]);
    expect(calendar.calendarSettingsState.value.apple.enabled).toBe(false);
    expect(calendar.appleStatus.value.access).toBe(status.access);
  });

  it('entries with another switch replace the loaded one; unloaded settings stay unloaded', async () => {
    const shell = fakeShell();
    const service = fakeService({ enabled: false });
    const { calendar } = calendarOver(shell, service);
    await calendar.loadServiceEntries();
    expect(calendar.calendarSettingsState.value).toBeNull();
    await calendar.loadCalendarSettings();
    const loaded = calendar.calendarSettingsState.value;
    service.enabled = true;
    await calendar.loadServiceEntries();
    expect(calendar.calendarSettingsState.value).toEqual({ ...loaded, apple: { enabled: true } });
  });

  it('loading the settings: a failure marks the load failed and toasts; a late answer after sign-out is dropped', async () => {
    const shell = fakeShell();
    const service = fakeService();
    const { calendar, reported, guard } = calendarOver(shell, service);
    service.failures.settings = new Error('offline');
    await calendar.loadCalendarSettings();
    expect(calendar.calendarLoadFailed.value).toBe(true);
    expect(reported).toHaveLength(1);
    await calendar.loadCalendarSettings();
    expect(calendar.calendarLoadFailed.value).toBe(false);

    calendar.resetCalendarState();
    const late = calendar.applyCalendarSettings(async () => {
      guard.end();
      return service.settings();
    }, 'Gespeichert.');
    await expect(late).resolves.toBe(false);
    expect(calendar.calendarSettingsState.value).toBeNull();
  });

  it('the status refresh keeps the last status on failure; the privacy settings open only with a URL', async () => {
    const shell = fakeShell({ status: { ...READY, access: 'denied' } });
    const { calendar, opened, logged, reported } = calendarOver(shell, fakeService());
    await calendar.openCalendarPrivacySettings();
    expect(opened).toEqual([]);
    await calendar.refreshAppleStatus();
    shell.failures.apple_calendar_status = 'command not allowed';
    await calendar.refreshAppleStatus();
    expect(calendar.appleStatus.value.access).toBe('denied');
    expect(logged).toEqual(['command not allowed']);
    await calendar.openCalendarPrivacySettings();
    expect(opened).toEqual([['plugin:opener|open_url', { url: PRIVACY }]]);
    shell.failures['plugin:opener|open_url'] = 'refused';
    await calendar.openCalendarPrivacySettings();
    expect(reported).toEqual(['refused']);
  });
});

// The spine drives the timers: the full reload's posts list, sign-out.
describe('in the spine', () => {
  afterEach(() => vi.useRealTimers());

  it('2 s after a reload the mirror syncs; after sign-out no timer syncs and the state is cleared', async () => {
    vi.useFakeTimers();
    const service = fakeService({ entries: [entry(1), entry(2)] });
    const { fetch, requests } = reloadFetch({
      routes: { 'GET /v1/calendar/entries': async () => Response.json(await service.api.calendarEntries()) },
    });
    const api = createApiClient({ baseUrl: 'http://api.test', client: 'desktop', accessToken: async () => 't', fetch });
    const shell = fakeShell();
    const store = createLocalStore(async (command) => (command === 'drafts_list' ? [] : null));
    let spine = null;
    const calendar = createAppleCalendar({
      commands: createAppleCalendarPort(shell.invoke),
      api,
      invoke: async () => null,
      current: () => spine.current(),
      hasSession: () => spine.appState.session !== null,
      showToast: (text, bad) => spine.showToast(text, bad),
      reportError: (e) => spine.reportError(e),
      texts: () => spine.texts.value,
      log: (e) => {
        throw e;
      },
    });
    spine = createSpine({
      api,
      auth: { session: async () => USER },
      localStore: store,
      profileQueue: createProfileQueue(store),
      texts: () => ({ shared: {}, app: appTexts.de }),
      errorTextFor: () => 'x',
      now: () => Date.parse(SINCE),
      calendar,
    });
    await spine.startApp();
    await nextTick();
    await vi.advanceTimersByTimeAsync(APPLE_SYNC_DELAY_MS);
    expect(shell.calls).toEqual(['status', 'sync 2']);
    expect(requests.filter((r) => r.includes('calendar'))).toEqual(['GET /v1/calendar/entries']);

    // a post merged in place is a change of the list too
    spine.mergePosts([{ id: uuid(99), state: 'cancelled', sendTime: { at: SINCE, timeZone: 'UTC' } }], () => true);
    await nextTick();
    await vi.advanceTimersByTimeAsync(APPLE_SYNC_DELAY_MS);
    expect(shell.calls).toEqual(['status', 'sync 2', 'status', 'sync 2']);

    calendar.calendarSettingsState.value = service.settings();
    spine.resetSignedOut();
    await nextTick();
    expect(calendar.calendarSettingsState.value).toBeNull();
    await vi.advanceTimersByTimeAsync(2 * APPLE_SYNC_INTERVAL_MS);
    expect(shell.calls).toHaveLength(4);
    spine.stopApp();
  });
});
