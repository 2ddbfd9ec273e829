// The full reload from the service and the local store: the account's data, the drafts listing
// and the logo together, then the refresh timer armed for what falls due next.
//
// Invariants: one reload runs at a time per session (a reload asked while one runs joins it); an
// unauthorized answer signs out on this computer; any other failure keeps the data as it was,
// shows the failure's text and goes offline when the network failed; nothing is written once the
// session check no longer holds.
import { ApiClientError } from '../api/client.js';

// appState (written); guard: the session guard; logo {load(check)}; data: the account data
// (loadDrafts, loadAccountData, dropCancelledPostIds); armRefreshTimer(failed);
// errorText(error); logUnexpected(error); signOut(): the sign-out on this computer; log(error).
export function useReload({ appState, guard, logo, data, armRefreshTimer, errorText, logUnexpected, signOut, log }) {
  // `opened`, when given, settles once the profile is open: the account's requests need none and
  // go out at once, the profile's parts (the drafts listing, the logo) and the taking of the
  // account's answers wait for it.
  async function reloadAll(check, opened = null) {
    appState.sync = 'busy';
    const local = opened ?? Promise.resolve();
    const logoLoad = local.then(() => logo.load(check)).catch(log);
    const drafts = opened ? opened.then(() => data.loadDrafts(check)) : data.loadDrafts(check);
    try {
      await Promise.all([data.loadAccountData(check, opened), drafts, logoLoad]);
      await data.dropCancelledPostIds(check);
    } catch (error) {
      if (!check()) return;
      if (error instanceof ApiClientError && error.code === 'unauthorized') {
        signOut();
        return;
      }
      appState.sync = error instanceof ApiClientError && error.code === 'network' ? 'offline' : 'idle';
      appState.loadError = errorText(error);
      logUnexpected(error);
      armRefreshTimer(true);
      return;
    }
    if (!check()) return;
    appState.sync = 'idle';
    appState.loadError = null;
    armRefreshTimer(false);
  }
  const reload = guard.single(reloadAll);
  const requestReload = () => reload();
  return { reload, requestReload };
}
