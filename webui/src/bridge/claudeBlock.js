// The Claude block of the settings' AI tab, apart from its template: the status poll, what the
// status line shows, and the one-click set-up with its notices.
//
// The poll fetches the extension's status once and then every 5,000 ms while the settings view
// is open; an answer that says the set-up is not available here stops it for good, and a failed
// fetch only reaches the log (the block keeps the last status).
import { onMounted, onUnmounted, ref } from 'vue';
import { LocalBridgeError, isExtensionOutdated } from './port.js';

export const CLAUDE_POLL_MS = 5_000;

export function createClaudeStatusPoll({ port, log = (e) => console.error(e), timers = globalThis }) {
  const status = ref(null);
  let timer = null;
  let over = false;
  const stop = () => {
    if (timer !== null) timers.clearInterval(timer);
    timer = null;
  };
  const fetchOnce = async () => {
    try {
      const answer = await port.claudeStatus();
      if (over) return;
      status.value = answer;
      if (answer.available === false) {
        over = true;
        stop();
      }
    } catch (error) {
      log(error);
    }
  };
  return {
    status,
    start() {
      if (over || timer !== null) return;
      fetchOnce();
      timer = timers.setInterval(() => {
        if (!over) fetchOnce();
      }, CLAUDE_POLL_MS);
    },
    stop,
  };
}

// The poll for a component's life: started when it is mounted, stopped when it is unmounted.
export function useClaudeStatusPoll(port, log) {
  const poll = createClaudeStatusPoll({ port, log });
  onMounted(poll.start);
  onUnmounted(poll.stop);
  return poll.status;
}

const STATE_CLASS = Object.freeze({ enabled: 'st-published', disabled: 'st-approval', missing: 'st-draft' });

// What the block shows for a status: null when it is hidden; else whether the status line shows,
// the state tag {className, state} (or null), the outdated version (or null), whether the last
// use shows, and the primary button's kind.
export function claudeBlockView(status, appVersion) {
  if (!status || status.available !== true) return null;
  const outdated = isExtensionOutdated(status, appVersion);
  const known = status.extension !== 'unknown';
  return {
    line: known || status.lastContactAt !== null,
    tag: known ? { className: STATE_CLASS[status.extension], state: status.extension } : null,
    outdatedVersion: outdated && status.extensionVersion !== null ? status.extensionVersion : null,
    lastUse: status.extension === 'enabled' || status.lastContactAt !== null,
    button: outdated ? 'update' : 'setup',
  };
}

// The medium date and short time of an instant, in the user's language and the account's zone.
export function formatDateTime(instant, locale, timeZone) {
  return new Intl.DateTimeFormat(locale === 'en' ? 'en-GB' : 'de-DE', {
    dateStyle: 'medium',
    timeStyle: 'short',
    timeZone,
  }).format(new Date(instant));
}

// The set-up, run as the settings view's action "claude-desktop". `texts` is the settings table;
// `toast(text, bad)` shows a notice; `howTo()` opens the how-to dialog. Failures other than the
// set-up's two own notices are rethrown for the view's general error notice.
export async function runClaudeSetup({ port, texts, toast, howTo }) {
  try {
    await port.setupClaude();
  } catch (error) {
    if (error instanceof LocalBridgeError && error.code === 'claude_missing') {
      toast(texts.claudeDesktopMissing, true);
      return;
    }
    if (error instanceof LocalBridgeError && error.code === 'bridge_unavailable') {
      toast(texts.claudeDesktopPortBusy, true);
      return;
    }
    throw error;
  }
  toast(texts.claudeDesktopOpened, false);
  howTo();
}
