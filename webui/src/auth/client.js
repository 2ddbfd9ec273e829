// The sign-in client: e-mail one-time codes, the session, sign-out and the AI assistants' grants,
// over the hosted authentication's own client library. Every failure is an `AuthClientError`
// {code, kind, message}.
//
// Invariants: the session is the library's own text under `sessionStorageKey`, kept in the storage
// given (the application passes the keychain through the shell's secret commands); a sign-out
// ends with every item of the session gone from that storage, or fails saying how many are left.
import { AuthClient } from '@supabase/auth-js';

const KINDS = Object.freeze({
  otp_expired: 'otp_expired',
  otp_disabled: 'unknown',
  over_email_send_rate_limit: 'rate_limited',
  over_request_rate_limit: 'rate_limited',
  email_address_invalid: 'invalid_email',
  validation_failed: 'invalid_email',
  storage_unavailable: 'storage_unavailable',
  sign_out_incomplete: 'sign_out_incomplete',
});

export function authErrorKind(code) {
  return Object.hasOwn(KINDS, code) ? KINDS[code] : 'unknown';
}

export class AuthClientError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'AuthClientError';
    this.code = typeof code === 'string' && code !== '' ? code : 'unknown';
    this.kind = authErrorKind(this.code);
  }
}

const fromLibrary = (error) =>
  error instanceof AuthClientError ? error : new AuthClientError(error?.code, error?.message ?? String(error));

// "sb-", the first label of the endpoint's host name, "-auth-token".
export function sessionStorageKey(supabaseUrl) {
  return `sb-${new URL(supabaseUrl).hostname.split('.')[0]}-auth-token`;
}

const FLOW_ID = /^[a-zA-Z0-9_-]{8,64}$/;
const PROBE_KEY = 'velmari-storage-probe';

function memoryStorage() {
  const items = new Map();
  return {
    getItem: async (key) => (items.has(key) ? items.get(key) : null),
    setItem: async (key, value) => void items.set(key, String(value)),
    removeItem: async (key) => void items.delete(key),
  };
}

function defaultStorage() {
  try {
    const local = globalThis.localStorage;
    local.setItem(PROBE_KEY, '1');
    local.removeItem(PROBE_KEY);
    return {
      getItem: async (key) => local.getItem(key),
      setItem: async (key, value) => local.setItem(key, value),
      removeItem: async (key) => local.removeItem(key),
    };
  } catch {
    return memoryStorage();
  }
}

// The storage through the shell's keychain commands. The page is the only writer of its items,
// so it keeps each value it read or wrote and answers the next read of that item from memory: the
// library reads the session for every request it signs, and a keychain read is a round trip
// through the shell and the Secret Service. A write that fails forgets the item (what the keychain
// holds then is unknown); a write also drops what the reads under way before and while it runs
// answer; a removal forgets the item before it is asked; and an absent item or a failed read is
// never kept, so that the reads that check a removal ask the keychain itself.
//
// `readAhead(key)` asks the keychain for an item at once, before anyone reads it: the library
// reads the session only once the page's modules have been evaluated and the application mounted,
// and the read then runs while they are. A read of an item while its read is under way shares it;
// a write or removal meanwhile lets the reader ask again.
export function keychainStorage(invoke) {
  const kept = new Map();
  const reading = new Map();
  const read = (key) => {
    let sent;
    try {
      sent = Promise.resolve(invoke('secret_get', { key })); // sent now, not a promise step later
    } catch (error) {
      sent = Promise.reject(error);
    }
    const asked = sent
      .then((value) => {
        if (reading.get(key) === asked && typeof value === 'string') kept.set(key, value);
        return value;
      })
      .finally(() => {
        if (reading.get(key) === asked) reading.delete(key);
      });
    reading.set(key, asked);
    return asked;
  };
  const forget = (key) => {
    kept.delete(key);
    reading.delete(key);
  };
  return {
    readAhead: (key) => {
      if (!kept.has(key) && !reading.has(key)) read(key).catch(() => {});
    },
    getItem: async (key) => {
      if (kept.has(key)) return kept.get(key);
      return reading.get(key) ?? read(key);
    },
    setItem: async (key, value) => {
      forget(key);
      await invoke('secret_set', { key, value });
      forget(key); // a read asked while the write was under way may answer what was there before
      kept.set(key, String(value));
    },
    removeItem: async (key) => {
      forget(key);
      await invoke('secret_remove', { key });
    },
  };
}

const messageOf = (error, fallback) =>
  error && typeof error.message === 'string' && error.message !== '' ? error.message : fallback;

export function createAuthClient({ supabaseUrl, publishableKey, storage, fetch } = {}) {
  const store = storage ?? defaultStorage();
  const storageKey = sessionStorageKey(supabaseUrl);
  store.readAhead?.(storageKey);

  // Forwards to the storage, remembering the failure of the last read (a failed read answers null).
  let lastReadFailure = null;
  const adapter = {
    getItem: async (key) => {
      try {
        const value = await store.getItem(key);
        lastReadFailure = null;
        return value;
      } catch (error) {
        lastReadFailure = { error };
        return null;
      }
    },
    setItem: (key, value) => store.setItem(key, value),
    removeItem: (key) => store.removeItem(key),
  };

  const root = String(supabaseUrl).replace(/\/*$/, '/');
  const lib = new AuthClient({
    url: new URL('auth/v1', root).href,
    headers: { apikey: publishableKey, Authorization: `Bearer ${publishableKey}` },
    storageKey,
    storage: adapter,
    flowType: 'pkce',
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    ...(fetch ? { fetch } : {}),
  });

  // Runs a library call; its reported or thrown error becomes an AuthClientError.
  async function run(call) {
    let result;
    try {
      result = await call();
    } catch (error) {
      throw fromLibrary(error);
    }
    if (result?.error) throw fromLibrary(result.error);
    return result?.data;
  }

  let tokenRead = null;

  async function currentSession() {
    const data = await run(() => lib.getSession());
    return data?.session ?? null;
  }

  async function clearStoredSession() {
    try {
      let ids = [];
      try {
        const list = JSON.parse(await store.getItem(`${storageKey}-flows-code-verifier`));
        if (Array.isArray(list)) ids = list.filter((id) => typeof id === 'string' && FLOW_ID.test(id));
      } catch {
        ids = [];
      }
      const keys = [
        storageKey,
        `${storageKey}-user`,
        `${storageKey}-code-verifier`,
        `${storageKey}-flows-code-verifier`,
        ...ids.map((id) => `${storageKey}-flow-${id}-code-verifier`),
      ];
      for (const key of keys) {
        if ((await store.getItem(key)) != null) await store.removeItem(key);
      }
      let left = 0;
      for (const key of keys) if ((await store.getItem(key)) != null) left += 1;
      if (left > 0) throw new Error(`${left} Einträge der Anmeldung bleiben im Speicher`);
    } catch (error) {
      throw new AuthClientError('storage_unavailable', messageOf(error, 'Speicher nicht schreibbar'));
    }
  }

  return {
    storageKey,

    requestCode: async (email) => {
      await run(() => lib.signInWithOtp({ email, options: { shouldCreateUser: true } }));
    },

    verifyCode: async (email, code) => {
      const data = await run(() => lib.verifyOtp({ email, token: code, type: 'email' }));
      const user = data?.user;
      if (!user) throw new AuthClientError('no_user', 'Anmeldung ohne Nutzer');
      return { userId: user.id, email: user.email ?? null };
    },

    session: async () => {
      const session = await currentSession();
      if (session) return { userId: session.user.id, email: session.user.email ?? null };
      if (lastReadFailure) {
        throw new AuthClientError('storage_unavailable', messageOf(lastReadFailure.error, 'Speicher nicht lesbar'));
      }
      return null;
    },

    // Asks that overlap share one read of the session (the reload's requests start together); an
    // ask after that read ended reads anew, so a refreshed session reaches the next request.
    accessToken: () => {
      if (tokenRead === null) {
        tokenRead = currentSession()
          .then((session) => session?.access_token ?? null, () => null)
          .finally(() => {
            tokenRead = null;
          });
      }
      return tokenRead;
    },

    signOut: async (scope) => {
      let stored;
      try {
        stored = (await store.getItem(storageKey)) != null;
      } catch {
        stored = true;
      }
      let serverDone = false;
      if (stored) {
        try {
          const { error } = await lib.signOut({ scope });
          serverDone = !error;
        } catch {
          serverDone = false;
        }
      }
      await clearStoredSession();
      if (scope === 'global' && !serverDone) {
        throw new AuthClientError(
          'sign_out_incomplete',
          stored ? 'Widerruf am Server gescheitert' : 'Ohne Sitzung lassen sich die anderen nicht beenden',
        );
      }
    },

    aiConnections: async () => {
      const grants = (await run(() => lib.oauth.listGrants())) ?? [];
      return grants.map((grant) => ({
        clientId: grant.client.id,
        name: grant.client.name,
        uri: grant.client.uri,
        grantedAt: grant.granted_at,
      }));
    },

    revokeAiConnection: async (clientId) => {
      await run(() => lib.oauth.revokeGrant({ clientId }));
    },
  };
}
