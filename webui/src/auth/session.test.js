import { describe, expect, it } from 'vitest';
import { AuthClientError } from './client.js';
import { createSessionSteps } from './session.js';

function fixture({ me, signOut = async () => {}, acceptTerms = async () => {} } = {}) {
  const log = [];
  const spine = {
    appState: { session: { userId: 'u1', email: null } },
    resetSignedOut: () => log.push('reset'),
    logUnexpected: (e) => log.push(`logged ${e.message}`),
  };
  const steps = createSessionSteps({
    auth: { signOut: async (scope) => (log.push(`signOut ${scope}`), signOut(scope)) },
    api: {
      me: async () => (typeof me === 'function' ? me() : me),
      acceptTerms: async (v) => (log.push(`accept ${v}`), acceptTerms(v)),
    },
    spine,
    profileQueue: { deleteProfile: async (id) => log.push(`delete ${id}`) },
    log: (e) => log.push(`log ${e.message}`),
  });
  return { steps, log };
}

const terms = (pending) => ({ terms: { acceptedVersion: null, pending } });

describe('acceptInitialTerms', () => {
  it.each([
    ['an initial version is accepted', terms({ kind: 'initial', version: 3, effectiveAt: '2026-01-01T00:00:00Z' }), ['accept 3']],
    ['a changed version is left for the banner', terms({ kind: 'change', version: 4, effectiveAt: '2026-01-01T00:00:00Z' }), []],
    ['nothing pending', terms(null), []],
  ])('%s', async (_name, me, want) => {
    const { steps, log } = fixture({ me });
    await steps.acceptInitialTerms();
    expect(log).toEqual(want);
  });

  it('a failure is swallowed and logged', async () => {
    const { steps, log } = fixture({ me: () => Promise.reject(new Error('weg')) });
    await expect(steps.acceptInitialTerms()).resolves.toBeUndefined();
    expect(log).toEqual(['logged weg']);
  });
});

describe('signOutAccount', () => {
  it('resets after a sign-out', async () => {
    const { steps, log } = fixture();
    await steps.signOutAccount('local');
    expect(log).toEqual(['signOut local', 'reset']);
  });

  it('an incomplete global sign-out still resets, then fails', async () => {
    const incomplete = new AuthClientError('sign_out_incomplete', 'Widerruf am Server gescheitert');
    const { steps, log } = fixture({ signOut: () => Promise.reject(incomplete) });
    await expect(steps.signOutAccount('global')).rejects.toBe(incomplete);
    expect(log).toEqual(['signOut global', 'reset']);
  });

  it('a keychain failure stops before the reset', async () => {
    const storage = new AuthClientError('storage_unavailable', 'gesperrt');
    const { steps, log } = fixture({ signOut: () => Promise.reject(storage) });
    await expect(steps.signOutAccount('local')).rejects.toBe(storage);
    expect(log).toEqual(['signOut local']);
  });
});

describe('leaveDeletedAccount', () => {
  it('cleans up, signs out here, resets and deletes the local profile, going on past failures', async () => {
    const { steps, log } = fixture({ signOut: () => Promise.reject(new Error('offline')) });
    await steps.leaveDeletedAccount(async () => {
      log.push('cleanup');
      throw new Error('backup');
    });
    expect(log).toEqual(['cleanup', 'log backup', 'signOut local', 'log offline', 'reset', 'delete u1']);
  });
});
