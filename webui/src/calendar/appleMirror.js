// The calendar mirror on this computer: when the app calendar is brought in step with the
// account's posts, and how the mirror is turned on and off.
//
// The service holds whether the account wants the mirror (`apple.enabled` of its calendar
// settings, shared by all the account's computers) and computes the calendar entries; the shell
// holds this computer's calendar status and writes the events. Three layers:
//
// - `createAppleCalendarPort(invoke)`: the four calendar commands, answers checked by the
//   contract, command errors with a calendar code thrown as `AppleCalendarError`.
// - `createAppleMirror({commands, service, onError})`: the controller. At most one sync loop runs;
//   a sync requested while a pass runs causes exactly one more pass, whose result every waiting
//   caller shares. Enabling, disabling and leaving an account are exclusive: they wait for the
//   loop, run one at a time, and a sync requested meanwhile is dropped (answered null). When the
//   mirror was turned off on another computer, a pass removes the owner's upcoming events and
//   then disables the calendar for that owner (`pendingOffSuffix` remembers it in between, across
//   sign-outs).
// - `createAppleCalendar(ports)`: the page's calendar state (`calendarSettingsState`,
//   `appleStatus`, `calendarLoadFailed`, `feedLink`, all Vue refs), the settings screen's actions
//   and the sync timers (2 s after the posts list changed, every 15 minutes while signed in), which
//   the spine drives through `postsChanged`, `sessionStarted` and `sessionEnded`.
//
// `appleCalendarView(enabled, status)` is the view model of the settings block.
import { ref } from 'vue';
import {
  APPLE_CALENDAR_SETTINGS_URLS,
  AppleCalendarErrorCode,
  AppleCalendarStatus,
  AppleCalendarSyncResult,
  appleCalendarOn,
  appleCalendarReady,
  calendarOwner,
} from '@velmari/contract';

export const APPLE_SYNC_DELAY_MS = 2_000;
export const APPLE_SYNC_INTERVAL_MS = 900_000;

const [PRIVACY_SETTINGS_URL, APP_SETTINGS_URL] = APPLE_CALENDAR_SETTINGS_URLS;

export class AppleCalendarError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'AppleCalendarError';
    this.code = code;
  }
}

function isCalendarFailure(e) {
  return (
    e !== null && typeof e === 'object' && typeof e.message === 'string' &&
    AppleCalendarErrorCode.safeParse(e.code).success
  );
}

// The command port over the shell's command call.
export function createAppleCalendarPort(invoke) {
  const call = async (command, args, schema) => {
    let answer;
    try {
      answer = await invoke(command, args);
    } catch (e) {
      if (isCalendarFailure(e)) throw new AppleCalendarError(e.code, e.message);
      throw e;
    }
    return schema.parse(answer ?? null);
  };
  return {
    status: () => call('apple_calendar_status', {}, AppleCalendarStatus),
    enable: () => call('apple_calendar_enable', {}, AppleCalendarStatus),
    disable: (owner) => call('apple_calendar_disable', { owner }, AppleCalendarStatus),
    sync: (entries) => call('apple_calendar_sync', { entries }, AppleCalendarSyncResult),
  };
}

// The controller. `commands` is the command port; `service` = {entries(), enable(), disable()}
// (the calendar entries, turning the mirror on and off at the service, the last two answering the
// calendar settings); `onError` takes failures that must not stop a step.
export function createAppleMirror({ commands, service, onError = (e) => console.error(e) }) {
  let running = null;
  let requested = 0;
  let held = 0;
  let exclusiveTail = Promise.resolve();
  let pendingOffSuffix = null;

  const forgetPendingOff = (suffix) => {
    if (pendingOffSuffix === suffix) pendingOffSuffix = null;
  };

  async function pass() {
    const status = await commands.status();
    if (!appleCalendarReady(status)) return null;
    const entries = await service.entries();
    if (entries.enabled) {
      forgetPendingOff(entries.postUrlSuffix);
      return commands.sync(entries);
    }
    // Off for the account: this owner's upcoming events go.
    const removed = await commands.sync({ ...entries, entries: [] });
    if (removed.removed > 0) pendingOffSuffix = entries.postUrlSuffix;
    if (pendingOffSuffix !== entries.postUrlSuffix) return null;
    const again = await service.entries();
    if (again.postUrlSuffix !== pendingOffSuffix) return null;
    if (again.enabled) {
      pendingOffSuffix = null;
      return commands.sync(again);
    }
    await commands.disable(calendarOwner(again));
    pendingOffSuffix = null;
    return null;
  }

  function startLoop() {
    running = (async () => {
      try {
        for (;;) {
          const seen = requested;
          const result = await pass();
          // Cleared in the same step as the check, so a request after it starts a new loop.
          if (requested === seen) return result;
        }
      } finally {
        running = null;
      }
    })();
    return running;
  }

  function sync() {
    if (held > 0) return Promise.resolve(null);
    requested += 1;
    return running ?? startLoop();
  }

  // Holds off syncs, waits for the running loop and for earlier exclusive operations, runs `fn`.
  function exclusive(fn) {
    held += 1;
    const before = exclusiveTail;
    const run = (async () => {
      try {
        await before;
        if (running) await running.catch(() => {});
        return await fn();
      } finally {
        held -= 1;
      }
    })();
    exclusiveTail = run.catch(() => {});
    return run;
  }

  async function enable() {
    const result = await exclusive(async () => {
      const wasOn = (await service.entries()).enabled;
      const settings = await service.enable();
      let status;
      try {
        status = await commands.enable();
      } catch (error) {
        if (!wasOn) {
          try {
            await service.disable();
          } catch (undoError) {
            onError(undoError);
          }
        }
        throw error;
      }
      if (appleCalendarReady(status) || wasOn) return { status, settings };
      return { status, settings: await service.disable() };
    });
    if (appleCalendarReady(result.status) && result.settings.apple.enabled) {
      try {
        await sync();
      } catch (error) {
        onError(error);
      }
    }
    return result;
  }

  function disable() {
    return exclusive(async () => {
      const owner = calendarOwner(await service.entries());
      let status = await commands.status();
      const kept = !appleCalendarReady(status);
      if (!kept) {
        status = await commands.disable(owner);
        forgetPendingOff(owner.postUrlSuffix);
      }
      const settings = await service.disable();
      return { status, settings, kept };
    });
  }

  function leaveAccount(after) {
    return exclusive(async () => {
      try {
        const status = await commands.status();
        if (appleCalendarReady(status)) {
          const owner = calendarOwner(await service.entries());
          await commands.disable(owner);
          forgetPendingOff(owner.postUrlSuffix);
        }
      } catch (error) {
        onError(error);
      }
      return after();
    });
  }

  return {
    sync,
    enable,
    disable,
    leaveAccount,
    get pendingOffSuffix() {
      return pendingOffSuffix;
    },
  };
}

// The view model of the settings block for the account's switch and this computer's status.
export function appleCalendarView(enabled, status) {
  const needsAccess = status.access === 'denied' || status.access === 'write_only';
  const on = appleCalendarOn(enabled, status);
  const actions = [];
  if (needsAccess && status.settingsUrl !== null) actions.push('openSettings');
  else if (!on && status.access !== 'restricted') actions.push('enable');
  if (enabled) actions.push('disable');
  return {
    state: on ? 'on' : enabled ? 'elsewhere' : 'off',
    notice: status.access === 'restricted' ? 'restricted' : needsAccess ? 'needsAccess' : null,
    settingsPlace:
      status.settingsUrl === PRIVACY_SETTINGS_URL ? 'privacy' : status.settingsUrl === APP_SETTINGS_URL ? 'app' : null,
    disableEffect: !enabled ? null : appleCalendarReady(status) ? 'removes' : 'keeps',
    actions,
  };
}

// The page's calendar state, the settings actions and the sync timers.
//
// Ports: commands (the command port), api (the service client: calendarSettings, calendarEntries,
// enableAppleCalendar, disableAppleCalendar), invoke (the shell's command call, for the opener),
// current() (the session check of the spine's guard), hasSession(), showToast(text, bad),
// reportError(error), texts() ({shared, app} in the user's language), log(error).
export function createAppleCalendar({
  commands,
  api,
  invoke,
  current,
  hasSession,
  showToast,
  reportError,
  texts,
  log = (e) => console.error(e),
}) {
  const calendarSettingsState = ref(null);
  const appleStatus = ref(null);
  const calendarLoadFailed = ref(false);
  const feedLink = ref(null);

  // The entries; they also bring the account's switch, which replaces a stale one in the state.
  async function loadServiceEntries() {
    const check = current();
    const entries = await api.calendarEntries();
    const settings = calendarSettingsState.value;
    if (check() && settings !== null && settings.apple.enabled !== entries.enabled) {
      calendarSettingsState.value = { ...settings, apple: { enabled: entries.enabled } };
    }
    return entries;
  }

  const appleMirror = createAppleMirror({
    commands,
    service: {
      entries: loadServiceEntries,
      enable: () => api.enableAppleCalendar(),
      disable: () => api.disableAppleCalendar(),
    },
    onError: log,
  });

  // Timers: the one pending sync and the 15-minute interval of the session.
  let syncTimer = null;
  let interval = null;
  function scheduleAppleSync(delay = APPLE_SYNC_DELAY_MS) {
    clearTimeout(syncTimer);
    syncTimer = setTimeout(() => {
      syncTimer = null;
      if (!hasSession()) return;
      appleMirror.sync().catch(log);
    }, delay);
  }
  function stopTimers() {
    clearTimeout(syncTimer);
    syncTimer = null;
    clearInterval(interval);
    interval = null;
  }

  function resetCalendarState() {
    appleStatus.value = null;
    calendarSettingsState.value = null;
    feedLink.value = null;
    calendarLoadFailed.value = false;
  }

  // Driven by the spine.
  const postsChanged = () => scheduleAppleSync();
  function sessionStarted() {
    clearInterval(interval);
    interval = setInterval(() => scheduleAppleSync(0), APPLE_SYNC_INTERVAL_MS);
  }
  function sessionEnded() {
    stopTimers();
    resetCalendarState();
  }

  async function refreshAppleStatus() {
    const check = current();
    try {
      const status = await commands.status();
      if (check()) appleStatus.value = status;
    } catch (error) {
      log(error);
    }
  }

  async function applyCalendarSettings(call, toastText = null) {
    const check = current();
    try {
      const settings = await call();
      if (!check()) return false;
      calendarSettingsState.value = settings;
      if (toastText !== null) showToast(toastText);
      return true;
    } catch (error) {
      if (check()) reportError(error);
      return false;
    }
  }

  async function loadCalendarSettings() {
    const check = current();
    calendarLoadFailed.value = false;
    const loaded = await applyCalendarSettings(() => api.calendarSettings());
    if (!loaded && check()) calendarLoadFailed.value = true;
  }

  function showCalendarError(error) {
    if (error instanceof AppleCalendarError) {
      showToast(texts().app.calendarSync.appleErrors[error.code], true);
    } else {
      reportError(error);
    }
  }

  async function afterFailure(error) {
    await Promise.all([refreshAppleStatus(), loadCalendarSettings()]);
    showCalendarError(error);
  }

  // Runs an enable or disable step of the mirror; a failure is shown while the session still
  // holds. Answers the step's result with its status and settings taken over, or null.
  async function runMirrorStep(step) {
    const check = current();
    let result;
    try {
      result = await step();
    } catch (error) {
      if (check()) await afterFailure(error);
      return null;
    }
    if (!check()) return null;
    appleStatus.value = result.status;
    calendarSettingsState.value = result.settings;
    return result;
  }

  async function enableAppleMirror() {
    const result = await runMirrorStep(() => appleMirror.enable());
    if (result && appleCalendarReady(result.status)) showToast(texts().app.calendarSync.appleEnabled);
  }

  async function disableAppleMirror() {
    const result = await runMirrorStep(() => appleMirror.disable());
    if (!result) return;
    const t = texts().app;
    if (result.kept) showToast(t.calendarSync.appleDisabledKept, true);
    else showToast(t.calendarSync.appleDisabled);
  }

  // Before an account is deleted: no timed sync any more, the account's events out of the
  // calendar where this computer can reach it, then `after` (the deletion).
  function leaveAppleCalendar(after) {
    stopTimers();
    return appleMirror.leaveAccount(after);
  }

  async function openCalendarPrivacySettings() {
    const url = appleStatus.value?.settingsUrl ?? null;
    if (url === null) return;
    try {
      await invoke('plugin:opener|open_url', { url });
    } catch (error) {
      reportError(error);
    }
  }

  return {
    appleMirror,
    calendarSettingsState,
    appleStatus,
    calendarLoadFailed,
    feedLink,
    loadServiceEntries,
    scheduleAppleSync,
    refreshAppleStatus,
    enableAppleMirror,
    disableAppleMirror,
    leaveAppleCalendar,
    openCalendarPrivacySettings,
    appleCalendarView,
    loadCalendarSettings,
    applyCalendarSettings,
    resetCalendarState,
    showCalendarError,
    postsChanged,
    sessionStarted,
    sessionEnded,
    stop: stopTimers,
  };
}
