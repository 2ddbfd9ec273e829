// The start and stop of the page (the root component's mount and unmount): the stored font size,
// the watches that tie the state to the page and to the modules the spine drives (the document's
// language, the stored settings, the backup, the calendar mirror, the deep links), the listeners
// (the page's visibility, the store's changes of the drafts, the assistant's relayed calls), and
// the stored session entered or the sign-in shown.
//
// Invariants: the deep links are listened to once, from the first time the page is ready; every
// watch, listener and timer started here is stopped by `stopApp`, a stop that fails is logged and
// the others still run.
import { watch } from 'vue';
import { localeTag } from '../texts/locale.js';

// appState (written); scope: the spine's effect scope, which holds the watches; uiLocale: a
// computed; settings: the local settings (storedFontSize, keepFontSize, keepLocale); auth
// {session()}; backup {run(), schedule(), stop()}, calendar {postsChanged(), sessionStarted(),
// sessionEnded(), stop()} and updates {start()}, each or null; visible(); requestReload();
// loadDrafts(); enterSession(session); clearRefreshTimer(); reportError(error); log(error).
export function usePageLifecycle({
  appState,
  scope,
  uiLocale,
  settings,
  auth,
  backup,
  calendar,
  updates,
  visible,
  requestReload,
  loadDrafts,
  enterSession,
  clearRefreshTimer,
  reportError,
  log,
}) {
  const stops = [];
  let deepLinksStarted = false;
  // listenCalls: starts the listener for the assistant's relayed calls; gives its stop.
  async function startApp({ listenDeepLinks, listen, listenCalls } = {}) {
    appState.fontSize = settings.storedFontSize();

    scope.run(() => {
      stops.push(
        watch(
          uiLocale,
          (locale) => {
            // The language with its region, as the dates are written ("de-DE", "en-GB"): the
            // window's date and time fields follow it.
            if (globalThis.document?.documentElement) globalThis.document.documentElement.lang = localeTag(locale);
          },
          { immediate: true },
        ),
        watch(
          () => appState.fontSize,
          (size) => settings.keepFontSize(size),
        ),
        watch(
          () => appState.me?.settings?.locale,
          (locale) => settings.keepLocale(locale),
        ),
        watch(
          () => appState.me?.accountId ?? null,
          (accountId) => {
            if (accountId === null) {
              backup?.stop();
              appState.pendingConnection = null;
            } else {
              Promise.resolve()
                .then(() => backup?.run())
                .catch(log);
            }
          },
        ),
        watch(
          () => appState.drafts,
          () => backup?.schedule(),
        ),
        // The calendar mirror follows the posts list (replaced by every full reload, changed in
        // place by merges) and lives with the session.
        watch(
          () => appState.posts,
          () => calendar?.postsChanged(),
          { deep: 1 },
        ),
        watch(
          () => appState.session,
          (session) => {
            if (session === null) calendar?.sessionEnded();
            else calendar?.sessionStarted();
          },
          { immediate: true },
        ),
        watch(
          () => appState.phase,
          (phase) => {
            if (phase !== 'ready' || deepLinksStarted || !listenDeepLinks) return;
            deepLinksStarted = true;
            Promise.resolve()
              .then(() => listenDeepLinks())
              .then((unlisten) => stops.push(unlisten))
              .catch(log);
          },
        ),
      );
    });

    const onVisibility = () => {
      if (visible() && appState.phase === 'ready') requestReload();
    };
    globalThis.document?.addEventListener('visibilitychange', onVisibility);
    stops.push(() => globalThis.document?.removeEventListener('visibilitychange', onVisibility));

    if (listen) {
      Promise.resolve()
        .then(() =>
          listen('drafts-changed', () => {
            loadDrafts().catch(reportError);
          }),
        )
        .then((unlisten) => stops.push(unlisten))
        .catch(log);
    }

    if (listenCalls) {
      Promise.resolve()
        .then(() => listenCalls())
        .then((unlisten) => stops.push(unlisten))
        .catch(log);
    }

    let session = null;
    try {
      session = await auth.session();
    } catch (error) {
      reportError(error);
      session = null;
    }
    Promise.resolve()
      .then(() => updates?.start())
      .catch(log);
    if (session) await enterSession(session);
    else appState.phase = 'signed_out';
  }

  function stopApp() {
    for (const stop of stops.splice(0)) {
      try {
        const done = stop();
        if (done && typeof done.catch === 'function') done.catch(log);
      } catch (error) {
        log(error);
      }
    }
    clearRefreshTimer();
    calendar?.stop();
  }

  return { startApp, stopApp };
}
