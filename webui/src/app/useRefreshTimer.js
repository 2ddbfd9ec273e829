// The refresh timer: one per page, which every arming replaces. It is set to the next moment a
// post or follow-up may have changed at the service (`nextRefreshDelay`), and reloads then while
// the page is visible; a hidden page arms it again as after a failed reload instead.
//
// Invariants: a timer armed in one session never reloads in the next; no delay, no timer.
import { nextRefreshDelay } from './refresh.js';

// appState {posts}; now(); visible(); current(): a session check; reload(): the reload to ask.
export function useRefreshTimer({ appState, now, visible, current, reload }) {
  let refreshTimer = null;
  function clearRefreshTimer() {
    clearTimeout(refreshTimer);
    refreshTimer = null;
  }
  // failed: the reload before failed (a later, calmer delay).
  function armRefreshTimer(failed) {
    clearRefreshTimer();
    const delay = nextRefreshDelay(appState.posts, now(), failed);
    if (delay === null) return;
    const check = current();
    refreshTimer = setTimeout(() => {
      refreshTimer = null;
      if (!check()) return;
      if (visible()) reload();
      else armRefreshTimer(true);
    }, delay);
  }
  return { clearRefreshTimer, armRefreshTimer };
}
