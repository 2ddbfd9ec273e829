// Connections made in the browser and the links that bring them back: a channel, the design tool
// (Canva) or the Google calendar is connected in the default browser, and the service sends the
// browser back to velmari://connected with a one-time code, which this module routes to its
// redemption.
//
// Invariants: a link carries no state, so any web page could hand the application a code. A
// channel code only fills the connect dialog, where the user picks what to add. A Canva or Google
// code is redeemed only while a connection of that provider that this page started itself is
// pending (for the same session); any other such link is refused with a toast and redeems nothing.
// Links are handled one at a time, in the order they arrived.
import { reactive } from 'vue';

export const LINK_PROTOCOL = 'velmari:';
export const LINK_HOST = 'connected';
export const DEEP_LINK_EVENT = 'deep-link://new-url';
export const CLIENT_KIND = 'desktop';

// The opener could not open an address in the browser; `reason` is the desktop's text (the shell
// answers a failed open with a plain text in the page's language), `url` the address, which the
// user can still open by hand. A handler that started and ended at once is answered in parts
// (`ended`: {names: the handler's name by language, "de" and "en", status, signal (whether
// `status` is a signal's number), line: the last line it wrote, as it wrote it}), so that its
// sentence is made in the language shown at the time; `reason` is then the shell's text of it.
export class OpenUrlError extends Error {
  constructor(reason, url = null, ended = null) {
    super(`the browser did not open: ${reason}`);
    this.name = 'OpenUrlError';
    this.reason = reason;
    this.url = url;
    this.ended = ended;
  }
}

// The shell's answer of a failed open as an OpenUrlError: its plain text, or the parts of a
// handler that ended at once; null for any other failure.
function openUrlError(error, url) {
  if (typeof error === 'string') return new OpenUrlError(error, url);
  if (error?.code !== 'handler_ended' || typeof error.message !== 'string') return null;
  const names = error.names && typeof error.names === 'object' ? error.names : {};
  const ended = {
    names: { de: String(names.de ?? ''), en: String(names.en ?? '') },
    status: Number(error.status),
    signal: error.signal === true,
    line: typeof error.line === 'string' ? error.line : '',
  };
  return new OpenUrlError(error.message, url, ended);
}

// The provider a platform's channels connect through.
export const providerOf = (platform) => (platform === 'linkedin' ? 'linkedin' : 'meta');

// Ports: appState, current (session check), api, invoke, listen, showToast, reportError,
// texts() -> {shared, app}, requestReload() (the channels as the service now has them, after a
// redeemed channel connection); optionally redeemGoogleCalendar(code, check) and redeemCanva(code,
// check), which the calendar settings and the design tool's connection state provide (without
// them the answers land in `connectionState`).
export function createDeepLinks(ports) {
  const { appState, current, api, invoke, listen, showToast, reportError, texts, requestReload = () => {}, log = (e) => console.error(e) } = ports;

  // The state the channels and settings views show: the design tool's connection as last
  // redeemed, and the calendar settings a Google redemption answered.
  const connectionState = reactive({ canva: null, calendarSettings: null });

  // Connections of the design tool and the calendar that this page started, by provider: the
  // session check of the moment they were started.
  const pending = new Map();

  const openUrl = async (url, withApp) => {
    try {
      await invoke('plugin:opener|open_url', withApp === undefined ? { url } : { url, with: withApp });
    } catch (error) {
      throw openUrlError(error, url) ?? error;
    }
  };

  async function connectChannel(provider) {
    const url = await api.startConnect(provider, CLIENT_KIND);
    await openUrl(url);
    showToast(texts().app.channels.browserOpened);
  }

  async function startPending(provider, start, openedText) {
    const check = current();
    const url = await start(CLIENT_KIND);
    pending.set(provider, check);
    await openUrl(url);
    showToast(openedText());
  }
  const connectCanva = () => startPending('canva', (c) => api.startCanvaConnect(c), () => texts().app.canva.browserOpened);
  const connectGoogleCalendar = () =>
    startPending('google', (c) => api.startGoogleCalendarConnect(c), () => texts().app.calendarSync.browserOpened);

  // Takes the pending connection of the provider: true when this page started one in this session.
  const takePending = (provider) => {
    const check = pending.get(provider);
    pending.delete(provider);
    return Boolean(check && check());
  };

  const redeemGoogleCalendar =
    ports.redeemGoogleCalendar ??
    (async (code, check) => {
      const settings = await api.redeemGoogleCalendarConnect(code);
      if (!check()) return;
      connectionState.calendarSettings = settings;
      showToast(texts().app.calendarSync.googleConnectedNow);
    });

  const redeemCanva =
    ports.redeemCanva ??
    (async (code, check) => {
      const connection = await api.redeemCanvaConnect(code);
      if (!check()) return;
      connectionState.canva = connection;
      showToast(texts().app.canva.connectedNow);
    });

  async function redeem(provider, code, check) {
    if (provider === 'canva') {
      await redeemCanva(code, check);
    } else if (provider === 'google') {
      await redeemGoogleCalendar(code, check);
    } else {
      const answer = await api.redeemConnect(code);
      if (!check()) return;
      appState.pendingConnection = answer;
      appState.view = 'channels';
      // The redemption has already changed channels at the service (a channel to reconnect is
      // active again), whether or not anything is added afterwards.
      Promise.resolve(requestReload()).catch(log);
    }
  }

  async function handleOne(text) {
    let url;
    try {
      url = new URL(text);
    } catch {
      return;
    }
    if (url.protocol !== LINK_PROTOCOL || url.host !== LINK_HOST) return;
    const shared = texts().shared;
    const params = url.searchParams;
    const provider = params.get('provider');
    if (params.has('error')) {
      const error = params.get('error');
      if (provider === 'canva' || provider === 'google') pending.delete(provider);
      const text_ =
        error === 'denied'
          ? shared.connected.denied
          : error === 'permission_missing'
            ? provider === 'google'
              ? shared.connected.calendarPermissionMissing
              : shared.connected.permissionMissing
            : shared.connected.exchangeFailed;
      showToast(text_, true);
      return;
    }
    const code = params.get('code');
    if (!code) {
      showToast(shared.connected.missingCode, true);
      return;
    }
    if (!appState.session) {
      showToast(shared.connected.signedOut, true);
      return;
    }
    if ((provider === 'canva' || provider === 'google') && !takePending(provider)) {
      showToast(shared.connected.missingCode, true);
      return;
    }
    const check = current();
    try {
      await redeem(provider, code, check);
    } catch (error) {
      if (check()) reportError(error);
    }
  }

  let chain = Promise.resolve();
  const handleDeepLink = (text) => {
    chain = chain.then(() => handleOne(text)).catch(log);
    return chain;
  };

  async function listenDeepLinks() {
    const unlisten = await listen(DEEP_LINK_EVENT, (event) => {
      const list = event?.payload;
      if (!Array.isArray(list)) return;
      for (const text of list) if (typeof text === 'string') handleDeepLink(text);
    });
    try {
      const started = await invoke('plugin:deep-link|get_current');
      if (Array.isArray(started)) for (const text of started) if (typeof text === 'string') handleDeepLink(text);
    } catch (error) {
      log(error);
    }
    return unlisten;
  }

  return {
    connectionState,
    openUrl,
    connectChannel,
    connectCanva,
    connectGoogleCalendar,
    handleDeepLink,
    listenDeepLinks,
  };
}
