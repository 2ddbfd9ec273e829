// The web user interface's update flow: when to look for an update, the one reactive status of
// the outcome, and the install with its progress.
//
// `createUpdatePort` talks to the shell (the commands update_check and update_install, the event
// update-progress); `createUpdateFlow` builds the status and the controller over a port, a clock,
// a logger and the page (timers and visibility), so that tests hand in fakes. Everything runs on
// the page's event loop: one check at a time (callers during a check share it), an install waits
// for a running check, and no check starts while an install runs. Silent checks never show a
// failure; manual checks and installs show the failure's code.
import { reactive } from 'vue';
import {
  APP_UPDATE_CHECK_INTERVAL_MS,
  AppUpdateCheck,
  AppUpdateErrorCode,
  AppUpdateProgress,
  AppVersion,
  UPDATE_PROGRESS_EVENT,
} from '@velmari/contract';
import { localeTag } from '../texts/index.js';

export const UPDATE_DUE_TEST_MS = 3_600_000;

export class UpdateError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'UpdateError';
    this.code = code;
  }
}

/** A command failure {code: an update error code, message} as an UpdateError; others unchanged. */
function asUpdateError(failure) {
  if (failure && typeof failure === 'object' && typeof failure.message === 'string'
      && AppUpdateErrorCode.safeParse(failure.code).success) {
    return new UpdateError(failure.code, failure.message);
  }
  return failure;
}

/** The update commands and event over the shell's `invoke` and `listen`. */
export function createUpdatePort({ invoke, listen }) {
  const call = async (command) => {
    try {
      return await invoke(command, {});
    } catch (e) {
      throw asUpdateError(e);
    }
  };
  return {
    async check() {
      return AppUpdateCheck.parse(await call('update_check'));
    },
    async install() {
      await call('update_install');
    },
    /** Resolves to the function that ends the subscription. */
    onProgress(callback) {
      return listen(UPDATE_PROGRESS_EVENT, (event) => {
        const parsed = AppUpdateProgress.safeParse(event?.payload);
        if (parsed.success) callback(parsed.data);
      });
    },
  };
}

/** The code an update failure shows as: an UpdateError's own, else "install". */
export function updateFailureCode(error) {
  return error instanceof UpdateError ? error.code : 'install';
}

const NOTICE_PHASES = new Set(['available', 'downloading', 'installing', 'failed']);

/** Whether the notice above the views shows. */
export function updateNoticeVisible(status) {
  return status.available != null && NOTICE_PHASES.has(status.phase);
}

/** The download's share as a percentage in the UI language, or null while it is unknown. */
export function progressText(status, locale) {
  if (status.progress == null) return null;
  return new Intl.NumberFormat(localeTag(locale), { style: 'percent' }).format(status.progress);
}

export function createUpdateStatus() {
  return reactive({
    phase: 'unknown',
    currentVersion: null,
    updatedBy: null,
    available: null,
    progress: null,
    error: null,
    checkedAt: null,
  });
}

/**
 * The status and controller over `port` (see createUpdatePort). `page` gives the app version
 * (`appVersion()`), the timers (`setInterval`) and the visibility (`isVisible()`,
 * `onVisibilityChange(fn)`); `now()` is the clock in epoch milliseconds; `log` the console.
 */
export function createUpdateFlow({ port, page, now = () => Date.now(), log = console }) {
  const status = createUpdateStatus();
  let running = null; // the check in progress
  let started = false;

  async function runCheck(mode) {
    const before = status.phase;
    if (mode === 'manual') {
      status.phase = 'checking';
      status.error = null;
    }
    try {
      const answer = await port.check();
      status.currentVersion = answer.currentVersion;
      status.updatedBy = answer.updatedBy;
      status.checkedAt = now();
      status.error = null;
      if (answer.updatedBy === 'app') {
        status.available = answer.available ? answer.available.version : null;
        status.phase = answer.available ? 'available' : 'current';
      } else {
        status.available = null;
        status.phase = 'unsupported';
      }
    } catch (e) {
      log.error(e);
      if (mode === 'manual') {
        status.phase = 'failed';
        status.error = updateFailureCode(e);
      } else {
        status.phase = before === 'checking' ? 'unknown' : before;
      }
    }
  }

  function check(mode) {
    if (['downloading', 'installing', 'unsupported'].includes(status.phase)) return Promise.resolve();
    if (running) return running;
    running = runCheck(mode).finally(() => {
      running = null;
    });
    return running;
  }

  function checkIfDue() {
    if (status.checkedAt != null && now() - status.checkedAt < APP_UPDATE_CHECK_INTERVAL_MS) {
      return Promise.resolve();
    }
    return check('silent');
  }

  async function install() {
    if (running) await running;
    if (status.available == null || status.phase === 'downloading' || status.phase === 'installing') return;
    status.phase = 'downloading';
    status.progress = 0;
    status.error = null;
    let unsubscribe = null;
    try {
      unsubscribe = await port.onProgress(({ downloaded, total }) => {
        if (status.phase !== 'downloading') return;
        status.progress = total == null ? null : Math.min(1, downloaded / total);
        if (total != null && downloaded >= total) status.phase = 'installing';
      });
      await port.install();
      status.phase = 'installing';
    } catch (e) {
      log.error(e);
      status.phase = 'failed';
      status.error = updateFailureCode(e);
      status.progress = null;
    } finally {
      if (unsubscribe) {
        try {
          await unsubscribe();
        } catch (e) {
          log.error(e);
        }
      }
    }
  }

  /** Called by App at mount; acts once per page and is never stopped. */
  function startUpdateChecks() {
    if (started) return;
    started = true;
    Promise.resolve()
      .then(() => page.appVersion())
      .then((version) => {
        if (status.currentVersion == null && AppVersion.safeParse(version).success) status.currentVersion = version;
      })
      .catch((e) => log.error(e));
    void checkIfDue();
    page.setInterval(() => void checkIfDue(), UPDATE_DUE_TEST_MS);
    page.onVisibilityChange(() => {
      if (page.isVisible()) void checkIfDue();
    });
  }

  return { updateStatus: status, check, checkIfDue, install, startUpdateChecks };
}
