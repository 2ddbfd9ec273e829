// The spine of the web user interface: the one reactive application state that every screen
// reads, the moves between signed out and signed in, the full reload from the service and the
// local store, the refresh timer, the toasts and the navigation between the views.
//
// `createSpine(ports)` builds it over its ports (service client, sign-in client, store port,
// profile queue, and the ports of the media, bridge, backup and update modules); the page builds
// one in `app/index.js`, tests build their own over fakes. Screens read and write `appState`
// directly; anything asynchronous that writes it takes a session check first (`current`) and
// writes only while the check holds.
import { computed, markRaw, reactive, ref, watch, effectScope } from 'vue';
import { REQUEST_TIMEOUT_MS } from '@velmari/contract';
import { ApiClientError } from '../api/client.js';
import { AuthClientError } from '../auth/client.js';
import { createSessionGuard } from './sessionGuard.js';
import { nextTask } from './nextTask.js';
import { localeTag } from '../texts/locale.js';
import { fetchPostsSince, nextRefreshDelay } from './refresh.js';
import { postGroupsOf as defaultGroupPosts } from '../posts/groups.js';

export const VIEWS = Object.freeze(['calendar', 'posts', 'library', 'stats', 'channels', 'settings']);
export const FONT_SIZES = Object.freeze([16, 18, 20]);
export const POSTS_WINDOW_MS = 731 * 86_400_000;
export const TOAST_MS = 2_400;
export const TOAST_BAD_MS = 5_000;
export const FONT_SIZE_KEY = 'velmari.fontSize';
export const LOCALE_KEY = 'velmari.locale';

const noop = () => {};

// Posts and draft records are replaced whole, never changed in place: they are held as plain
// objects, so that reading thousands of them (the grouping, the lists, the refresh delay) goes
// through no reactive proxies. The lists that hold them stay reactive.
const plain = (items) => items.map((item) => markRaw(item));

// Local storage that never throws: an unreadable or unwritable storage counts as empty.
function safeStorage(storage) {
  return {
    get(key) {
      try {
        return storage?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        storage?.setItem(key, value);
      } catch {
        // a full or refused storage keeps the page's value only
      }
    },
  };
}

export function defaultLocaleFromLanguage(tag) {
  return typeof tag === 'string' && tag.toLowerCase().startsWith('de') ? 'de' : 'en';
}

// Ports (every one but api, auth, localStore, profileQueue and texts is optional):
//   api, auth, localStore, profileQueue - see their modules
//   texts(locale) -> {shared, app}; errorTextFor(shared, {source, code|kind})
//   bridge {publishAccount(account|null)}; logo {load(check), clear()}
//   media {needsReimport(records), reimportPass(records, check) -> count}
//   holds {lateImports: Set, isHeld(id), released(id)}
//   backup {run(), schedule(), stop()}; updates {start()}
//   calendar {postsChanged(), sessionStarted(), sessionEnded(), stop()} (the calendar mirror's timers)
//   groupPosts(drafts, posts) -> post groups
//   now(), systemLanguage(), systemTimeZone(), storage, visible(), log(error)
export function createSpine(ports) {
  const {
    api,
    auth,
    localStore,
    profileQueue,
    texts,
    errorTextFor,
    bridge = { publishAccount: async () => {} },
    logo = { load: async () => {}, clear: noop },
    media = null,
    holds = null,
    backup = null,
    updates = null,
    calendar = null,
    groupPosts = defaultGroupPosts,
    localeFromLanguage = defaultLocaleFromLanguage,
    now = () => Date.now(),
    systemLanguage = () => globalThis.navigator?.language,
    systemTimeZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone,
    storage = globalThis.localStorage,
    visible = () => globalThis.document?.visibilityState !== 'hidden',
    log = (error) => console.error(error),
  } = ports;
  const local = safeStorage(storage);
  const reloadApi = api.withDeadline ? api.withDeadline(REQUEST_TIMEOUT_MS) : api;

  const appState = reactive({
    phase: 'starting',
    session: null,
    me: null,
    channels: [],
    posts: [],
    drafts: [],
    notices: [],
    sync: 'idle',
    editorUnsaved: false,
    loadError: null,
    view: 'calendar',
    fontSize: 16,
    // the AI grants as the settings view last loaded them; null until loaded
    aiConnections: null,
    // the number of unreadable drafts last reported
    unreadableDrafts: 0,
    // the last redeemed channel connection, for the channels view's connect dialog
    pendingConnection: null,
    // the backup as the settings view shows it ({kind: 'on' | 'off' | 'locked', remote}); null until read
    backupState: null,
    // the stored backup key no longer opens the service's backup: the password is asked again
    backupPasswordNeeded: false,
    // the backup state could not be read at all
    backupUnavailable: false,
  });
  // scheduledKey: the post group the composer just scheduled, for the posts list it goes back to
  // to open where that group is listed; null otherwise.
  const navState = reactive({ editKey: null, editSeq: 0, lastView: 'calendar', detailKey: null, scheduledKey: null });
  const toastState = reactive({ text: '', bad: false, on: false });

  const storedLocale = ref(null);
  {
    const stored = local.get(LOCALE_KEY);
    storedLocale.value = stored === 'de' || stored === 'en' ? stored : null;
  }

  const scope = effectScope(true);
  const derived = scope.run(() => {
    const uiLocale = computed(
      () => appState.me?.settings?.locale ?? storedLocale.value ?? localeFromLanguage(systemLanguage()),
    );
    const uiTimeZone = computed(() => appState.me?.settings?.timeZone ?? systemTimeZone());
    const uiTexts = computed(() => texts(uiLocale.value));
    const postGroups = computed(() => groupPosts(appState.drafts, appState.posts));
    const channelNames = computed(() => new Map(appState.channels.map((c) => [c.id, c.name])));
    return {
      uiLocale,
      uiTimeZone,
      texts: uiTexts,
      postGroups,
      channelName: (id) => channelNames.value.get(id) ?? '?',
      awaitingApprovalCount: computed(() => appState.posts.filter((p) => p.state === 'awaiting_approval').length),
      reconnectChannels: computed(() => appState.channels.filter((c) => c.status === 'reconnect_required')),
      plannedPostCount: (channelId) =>
        appState.posts.filter(
          (p) => p.channelId === channelId && (p.state === 'scheduled' || p.state === 'awaiting_approval'),
        ).length,
      detailGroup: computed(() =>
        navState.detailKey === null ? null : (postGroups.value.find((g) => g.key === navState.detailKey) ?? null),
      ),
    };
  });

  const guard = createSessionGuard();
  const current = () => guard.current();

  // Errors and toasts

  const logUnexpected = (error) => {
    if (error instanceof ApiClientError || error instanceof AuthClientError) return;
    log(error);
  };
  const errorText = (error) => {
    const shared = derived.texts.value.shared;
    if (error instanceof ApiClientError) return errorTextFor(shared, { source: 'api', code: error.code });
    if (error instanceof AuthClientError) return errorTextFor(shared, { source: 'auth', kind: error.kind });
    return errorTextFor(shared, { source: 'other' });
  };

  let toastTimer = null;
  const showToast = (text, bad = false) => {
    toastState.text = text;
    toastState.bad = bad;
    toastState.on = true;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toastState.on = false;
      toastTimer = null;
    }, bad ? TOAST_BAD_MS : TOAST_MS);
  };
  const reportError = (error) => {
    logUnexpected(error);
    showToast(errorText(error), true);
  };

  // Navigation

  const showView = (view) => {
    navState.scheduledKey = null;
    appState.view = view;
    navState.lastView = view;
  };
  const closeComposer = (scheduledKey = null) => {
    navState.scheduledKey = navState.lastView === 'posts' ? scheduledKey : null;
    appState.view = navState.lastView;
  };
  const openDetail = (group) => {
    navState.detailKey = group.key;
  };
  const draftIdOf = (group) => group?.draft?.draft?.id ?? null;
  async function openComposer(group) {
    const id = draftIdOf(group);
    if (id !== null && holds?.lateImports?.has(id)) {
      showToast(derived.texts.value.app.compose.importStillRunning, true);
      return;
    }
    if (id !== null && holds?.isHeld?.(id)) {
      await holds.released(id);
      const again = derived.postGroups.value.find((g) => g.key === group.key);
      if (again) await openComposer(again);
      return;
    }
    navState.detailKey = null;
    navState.editKey = group ? group.key : null;
    navState.editSeq += 1;
    appState.view = 'compose';
  }

  // The data of the state

  const upsertDraft = (draft) => {
    const at = appState.drafts.findIndex((r) => r.draft.id === draft.id);
    if (at >= 0) appState.drafts.splice(at, 1, markRaw({ draft, postIds: appState.drafts[at].postIds }));
    else appState.drafts.unshift(markRaw({ draft, postIds: [] }));
  };
  const mergePosts = (posts, check) => {
    if (!check()) return;
    for (const post of posts) {
      const at = appState.posts.findIndex((p) => p.id === post.id);
      if (at >= 0) appState.posts.splice(at, 1, markRaw(post));
      else appState.posts.push(markRaw(post));
    }
  };

  async function dropCancelledPostIds(check) {
    if (!check()) return;
    const cancelled = new Set(appState.posts.filter((p) => p.state === 'cancelled').map((p) => p.id));
    if (cancelled.size === 0) return;
    const drops = appState.drafts
      .map((r) => ({ id: r.draft.id, postIds: r.postIds.filter((id) => cancelled.has(id)) }))
      .filter((d) => d.postIds.length > 0);
    if (drops.length === 0) return;
    try {
      await Promise.all(drops.map((d) => localStore.dropDraftPostIds(d.id, d.postIds)));
      if (!check()) return;
      const dropped = new Map(drops.map((d) => [d.id, new Set(d.postIds)]));
      appState.drafts = plain(
        appState.drafts.map((r) =>
          dropped.has(r.draft.id) ? { ...r, postIds: r.postIds.filter((id) => !dropped.get(r.draft.id).has(id)) } : r,
        ),
      );
    } catch (error) {
      log(error);
    }
  }

  let reimportRunning = false;
  async function loadDrafts(check = current()) {
    let listed;
    try {
      listed = await localStore.listDrafts();
    } catch (error) {
      if (!check()) return;
      throw error;
    }
    if (!check()) return;
    appState.drafts = plain(listed.records);
    if (listed.unreadable > appState.unreadableDrafts) {
      showToast(derived.texts.value.app.posts.unreadable(listed.unreadable), true);
    }
    appState.unreadableDrafts = listed.unreadable;
    await dropCancelledPostIds(check);
    if (media && appState.session && !reimportRunning && media.needsReimport(appState.drafts)) {
      reimportRunning = true;
      Promise.resolve()
        .then(() => media.reimportPass(appState.drafts, check))
        .then((changed) => {
          if (changed > 0 && check()) return loadDrafts(check);
          return undefined;
        })
        .catch(log)
        .finally(() => {
          reimportRunning = false;
        });
    }
  }

  // `opened` (see reloadAll): the answers are taken only once the profile is open, so that what
  // follows the account and the posts (the backup, the calendar mirror) finds it open.
  async function loadAccountData(check, opened = null) {
    const from = new Date(now() - POSTS_WINDOW_MS).toISOString();
    const [me, channels, posts, notices] = await Promise.all([
      reloadApi.me(),
      reloadApi.channels(),
      fetchPostsSince(reloadApi, from),
      reloadApi.notices(),
    ]);
    if (opened) await opened;
    if (!check()) return;
    appState.me = me;
    appState.channels = channels;
    appState.posts = plain(posts);
    Promise.resolve()
      .then(() => bridge.publishAccount({ channels, timeZone: derived.uiTimeZone.value }))
      .catch(log);
    appState.notices = notices;
  }

  // The refresh timer: one per page, every arming replaces it.
  let refreshTimer = null;
  function clearRefreshTimer() {
    clearTimeout(refreshTimer);
    refreshTimer = null;
  }
  function armRefreshTimer(failed) {
    clearRefreshTimer();
    const delay = nextRefreshDelay(appState.posts, now(), failed);
    if (delay === null) return;
    const check = current();
    refreshTimer = setTimeout(() => {
      refreshTimer = null;
      if (!check()) return;
      if (visible()) requestReload();
      else armRefreshTimer(true);
    }, delay);
  }

  // `opened`, when given, settles once the profile is open: the account's requests need none and
  // go out at once, the profile's parts (the drafts listing, the logo) and the taking of the
  // account's answers wait for it.
  async function reloadAll(check, opened = null) {
    appState.sync = 'busy';
    const local = opened ?? Promise.resolve();
    const logoLoad = local.then(() => logo.load(check)).catch(log);
    const drafts = opened ? opened.then(() => loadDrafts(check)) : loadDrafts(check);
    try {
      await Promise.all([loadAccountData(check, opened), drafts, logoLoad]);
      await dropCancelledPostIds(check);
    } catch (error) {
      if (!check()) return;
      if (error instanceof ApiClientError && error.code === 'unauthorized') {
        resetSignedOut();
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

  // Signed out and signed in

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
    const check = current();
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

  // Start and stop of the page (App's mount and unmount)

  const stops = [];
  let deepLinksStarted = false;
  // listenCalls: starts the listener for the assistant's relayed calls; gives its stop.
  async function startApp({ listenDeepLinks, listen, listenCalls } = {}) {
    const storedSize = Number(local.get(FONT_SIZE_KEY));
    appState.fontSize = storedSize === 18 || storedSize === 20 ? storedSize : 16;

    scope.run(() => {
      stops.push(
        watch(
          derived.uiLocale,
          (locale) => {
            // The language with its region, as the dates are written ("de-DE", "en-GB"): the
            // window's date and time fields follow it.
            if (globalThis.document?.documentElement) globalThis.document.documentElement.lang = localeTag(locale);
          },
          { immediate: true },
        ),
        watch(
          () => appState.fontSize,
          (size) => local.set(FONT_SIZE_KEY, String(size)),
        ),
        watch(
          () => appState.me?.settings?.locale,
          (locale) => {
            if (locale !== 'de' && locale !== 'en') return;
            local.set(LOCALE_KEY, locale);
            storedLocale.value = locale;
          },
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

  return {
    appState,
    navState,
    toastState,
    ...derived,
    sessionGuard: guard,
    current,
    requestReload,
    showToast,
    logUnexpected,
    reportError,
    errorText,
    showView,
    openComposer,
    closeComposer,
    openDetail,
    upsertDraft,
    mergePosts,
    loadDrafts,
    resetSignedOut,
    afterSignIn,
    startApp,
    stopApp,
    armRefreshTimer,
  };
}
