// The moves between signed out and signed in: entering a session (a stored one at the start, or
// one just signed in) and leaving it on this computer.
//
// Invariants: entering opens the signed-in user's profile and starts the reload with its opening;
// a profile that does not open is reported and the reload goes on. Leaving ends the session's
// checks first, so that no late answer writes the state, then clears everything the account
// brought, publishes that no account is signed in and closes the profile.
import { nextTask } from './nextTask.js';

// appState (written); guard: the session guard; clearRefreshTimer(); reload(opened): the single
// reload; logo {clear()}; bridge {publishAccount(account|null)}; profileQueue {openProfile(userId),
// closeProfile()}; reportError(error); log(error).
export function useSession({ appState, guard, clearRefreshTimer, reload, logo, bridge, profileQueue, reportError, log }) {
  function resetSignedOut() {
    guard.end();
    clearRefreshTimer();
    appState.aiConnections = null;
    appState.sync = 'idle';
    appState.loadError = null;
    appState.session = null;
    appState.me = null;
    appState.channels = [];
    appState.posts = [];
    appState.drafts = [];
    appState.notices = [];
    appState.unreadableDrafts = 0;
    try {
      logo.clear();
    } catch (error) {
      log(error);
    }
    appState.phase = 'signed_out';
    Promise.resolve()
      .then(() => bridge.publishAccount(null))
      .catch(log);
    profileQueue.closeProfile().catch(log);
  }

  async function enterSession(session, { view } = {}) {
    guard.begin();
    const check = guard.current();
    appState.session = session;
    // The reload starts with the profile's opening: the account's requests are in flight while it
    // opens, and the drafts listing follows it at once. A profile that did not open is reported,
    // and the listing then tells its own failure, as a reload does.
    const opened = profileQueue.openProfile(session.userId).catch((error) => {
      if (check()) reportError(error);
    });
    const reloaded = reload(opened);
    await opened;
    if (!check()) return;
    if (view) appState.view = view;
    // The phase changes one task later: the reload's steps queued so far (the drafts listing, the
    // pages asked by answers already in) are then sent before the signed-in window's first
    // render, which the phase schedules and which would otherwise hold them back for as long as
    // it takes.
    await nextTask();
    if (check()) appState.phase = 'ready';
    await reloaded;
  }

  const afterSignIn = (session) => enterSession(session, { view: 'calendar' });

  return { resetSignedOut, enterSession, afterSignIn };
}
