import { describe, expect, it } from 'vitest';
import { AuthClientError, authErrorKind, createAuthClient, keychainStorage, sessionStorageKey } from './client.js';
import { failure } from '../../tests/support/common.js';

const URL_ = 'http://auth.test';
const KEY = 'sb-auth-auth-token';
const USER = { id: '0b7c7a8e-8f51-4a57-9f0e-6d3c1f7a2b10', email: 'ada@example.org', aud: 'authenticated' };

const json = (status, body, headers = {}) =>
  new Response(body === undefined ? null : JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json', 'x-supabase-api-version': '2024-01-01', ...headers },
  });

const sessionBody = (n = 1) => ({
  access_token: `access-${n}`,
  refresh_token: `refresh-${n}`,
  token_type: 'bearer',
  expires_in: 3600,
  expires_at: Math.floor(Date.now() / 1000) + 3600,
  user: USER,
});

// The hosted authentication as far as these tests need it; `routes` overrides an answer by
// "METHOD /path" (query left off).
function fakeAuth(routes = {}) {
  const calls = [];
  const fetch = async (url, init = {}) => {
    const u = new URL(url);
    const route = `${init.method ?? 'GET'} ${u.pathname}`;
    calls.push({ route, search: u.search, headers: init.headers, body: init.body ? JSON.parse(init.body) : undefined });
    if (routes[route]) return routes[route](u, init);
    switch (route) {
      case 'POST /auth/v1/otp':
        return json(200, {});
      case 'POST /auth/v1/verify':
        return json(200, sessionBody());
      case 'POST /auth/v1/logout':
        return new Response(null, { status: 204 });
      case 'GET /auth/v1/user/oauth/grants':
        return json(200, [
          { client: { id: 'c1', name: 'Claude', uri: 'https://claude.example', logo_uri: '' }, scopes: ['x'], granted_at: '2026-05-01T10:00:00Z' },
        ]);
      case 'DELETE /auth/v1/user/oauth/grants':
        return new Response(null, { status: 204 });
      default:
        return json(404, { code: 'not_found', msg: route });
    }
  };
  fetch.calls = calls;
  return fetch;
}

// A storage that records its calls and can be told to fail.
function recordingStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  const storage = {
    items,
    removed: [],
    failGet: null,
    failRemove: false,
    keepOnRemove: false,
    getItem: async (key) => {
      if (storage.failGet) throw storage.failGet;
      return items.has(key) ? items.get(key) : null;
    },
    setItem: async (key, value) => void items.set(key, value),
    removeItem: async (key) => {
      if (storage.failRemove) throw new Error('Schlüsselbund gesperrt');
      storage.removed.push(key);
      if (!storage.keepOnRemove) items.delete(key);
    },
  };
  return storage;
}

const make = (fetch, storage = recordingStorage()) =>
  ({ storage, auth: createAuthClient({ supabaseUrl: URL_, publishableKey: 'sb_publishable_test', storage, fetch }) });

describe('storage key', () => {
  it.each([
    ['http://auth.test', 'sb-auth-auth-token'],
    ['https://hub.velmari.app/', 'sb-hub-auth-token'],
    ['http://127.0.0.1:18811', 'sb-127-auth-token'],
  ])('%s keeps the session under %s', (url, key) => expect(sessionStorageKey(url)).toBe(key));
});

describe('error kinds', () => {
  it.each([
    ['otp_expired', 'otp_expired'],
    ['otp_disabled', 'unknown'],
    ['over_email_send_rate_limit', 'rate_limited'],
    ['over_request_rate_limit', 'rate_limited'],
    ['email_address_invalid', 'invalid_email'],
    ['validation_failed', 'invalid_email'],
    ['storage_unavailable', 'storage_unavailable'],
    ['sign_out_incomplete', 'sign_out_incomplete'],
    ['no_user', 'unknown'],
    ['constructor', 'unknown'],
  ])('%s is of kind %s', (code, kind) => expect(authErrorKind(code)).toBe(kind));

  const rows = [
    { name: 'a wrong code', route: 'POST /auth/v1/verify', res: () => json(403, { code: 'otp_expired', msg: 'Token has expired or is invalid' }), call: (a) => a.verifyCode('ada@example.org', '123456'), want: { code: 'otp_expired', kind: 'otp_expired', message: 'Token has expired or is invalid' } },
    { name: 'too many mails', route: 'POST /auth/v1/otp', res: () => json(429, { code: 'over_email_send_rate_limit', msg: 'later' }), call: (a) => a.requestCode('ada@example.org'), want: { kind: 'rate_limited' } },
    { name: 'a refused address', route: 'POST /auth/v1/otp', res: () => json(400, { code: 'email_address_invalid', msg: 'nope' }), call: (a) => a.requestCode('x@'), want: { kind: 'invalid_email' } },
    { name: 'an old service naming the code in error_code', route: 'POST /auth/v1/otp', res: () => json(400, { error_code: 'validation_failed', msg: 'nope' }, { 'x-supabase-api-version': '' }), call: (a) => a.requestCode('x'), want: { code: 'validation_failed', kind: 'invalid_email' } },
    { name: 'a server failure without a code', route: 'POST /auth/v1/otp', res: () => json(503, { msg: 'down' }), call: (a) => a.requestCode('ada@example.org'), want: { code: 'unknown', kind: 'unknown' } },
    { name: 'no connection', route: 'POST /auth/v1/otp', res: () => Promise.reject(new TypeError('Failed to fetch')), call: (a) => a.requestCode('ada@example.org'), want: { kind: 'unknown' } },
    { name: 'a verification without a user', route: 'POST /auth/v1/verify', res: () => json(200, { msg: 'ok' }), call: (a) => a.verifyCode('ada@example.org', '123456'), want: { code: 'no_user', message: 'Anmeldung ohne Nutzer' } },
  ];
  for (const row of rows) {
    it(row.name, async () => {
      const { auth } = make(fakeAuth({ [row.route]: row.res }));
      const e = await failure(row.call(auth));
      expect(e).toBeInstanceOf(AuthClientError);
      expect(e.name).toBe('AuthClientError');
      expect(e).toMatchObject(row.want);
    });
  }
});

describe('session', () => {
  it('a verified code stores the session under the key and asks for a new user', async () => {
    const fetch = fakeAuth();
    const { auth, storage } = make(fetch);
    await auth.requestCode('ada@example.org');
    expect(fetch.calls[0].body).toMatchObject({ email: 'ada@example.org', create_user: true });
    expect(fetch.calls[0].headers.apikey).toBe('sb_publishable_test');
    await expect(auth.verifyCode('ada@example.org', '123456')).resolves.toEqual({ userId: USER.id, email: USER.email });
    expect(fetch.calls[1].body).toMatchObject({ email: 'ada@example.org', token: '123456', type: 'email' });
    expect([...storage.items.keys()]).toContain(KEY);
    await expect(auth.session()).resolves.toEqual({ userId: USER.id, email: USER.email });
    await expect(auth.accessToken()).resolves.toBe('access-1');
  });

  it('asks that overlap share one read of the session; a later ask reads the session anew', async () => {
    const storage = recordingStorage({ [KEY]: JSON.stringify(sessionBody(1)) });
    let reads = 0;
    const getItem = storage.getItem;
    storage.getItem = async (key) => {
      if (key === KEY) reads += 1;
      return getItem(key);
    };
    const { auth } = make(fakeAuth(), storage);
    await auth.session();
    reads = 0;
    await expect(Promise.all([auth.accessToken(), auth.accessToken(), auth.accessToken()])).resolves.toEqual([
      'access-1',
      'access-1',
      'access-1',
    ]);
    expect(reads).toBe(1);
    // A session written meanwhile (a refresh) reaches the next ask.
    storage.items.set(KEY, JSON.stringify(sessionBody(2)));
    await expect(auth.accessToken()).resolves.toBe('access-2');
    expect(reads).toBe(2);
  });

  it('no stored session is null, not a failure', async () => {
    const { auth } = make(fakeAuth());
    await expect(auth.session()).resolves.toBeNull();
    await expect(auth.accessToken()).resolves.toBeNull();
  });

  it.each([
    [new Error('Zugriff verweigert'), 'Zugriff verweigert'],
    [{ code: 'secret' }, 'Speicher nicht lesbar'],
  ])('a storage read that fails is storage_unavailable (%#)', async (failure_, message) => {
    const storage = recordingStorage();
    storage.failGet = failure_;
    const { auth } = make(fakeAuth(), storage);
    const e = await failure(auth.session());
    expect(e).toMatchObject({ code: 'storage_unavailable', kind: 'storage_unavailable', message });
  });

  it('keeps its session in the keychain through the secret commands', async () => {
    const calls = [];
    const items = new Map();
    const invoke = async (command, args) => {
      calls.push(command);
      if (command === 'secret_get') return items.get(args.key) ?? null;
      if (command === 'secret_set') items.set(args.key, args.value);
      if (command === 'secret_remove') items.delete(args.key);
      return null;
    };
    const auth = createAuthClient({ supabaseUrl: URL_, publishableKey: 'k', storage: keychainStorage(invoke), fetch: fakeAuth() });
    await auth.verifyCode('ada@example.org', '123456');
    expect(calls).toContain('secret_set');
    expect(JSON.parse(items.get(KEY)).access_token).toBe('access-1');
    await auth.signOut('local');
    expect(items.size).toBe(0);
  });
});

describe('keychain storage', () => {
  // The shell's secret commands over a map, counting the keychain reads; `fail` names a command
  // that fails once.
  function shell(initial = {}) {
    const items = new Map(Object.entries(initial));
    const sh = { items, reads: 0, fail: null };
    sh.invoke = async (command, args) => {
      if (sh.fail === command) {
        sh.fail = null;
        throw new Error(`${command} gescheitert`);
      }
      if (command === 'secret_get') {
        sh.reads += 1;
        return items.get(args.key) ?? null;
      }
      if (command === 'secret_set') items.set(args.key, args.value);
      if (command === 'secret_remove') items.delete(args.key);
      return null;
    };
    return sh;
  }
  const settled = (promise) => promise.then(() => 'ok', (e) => e.message);

  const rows = [
    {
      name: 'a stored item is read from the keychain once',
      steps: [['get', 'a', 's1'], ['get', 'a', 's1'], ['get', 'a', 's1']],
      reads: 1,
    },
    {
      name: 'an item written is read back without the keychain',
      steps: [['set', 'a', 's2', 'ok'], ['get', 'a', 's2']],
      reads: 0,
    },
    {
      name: 'a write that failed forgets the item: the next read asks the keychain',
      steps: [['get', 'a', 's1'], ['failing', 'secret_set'], ['set', 'a', 's2', 'secret_set gescheitert'], ['get', 'a', 's1']],
      reads: 2,
    },
    {
      name: 'a read that failed is not kept',
      steps: [['failing', 'secret_get'], ['get', 'a', 'secret_get gescheitert'], ['get', 'a', 's1']],
      reads: 1,
    },
    {
      name: 'an absent item is asked again (the reads that check a removal see the keychain)',
      steps: [['get', 'b', null], ['get', 'b', null]],
      reads: 2,
    },
    {
      name: 'an item read ahead is read from the keychain once, whoever reads it then',
      steps: [['ahead', 'a'], ['get', 'a', 's1'], ['ahead', 'a'], ['get', 'a', 's1']],
      reads: 1,
    },
    {
      name: 'a write while a read ahead is under way: what was read ahead is not kept',
      steps: [['ahead', 'a'], ['set', 'a', 's2', 'ok'], ['get', 'a', 's2']],
      reads: 1,
    },
    {
      name: 'a read ahead that failed is asked again by the next read',
      steps: [['failing', 'secret_get'], ['ahead', 'a'], ['settle'], ['get', 'a', 's1']],
      reads: 1,
    },
    {
      name: 'a removal forgets the item, also when it fails',
      steps: [['get', 'a', 's1'], ['failing', 'secret_remove'], ['remove', 'a', 'secret_remove gescheitert'], ['get', 'a', 's1'], ['remove', 'a', 'ok'], ['get', 'a', null]],
      reads: 3,
    },
  ];
  for (const row of rows) {
    it(row.name, async () => {
      const sh = shell({ a: 's1' });
      const storage = keychainStorage(sh.invoke);
      for (const [op, key, want, told] of row.steps) {
        if (op === 'failing') sh.fail = key;
        else if (op === 'ahead') storage.readAhead(key);
        else if (op === 'settle') await new Promise((r) => setTimeout(r, 0));
        else if (op === 'get') {
          const got = await storage.getItem(key).catch((e) => e.message);
          expect(got).toBe(want);
        } else if (op === 'set') expect(await settled(storage.setItem(key, want))).toBe(told);
        else expect(await settled(storage.removeItem(key))).toBe(want);
      }
      expect(sh.reads).toBe(row.reads);
    });
  }

  it('a read asked while a write is under way, answering after it with the older value, is not kept', async () => {
    const items = new Map([['a', 's1']]);
    const pending = [];
    // The shell answers in the order the test lets it; a read answers what was stored when asked.
    const invoke = (command, args) =>
      new Promise((resolve) => {
        const seen = items.get(args.key) ?? null;
        pending.push(() => {
          if (command === 'secret_set') items.set(args.key, args.value);
          resolve(command === 'secret_get' ? seen : null);
        });
      });
    const storage = keychainStorage(invoke);
    const written = storage.setItem('a', 's2');
    const read = storage.getItem('a');
    pending.shift()(); // the write
    await written;
    pending.shift()(); // the read, with the value from before the write
    expect(await read).toBe('s1');
    const next = storage.getItem('a');
    expect(pending).toHaveLength(0); // from memory
    expect(await next).toBe('s2');
  });

  it("a kept session signs every request with one keychain read, and the library's next write signs the next", async () => {
    const sh = shell({ [KEY]: JSON.stringify(sessionBody(1)) });
    const storage = keychainStorage(sh.invoke);
    const auth = createAuthClient({ supabaseUrl: URL_, publishableKey: 'k', storage, fetch: fakeAuth() });
    // Asked when the client is made, before the library's first read.
    expect(sh.reads).toBe(1);
    await expect(auth.session()).resolves.toEqual({ userId: USER.id, email: USER.email });
    for (let i = 0; i < 5; i += 1) await expect(auth.accessToken()).resolves.toBe('access-1');
    expect(sh.reads).toBe(1);
    // A write through the storage, as a refresh makes it, reaches the keychain and the next request.
    await storage.setItem(KEY, JSON.stringify(sessionBody(2)));
    await expect(auth.accessToken()).resolves.toBe('access-2');
    expect(sh.items.get(KEY)).toBe(JSON.stringify(sessionBody(2)));
    expect(sh.reads).toBe(1);
  });
});

describe('sign-out', () => {
  const stored = () =>
    recordingStorage({
      [KEY]: JSON.stringify(sessionBody()),
      [`${KEY}-code-verifier`]: 'v',
      [`${KEY}-flows-code-verifier`]: JSON.stringify(['abc', 'abcdefghij_1234', 7]),
      [`${KEY}-flow-abcdefghij_1234-code-verifier`]: 'w',
      [`${KEY}-flow-abc-code-verifier`]: 'kept',
    });

  it('local: tells the service and removes every item of the session, and only those', async () => {
    const fetch = fakeAuth();
    const { auth, storage } = make(fetch, stored());
    await auth.signOut('local');
    const logout = fetch.calls.find((c) => c.route === 'POST /auth/v1/logout');
    expect(logout.search).toBe('?scope=local');
    expect([...storage.items.keys()]).toEqual([`${KEY}-flow-abc-code-verifier`]);
    expect(storage.removed).toContain(`${KEY}-flow-abcdefghij_1234-code-verifier`);
  });

  it('local: a service that fails still signs out here', async () => {
    const { auth, storage } = make(fakeAuth({ 'POST /auth/v1/logout': () => json(503, { msg: 'down' }) }), stored());
    await auth.signOut('local');
    expect(storage.items.has(KEY)).toBe(false);
  });

  it('global: a refused revocation is sign_out_incomplete after clearing', async () => {
    const { auth, storage } = make(fakeAuth({ 'POST /auth/v1/logout': () => json(503, { msg: 'down' }) }), stored());
    const e = await failure(auth.signOut('global'));
    expect(e).toMatchObject({ code: 'sign_out_incomplete', kind: 'sign_out_incomplete', message: 'Widerruf am Server gescheitert' });
    expect(storage.items.has(KEY)).toBe(false);
  });

  it('global without a stored session does not call the service and says so', async () => {
    const fetch = fakeAuth();
    const { auth, storage } = make(fetch, recordingStorage({ [`${KEY}-code-verifier`]: 'v' }));
    const e = await failure(auth.signOut('global'));
    expect(e).toMatchObject({ code: 'sign_out_incomplete', message: 'Ohne Sitzung lassen sich die anderen nicht beenden' });
    expect(fetch.calls.some((c) => c.route === 'POST /auth/v1/logout')).toBe(false);
    expect(storage.items.size).toBe(0);
  });

  it('items the storage will not remove fail with how many are left', async () => {
    const storage = stored();
    storage.keepOnRemove = true;
    const e = await failure(make(fakeAuth(), storage).auth.signOut('local'));
    expect(e).toMatchObject({ code: 'storage_unavailable', message: '4 Einträge der Anmeldung bleiben im Speicher' });
  });

  it('a storage that cannot remove is storage_unavailable', async () => {
    const storage = stored();
    const { auth } = make(fakeAuth(), storage);
    storage.failRemove = true;
    const e = await failure(auth.signOut('local'));
    expect(e).toMatchObject({ code: 'storage_unavailable', message: 'Schlüsselbund gesperrt' });
  });
});

describe('AI grants', () => {
  it('lists the grants by client and revokes one by client id', async () => {
    const fetch = fakeAuth();
    const { auth } = make(fetch);
    await auth.verifyCode('ada@example.org', '123456');
    await expect(auth.aiConnections()).resolves.toEqual([
      { clientId: 'c1', name: 'Claude', uri: 'https://claude.example', grantedAt: '2026-05-01T10:00:00Z' },
    ]);
    await auth.revokeAiConnection('c1');
    const revoke = fetch.calls.find((c) => c.route === 'DELETE /auth/v1/user/oauth/grants');
    expect(revoke.search).toBe('?client_id=c1');
    expect(revoke.headers.Authorization).toBe('Bearer access-1');
  });

  it('without a session the list fails as an AuthClientError', async () => {
    const e = await failure(make(fakeAuth()).auth.aiConnections());
    expect(e).toBeInstanceOf(AuthClientError);
  });
});
