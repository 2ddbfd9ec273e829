// The full reload by its outcome: the state it leaves, the refresh timer it arms, and the
// sign-out after an unauthorized answer; a reload of a session that ended writes nothing.
import { describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { ApiClientError } from '../api/client.js';
import { deferred } from '../../tests/support/common.js';
import { createSessionGuard } from './sessionGuard.js';
import { useReload } from './useReload.js';

function setup({ failure = null, account = null } = {}) {
  const appState = reactive({ sync: 'idle', loadError: 'alt' });
  const guard = createSessionGuard();
  guard.begin();
  const calls = [];
  const data = {
    loadDrafts: vi.fn(async () => calls.push('drafts')),
    loadAccountData: vi.fn(async () => {
      calls.push('account');
      if (account) await account;
      if (failure) throw failure;
    }),
    dropCancelledPostIds: vi.fn(async () => calls.push('drop')),
  };
  const armRefreshTimer = vi.fn();
  const signOut = vi.fn();
  const logUnexpected = vi.fn();
  const reloading = useReload({
    appState,
    guard,
    logo: { load: async () => calls.push('logo') },
    data,
    armRefreshTimer,
    errorText: (e) => `text:${e.code ?? e.message}`,
    logUnexpected,
    signOut,
    log: vi.fn(),
  });
  return { appState, guard, calls, armRefreshTimer, signOut, logUnexpected, reloading };
}

describe('useReload', () => {
  it.each([
    ['success: idle, no error, the timer armed as usual', null, 'idle', null, false],
    ['a network failure: offline with its text, the timer armed as after a failure', new ApiClientError('network', 'x'), 'offline', 'text:network', true],
    ['another failure: idle with its text', new ApiClientError('server_error', 'x'), 'idle', 'text:server_error', true],
    ['a fault of the page: idle with its text', new TypeError('bug'), 'idle', 'text:bug', true],
  ])('%s', async (_name, failure, sync, loadError, failed) => {
    const h = setup({ failure });
    await h.reloading.requestReload();
    expect(h.appState).toMatchObject({ sync, loadError });
    expect(h.armRefreshTimer).toHaveBeenCalledWith(failed);
    expect(h.signOut).not.toHaveBeenCalled();
    expect(h.logUnexpected).toHaveBeenCalledTimes(failure ? 1 : 0);
  });

  it('an unauthorized answer signs out and arms no timer', async () => {
    const h = setup({ failure: new ApiClientError('unauthorized', 'x') });
    await h.reloading.requestReload();
    expect(h.signOut).toHaveBeenCalledTimes(1);
    expect(h.armRefreshTimer).not.toHaveBeenCalled();
  });

  it("the profile's parts wait for the profile to open; the account's request does not", async () => {
    const h = setup();
    const opened = deferred();
    const run = h.reloading.reload(opened.promise);
    await new Promise((r) => setTimeout(r, 0));
    expect(h.calls).toEqual(['account']);
    opened.resolve();
    await run;
    expect(h.calls.slice(1).sort()).toEqual(['drafts', 'drop', 'logo']);
  });

  it('a reload that ends after its session ended writes nothing, whether it failed or not', async () => {
    for (const failure of [null, new ApiClientError('network', 'x'), new ApiClientError('unauthorized', 'x')]) {
      const account = deferred();
      const h = setup({ failure, account: account.promise });
      const run = h.reloading.requestReload();
      h.guard.end();
      account.resolve();
      await run;
      expect(h.appState).toMatchObject({ sync: 'busy', loadError: 'alt' });
      expect(h.armRefreshTimer).not.toHaveBeenCalled();
      expect(h.signOut).not.toHaveBeenCalled();
    }
  });
});
