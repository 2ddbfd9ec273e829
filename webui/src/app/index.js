// The page's one instance of everything the screens share: the service and sign-in clients, the
// store port and profile queue, the ports of the other modules, the application state and its
// operations (`createSpine`), the deep links, and the web site's addresses.
//
// Screens import what they need from here by name. A module that grows a port the spine takes
// (backup scheduler, media re-import, update checks, post grouping) is wired in below, in the one
// `createSpine` call.
import { API_ORIGIN, AUTH_STORAGE_ORIGIN, CHATGPT_HELP_URL, PUBLISHABLE_KEY, WEB_SITE_ORIGIN } from '@velmari/contract/settings';
import { defineAsyncComponent, watch } from 'vue';
import { createApiClient } from '../api/client.js';
import { createAuthClient, keychainStorage } from '../auth/client.js';
import { createSessionSteps } from '../auth/session.js';
import { createBackupPort } from '../backup/backupPort.js';
import { createBackupBackground } from '../backup/backupSync.js';
import { listenBridgeCalls } from '../bridge/calls.js';
import { createBridgePort, createHoldRegistry } from '../bridge/port.js';
import { createCallContexts } from '../bridge/wiring.js';
import { createAppleCalendar, createAppleCalendarPort } from '../calendar/appleMirror.js';
import { createCanvaConnection } from '../channels/canva.js';
import { createBackupSettings } from '../settings/backupSettings.js';
import { createCalendarSettings } from '../settings/calendarSettings.js';
import { updateController, updateStatus, updatesPort } from '../update/index.js';
import { exportAndReveal } from '../export/dataExport.js';
import { createDeepLinks } from '../links/deepLinks.js';
import { createLogoState, measurePicture } from '../media/logo.js';
import { scheduleDraft, uploadReuse } from '../posts/schedule.js';
import {
  blobOfUrl,
  burnLogo,
  checkMediaPresence,
  importFile,
  lateImports,
  libraryContext,
  libraryUrls,
  logoVariantForImage,
  mediaDisplayUrl,
  mediaFactsOf,
  mediaFingerprint,
  mediaPort,
  readMediaBlob,
  registerBlobUrl,
  releaseBlobUrl,
} from '../media/index.js';
import { addLibraryImage } from '../media/library.js';
import { createReimport } from '../media/reimport.js';
import { createLocalStore, createProfileQueue } from '../native/localStore.js';
import { invoke, invokeRaw, listen } from '../native/ipc.js';
import { errorTextFor, localeFromLanguage, textsFor } from '../texts/index.js';
import { createSpine } from './spine.js';
import { createPostActions } from '../posts/actions.js';
import { createStatsLoader } from '../stats/stats.js';

export const CLIENT_KIND = 'desktop';

export const authClient = createAuthClient({
  supabaseUrl: AUTH_STORAGE_ORIGIN,
  publishableKey: PUBLISHABLE_KEY,
  storage: keychainStorage(invoke),
});
export const apiClient = createApiClient({
  baseUrl: API_ORIGIN,
  client: CLIENT_KIND,
  accessToken: () => authClient.accessToken(),
});
export const localStore = createLocalStore(invoke);
export const profileQueue = createProfileQueue(localStore);
export const bridgePort = createBridgePort(invoke);
export const holdRegistry = createHoldRegistry(bridgePort.publishBusy, undefined, lateImports);
export const logo = createLogoState({
  store: localStore,
  readMedia: (fileName) => invoke('media_read', { fileName }),
  measure: measurePicture,
  factsOf: (file) => mediaFactsOf(file),
  saveMedia: (fileName, blob) => mediaPort.save(fileName, blob),
});
export const logoState = logo.logoState;

// The logo changes as the settings' brand tab calls them; a picture that is no PNG or JPEG, or
// that cannot be read, is the user's to replace.
export const logoOps = Object.freeze({
  setLogoPicture: logo.setLogoVariant,
  updateLogoSettings: logo.updateLogoSettings,
  removeLogoVariant: logo.removeLogoVariant,
  isUnusablePicture: (error) => (error?.name === 'LogoError' && error.code === 'unsupported') || error?.name === 'MediaFactsError',
});

// What the scheduling takes of the media: the stored bytes and fingerprints, the pictures of the
// logo (null for a variant without one) and the burn-in of the chosen one into a picture.
export const schedulingMedia = Object.freeze({
  readMedia: readMediaBlob,
  fingerprint: mediaFingerprint,
  logoImage: async (variant) => {
    const reader = logo.logoForUploads();
    return reader && reader.settings[variant] ? reader.read(variant) : null;
  },
  burnIn: (blob, light, dark, settings, mimeType) =>
    burnLogo(blob, { light: light ?? undefined, dark: dark ?? undefined }, settings, mimeType),
});

// The calendar mirror and the calendar state of the settings screen. It reaches the spine only
// when it runs (the spine is built below and drives its timers).
export const appleCalendarCommands = createAppleCalendarPort(invoke);
export const appleCalendar = createAppleCalendar({
  commands: appleCalendarCommands,
  api: apiClient,
  invoke,
  current: () => spine.current(),
  hasSession: () => spine.appState.session !== null,
  showToast: (text, bad) => spine.showToast(text, bad),
  reportError: (error) => spine.reportError(error),
  texts: () => spine.texts.value,
});
export const {
  appleMirror,
  calendarSettingsState,
  appleStatus,
  calendarLoadFailed,
  feedLink,
  scheduleAppleSync,
  refreshAppleStatus,
  enableAppleMirror,
  disableAppleMirror,
  leaveAppleCalendar,
  openCalendarPrivacySettings,
  loadCalendarSettings,
  applyCalendarSettings,
  resetCalendarState,
  showCalendarError,
} = appleCalendar;
export { appleCalendarView, AppleCalendarError } from '../calendar/appleMirror.js';

// The backup's background synchronisation, which the spine drives (run on sign-in, schedule on
// every change of the drafts list, stop on sign-out); it is made below, once the state exists.
let backupBackground = null;
const backupDriver = {
  run: () => backupBackground?.run(),
  schedule: () => backupBackground?.schedule(),
  stop: () => backupBackground?.stop(),
};

export const spine = createSpine({
  api: apiClient,
  auth: authClient,
  localStore,
  profileQueue,
  texts: textsFor,
  errorTextFor,
  localeFromLanguage,
  bridge: bridgePort,
  logo,
  holds: holdRegistry,
  calendar: appleCalendar,
  backup: backupDriver,
  updates: updatesPort,
  media: createReimport({
    store: localStore,
    accountId: () => spine.appState.session?.userId ?? null,
    isHeld: (id) => holdRegistry.isHeld(id) || lateImports.has(id),
    readMedia: readMediaBlob,
    importFile: (file) => importFile(file),
  }),
});

// What the composer takes of the page besides the spine: the ports it saves, schedules and imports
// through, the hold registry, the logo and the upload-reuse holder of the signed-in user.
export const composePorts = {
  localStore,
  api: apiClient,
  holds: holdRegistry,
  media: { importFile, checkMediaPresence, readMedia: schedulingMedia.readMedia, fingerprint: schedulingMedia.fingerprint },
  logoState,
  logoImage: schedulingMedia.logoImage,
  burnIn: schedulingMedia.burnIn,
  uploads: uploadReuse,
};

export const {
  appState,
  navState,
  toastState,
  uiLocale,
  uiTimeZone,
  texts,
  postGroups,
  channelName,
  awaitingApprovalCount,
  reconnectChannels,
  plannedPostCount,
  detailGroup,
  sessionGuard,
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
} = spine;

// The backup flows' port and their signed-in context (null while nobody is signed in), for the
// settings view's password dialogs and the background synchronisation.
export const backupPort = createBackupPort(invoke);
export function backupContext() {
  const accountId = appState.me?.accountId;
  if (!accountId) return null;
  return { api: apiClient, core: backupPort, accountId, fetch: (...args) => globalThis.fetch(...args) };
}
backupBackground = createBackupBackground({
  state: appState,
  getContext: backupContext,
  session: sessionGuard,
  toast: showToast,
  texts: () => texts.value.app,
});
export const { refreshBackupState, autoSyncBackup, scheduleBackupSync } = backupBackground;

export const deepLinks = createDeepLinks({
  appState,
  current,
  api: apiClient,
  invoke,
  listen,
  showToast,
  reportError,
  texts: () => texts.value,
  requestReload,
  redeemGoogleCalendar: (code, check) => calendar.redeemGoogleCalendar(code, check),
  redeemCanva: (code, check) => canva.redeemCanvaConnection(code, check),
});
export const { openUrl, connectChannel, connectCanva, connectGoogleCalendar, handleDeepLink } = deepLinks;

export const backupSettings = createBackupSettings({ background: backupBackground, state: appState, port: backupPort, getContext: backupContext });

const writeText = (text) => globalThis.navigator.clipboard.writeText(text);

// The design tool's connection and the calendar settings, which the settings view shows.
export const canva = createCanvaConnection({
  api: apiClient,
  current,
  startConnect: () => connectCanva(),
  openUrl,
  showToast,
  reportError,
  texts: () => texts.value,
});
export const calendar = createCalendarSettings({
  api: apiClient,
  calendar: appleCalendar,
  current,
  showToast,
  reportError,
  logUnexpected,
  texts: () => texts.value,
  writeText,
  startGoogleConnect: () => connectGoogleCalendar(),
});
watch(
  () => appState.session,
  (session) => {
    if (session !== null) return;
    canva.resetCanvaConnection();
  },
);

// The design dialog reads and writes the connection and the design opened for editing through
// the page's one design-tool state, which the sign-out clears.
const canvaDialogState = {
  get canva() {
    return canva.canvaConnectionState.value;
  },
  set canva(connection) {
    canva.canvaConnectionState.value = connection;
  },
  get canvaPending() {
    return canva.openedCanvaDesign.value;
  },
  set canvaPending(design) {
    canva.openedCanvaDesign.value = design;
  },
};

// The media functions the components reach through the spine (their tests hand in fakes).
Object.assign(spine, {
  mediaDisplayUrl,
  checkMediaPresence,
  importFile,
  mediaTools: {
    logoVariantForImage,
    registerBlobUrl,
    releaseBlobUrl,
    blobOfUrl,
    library: {
      context: libraryContext,
      thumbUrl: libraryUrls.libraryThumbUrl,
      forgetThumb: libraryUrls.forgetLibraryThumb,
      imageUrl: libraryUrls.libraryImageUrl,
    },
    stockPhotos: (search) => apiClient.stockPhotos(search),
    openUrl,
    canva: { api: apiClient, state: canvaDialogState, connect: connectCanva, openUrl, blobOfUrl },
  },
});

export const { acceptInitialTerms, signOutAccount, leaveDeletedAccount } = createSessionSteps({
  auth: authClient,
  api: apiClient,
  spine,
  profileQueue,
});

// The page's post actions and statistics loader (one per page, so that its cache outlives the
// statistics view).
export const postActions = createPostActions({
  api: apiClient,
  localStore,
  current,
  mergePosts,
  requestReload,
  showToast,
  logUnexpected,
  texts: () => texts.value,
  openUrl,
});
export const statsLoader = createStatsLoader({ api: apiClient, localStore });


// The context of each relayed assistant action: the same ports and modules as the user's clicks.
export const bridgeCallContext = createCallContexts({
  api: apiClient,
  store: localStore,
  invoke,
  session: () => appState.session,
  busy: () => holdRegistry.busyIds(),
  scheduling: {
    scheduleDraftPosts: scheduleDraft,
    context: (accountId) => ({
      readMedia: schedulingMedia.readMedia,
      fingerprint: schedulingMedia.fingerprint,
      logo: logoState.value ? { settings: logoState.value.settings, image: schedulingMedia.logoImage } : null,
      brand: schedulingMedia.burnIn,
      uploads: uploadReuse.for(accountId),
    }),
  },
  media: { importFile },
  library: { add: (file, name) => addLibraryImage(libraryContext, file, name) },
});

// The page's start and stop, for the root component's mount and unmount.
export const startApp = () =>
  spine.startApp({
    listenDeepLinks: deepLinks.listenDeepLinks,
    listen,
    listenCalls: () => listenBridgeCalls({ listen, invoke, context: bridgeCallContext, reload: requestReload }),
  });
export const stopApp = () => spine.stopApp();

// The assistant endpoint the settings view shows and copies.
export const assistantEndpoint = `${API_ORIGIN}/mcp`;

// The web site's pages; the English contact and terms pages lie under "/en".
export const webSite = Object.freeze({
  help: (app) => `${WEB_SITE_ORIGIN}/hilfe/ki-verbinden#${app}`,
  contact: (locale) => `${WEB_SITE_ORIGIN}${locale === 'en' ? '/en' : ''}/kontakt`,
  terms: (locale) => `${WEB_SITE_ORIGIN}${locale === 'en' ? '/en' : ''}/agb`,
});

// The outside help article for connecting ChatGPT (a setting of the build).
export const chatGptHelpUrl = CHATGPT_HELP_URL;

// What the root provides to the components that take the spine through `useSpine()`
// (app/context.js): the spine and the page's ports and modules they use.
export const screenSpine = {
  ...spine,
  postActions,
  statsLoader,
  bridgePort,
  api: apiClient,
  auth: authClient,
  openUrl,
  connectChannel,
  signOutAccount,
  leaveDeletedAccount,
  assistantEndpoint,
  webSite,
  chatGptHelpUrl,
  writeText,
  canva,
  calendar,
  apple: {
    appleCalendarView: appleCalendar.appleCalendarView,
    refreshAppleStatus,
    enableAppleMirror,
    disableAppleMirror,
    openCalendarPrivacySettings,
    leaveAppleCalendar,
  },
  backupSettings,
  logoState,
  logoOps,
  // The viewer arrives with the first dialog that opens it (a chunk of its own, not the start's).
  MediaViewer: defineAsyncComponent(() => import('../media/MediaViewer.vue')),
  exportData: (accountId) =>
    exportAndReveal({ api: apiClient, invoke, invokeRaw, fetch: (...a) => globalThis.fetch(...a) }, accountId),
  updates: { status: updateStatus, check: updateController.check, install: updateController.install },
};

export { assistantBadge, assistantKind } from './assistants.js';
