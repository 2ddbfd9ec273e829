// The spine of the web user interface: the one reactive application state that every screen
// reads, and the composables that work on it, one a concern: the errors and toasts
// (useToasts.js), the navigation between the views (useNavigation.js), the data of the state
// (useAccountData.js), the refresh timer (useRefreshTimer.js), the full reload (useReload.js),
// the moves between signed out and signed in (useSession.js), the settings kept in the page
// (useLocalSettings.js) and the start and stop of the page (usePageLifecycle.js).
//
// `createSpine(ports)` builds it over its ports (service client, sign-in client, store port,
// profile queue, and the ports of the media, bridge, backup and update modules); the page builds
// one in `app/index.js`, tests build their own over fakes. Screens read and write `appState`
// directly; anything asynchronous that writes it takes a session check first (`current`) and
// writes only while the check holds.
import { computed, reactive, effectScope } from 'vue';
import { REQUEST_TIMEOUT_MS } from '@velmari/contract';
import { createSessionGuard } from './sessionGuard.js';
import { postGroupsOf as defaultGroupPosts } from '../posts/groups.js';
import { useAccountData } from './useAccountData.js';
import { useLocalSettings } from './useLocalSettings.js';
import { useNavigation } from './useNavigation.js';
import { usePageLifecycle } from './usePageLifecycle.js';
import { useRefreshTimer } from './useRefreshTimer.js';
import { useReload } from './useReload.js';
import { useSession } from './useSession.js';
import { useToasts } from './useToasts.js';

export { FONT_SIZES, FONT_SIZE_KEY, LOCALE_KEY } from './useLocalSettings.js';
export { TOAST_MS, TOAST_BAD_MS } from './useToasts.js';
export { POSTS_WINDOW_MS } from './useAccountData.js';
export const VIEWS = Object.freeze(['calendar', 'posts', 'library', 'stats', 'channels', 'settings']);

const noop = () => {};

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
  const settings = useLocalSettings(storage);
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

  const guard = createSessionGuard();
  const current = () => guard.current();

  const scope = effectScope(true);
  return scope.run(() => {
    const uiLocale = computed(
      () => appState.me?.settings?.locale ?? settings.storedLocale.value ?? localeFromLanguage(systemLanguage()),
    );
    const uiTimeZone = computed(() => appState.me?.settings?.timeZone ?? systemTimeZone());
    const uiTexts = computed(() => texts(uiLocale.value));
    const postGroups = computed(() => groupPosts(appState.drafts, appState.posts));
    const channelNames = computed(() => new Map(appState.channels.map((c) => [c.id, c.name])));
    const derived = {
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
    };

    const toasts = useToasts({ texts: uiTexts, errorTextFor, log });
    const navigation = useNavigation({ appState, postGroups, holds, showToast: toasts.showToast, texts: uiTexts });
    const data = useAccountData({
      appState, api: reloadApi, localStore, media, bridge, uiTimeZone, texts: uiTexts,
      showToast: toasts.showToast, current, now, log,
    });
    // The refresh timer reloads, a reload may sign out, and signing out clears the timer: each
    // reaches the next through a call made only once all three exist.
    const timer = useRefreshTimer({ appState, now, visible, current, reload: () => reloading.requestReload() });
    const reloading = useReload({
      appState, guard, logo, data, armRefreshTimer: timer.armRefreshTimer,
      errorText: toasts.errorText, logUnexpected: toasts.logUnexpected, signOut: () => session.resetSignedOut(), log,
    });
    const session = useSession({
      appState, guard, clearRefreshTimer: timer.clearRefreshTimer, reload: reloading.reload,
      logo, bridge, profileQueue, reportError: toasts.reportError, log,
    });
    const lifecycle = usePageLifecycle({
      appState, scope, uiLocale, settings, auth, backup, calendar, updates, visible,
      requestReload: reloading.requestReload, loadDrafts: data.loadDrafts, enterSession: session.enterSession,
      clearRefreshTimer: timer.clearRefreshTimer, reportError: toasts.reportError, log,
    });

    return {
      appState,
      ...derived,
      ...toasts,
      ...navigation,
      sessionGuard: guard,
      current,
      requestReload: reloading.requestReload,
      upsertDraft: data.upsertDraft,
      mergePosts: data.mergePosts,
      loadDrafts: data.loadDrafts,
      resetSignedOut: session.resetSignedOut,
      afterSignIn: session.afterSignIn,
      ...lifecycle,
      armRefreshTimer: timer.armRefreshTimer,
    };
  });
}
