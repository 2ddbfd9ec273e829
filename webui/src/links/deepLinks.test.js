import { describe, expect, it } from 'vitest';
import { reactive } from 'vue';
import { createSessionGuard } from '../app/sessionGuard.js';
import { OpenUrlError, createDeepLinks, providerOf } from './deepLinks.js';

const shared = {
  connected: {
    denied: 'Die Verbindung wurde abgebrochen.',
    exchangeFailed: 'exchangeFailed',
    permissionMissing: 'permissionMissing',
    calendarPermissionMissing: 'calendarPermissionMissing',
    missingCode: 'missingCode',
    signedOut: 'signedOut',
  },
};
const app = {
  channels: { browserOpened: 'Die Anmeldung öffnet sich im Browser.' },
  canva: { browserOpened: 'canva browser', connectedNow: 'Canva ist verbunden.' },
  calendarSync: { browserOpened: 'google browser', googleConnectedNow: 'Google verbunden' },
};
const CODE = 'c'.repeat(20);
const DISCOVERED = { provider: 'meta', discovered: [] };

function fixture({ signedIn = true, api: apiOver = {}, openFails } = {}) {
  const guard = createSessionGuard();
  const appState = reactive({ session: null, view: 'calendar', pendingConnection: null });
  if (signedIn) {
    guard.begin();
    appState.session = { userId: 'u', email: null };
  }
  const calls = [];
  const toasts = [];
  const reported = [];
  const api = new Proxy(
    {},
    {
      get: (_t, name) => async (...args) => {
        calls.push([name, ...args]);
        if (apiOver[name]) return apiOver[name](...args);
        if (name === 'redeemConnect') return DISCOVERED;
        if (name === 'redeemCanvaConnect') return { connected: true, displayName: 'Ada', status: 'active' };
        if (name === 'redeemGoogleCalendarConnect') return { reminder: 'none' };
        if (name.startsWith('start')) return `https://auth.example/${name}`;
        return null;
      },
    },
  );
  const handlers = new Map();
  const invoked = [];
  const links = createDeepLinks({
    appState,
    current: () => guard.current(),
    api,
    invoke: async (command, args) => {
      invoked.push([command, args]);
      if (command === 'plugin:deep-link|get_current') return ['velmari://connected?error=denied'];
      if (command === 'plugin:opener|open_url' && openFails !== undefined) throw openFails;
      return null;
    },
    listen: async (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    showToast: (text, bad = false) => toasts.push([text, bad]),
    reportError: (e) => reported.push(e),
    texts: () => ({ shared, app }),
  });
  return { links, guard, appState, calls, toasts, reported, handlers, invoked };
}

describe('links that carry an error or no code', () => {
  const rows = [
    ['velmari://connected?error=denied&provider=linkedin', 'Die Verbindung wurde abgebrochen.'],
    ['velmari://connected?error=permission_missing&provider=google', 'calendarPermissionMissing'],
    ['velmari://connected?error=permission_missing&provider=meta', 'permissionMissing'],
    ['velmari://connected?error=boom&provider=meta', 'exchangeFailed'],
    ['velmari://connected?provider=meta', 'missingCode'],
  ];
  for (const [link, text] of rows) {
    it(`${link} shows ${text}`, async () => {
      const f = fixture();
      await f.links.handleDeepLink(link);
      expect(f.toasts).toEqual([[text, true]]);
      expect(f.calls).toEqual([]);
    });
  }

  it.each(['velmari://open', 'https://connected/?code=x', 'not a url', 'velmari://elsewhere?code=x'])(
    '%s is ignored without a message',
    async (link) => {
      const f = fixture();
      await f.links.handleDeepLink(link);
      expect(f.toasts).toEqual([]);
      expect(f.calls).toEqual([]);
    },
  );

  it('a code while signed out shows the signed-out text and calls nothing', async () => {
    const f = fixture({ signedIn: false });
    await f.links.handleDeepLink(`velmari://connected?code=${CODE}&provider=meta`);
    expect(f.toasts).toEqual([['signedOut', true]]);
    expect(f.calls).toEqual([]);
  });
});

describe('channel connections', () => {
  it('connectChannel asks for the address, opens it in the browser and says so', async () => {
    const f = fixture();
    await f.links.connectChannel('meta');
    expect(f.calls).toEqual([['startConnect', 'meta', 'desktop']]);
    expect(f.invoked).toEqual([['plugin:opener|open_url', { url: 'https://auth.example/startConnect' }]]);
    expect(f.toasts).toEqual([['Die Anmeldung öffnet sich im Browser.', false]]);
  });

  // The shell answers a failed open with its plain text (no handler, or a browser that ended at
  // once); a failure of another kind is passed on as it is.
  it.each([
    ['a refused open', 'Chromium hat sich gleich wieder beendet (Exit-Status 1)', OpenUrlError],
    ['another failure', new TypeError('ipc gone'), TypeError],
  ])('%s fails the connection start and says nothing was opened', async (_, failure, kind) => {
    const f = fixture({ openFails: failure });
    const error = await f.links.connectChannel('linkedin').catch((e) => e);
    expect(error).toBeInstanceOf(kind);
    if (kind === OpenUrlError) expect([error.reason, error.url]).toEqual([failure, 'https://auth.example/startConnect']);
    expect(f.toasts).toEqual([]);
  });

  it('a channel code fills the connect dialog and shows the channels', async () => {
    const f = fixture();
    await f.links.handleDeepLink(`velmari://connected?code=${CODE}&provider=meta`);
    expect(f.calls).toEqual([['redeemConnect', CODE]]);
    expect(f.appState.pendingConnection).toEqual(DISCOVERED);
    expect(f.appState.view).toBe('channels');
  });

  it('an answer that arrives after sign-out is dropped', async () => {
    let release;
    const f = fixture({ api: { redeemConnect: () => new Promise((r) => (release = () => r(DISCOVERED))) } });
    const handled = f.links.handleDeepLink(`velmari://connected?code=${CODE}&provider=linkedin`);
    await new Promise((r) => setTimeout(r, 0));
    f.guard.end();
    release();
    await handled;
    expect(f.appState.pendingConnection).toBeNull();
    expect(f.appState.view).toBe('calendar');
  });

  it('a failed redemption is reported while the session holds', async () => {
    const failure = new Error('used');
    const f = fixture({ api: { redeemConnect: () => Promise.reject(failure) } });
    await f.links.handleDeepLink(`velmari://connected?code=${CODE}`);
    expect(f.reported).toEqual([failure]);
  });

  it.each([
    ['linkedin', 'linkedin'],
    ['facebook', 'meta'],
    ['instagram', 'meta'],
  ])('the provider of %s is %s', (platform, provider) => expect(providerOf(platform)).toBe(provider));
});

describe('design tool and calendar codes', () => {
  it.each(['canva', 'google'])('an unsolicited %s code is refused and redeems nothing', async (provider) => {
    const f = fixture();
    await f.links.handleDeepLink(`velmari://connected?code=${CODE}&provider=${provider}`);
    expect(f.calls).toEqual([]);
    expect(f.toasts).toEqual([['missingCode', true]]);
  });

  it('a Canva code is redeemed once after this page started the connection', async () => {
    const f = fixture();
    await f.links.connectCanva();
    await f.links.handleDeepLink(`velmari://connected?code=${CODE}&provider=canva`);
    expect(f.calls.map((c) => c[0])).toEqual(['startCanvaConnect', 'redeemCanvaConnect']);
    expect(f.links.connectionState.canva).toMatchObject({ connected: true });
    expect(f.toasts.at(-1)).toEqual(['Canva ist verbunden.', false]);
    await f.links.handleDeepLink(`velmari://connected?code=${CODE}&provider=canva`);
    expect(f.calls.map((c) => c[0])).toEqual(['startCanvaConnect', 'redeemCanvaConnect']);
  });

  it('a Google code after this page started the calendar connection goes to the calendar settings', async () => {
    const f = fixture();
    await f.links.connectGoogleCalendar();
    await f.links.handleDeepLink(`velmari://connected?code=${CODE}&provider=google`);
    expect(f.calls.at(-1)).toEqual(['redeemGoogleCalendarConnect', CODE]);
    expect(f.links.connectionState.calendarSettings).toEqual({ reminder: 'none' });
  });

  it('a connection started in an earlier session does not admit a code', async () => {
    const f = fixture();
    await f.links.connectCanva();
    f.guard.end();
    f.guard.begin();
    await f.links.handleDeepLink(`velmari://connected?code=${CODE}&provider=canva`);
    expect(f.calls.map((c) => c[0])).toEqual(['startCanvaConnect']);
  });
});

describe('listenDeepLinks', () => {
  it('handles every address of an event in order, then the start addresses', async () => {
    const f = fixture();
    const stop = await f.links.listenDeepLinks();
    await new Promise((r) => setTimeout(r, 0));
    expect(f.toasts).toEqual([['Die Verbindung wurde abgebrochen.', true]]);
    f.handlers.get('deep-link://new-url')({ payload: ['velmari://connected?provider=meta', `velmari://connected?code=${CODE}`] });
    await f.links.handleDeepLink('velmari://open');
    expect(f.toasts.at(-1)).toEqual(['missingCode', true]);
    expect(f.calls).toEqual([['redeemConnect', CODE]]);
    stop();
    expect(f.handlers.size).toBe(0);
  });
});
