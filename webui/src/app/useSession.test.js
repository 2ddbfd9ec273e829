// Entering and leaving a session: what signing out clears and in which order it ends, and how
// entering treats a profile that does not open or a sign-out while it opens.
import { describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { deferred } from '../../tests/support/common.js';
import { createSessionGuard } from './sessionGuard.js';
import { useSession } from './useSession.js';

const SESSION = { userId: 'u1', email: 'ada@example.org' };

function setup({ openProfile = async () => {}, logoClear = () => {} } = {}) {
  const appState = reactive({
    phase: 'starting', view: 'posts', session: null, me: { email: 'x' }, channels: [1], posts: [1], drafts: [1], notices: [1],
    unreadableDrafts: 2, aiConnections: [], sync: 'busy', loadError: 'alt',
  });
  const guard = createSessionGuard();
  const order = [];
  const logged = [];
  const reportError = vi.fn();
  const reload = vi.fn(async (opened) => {
    order.push('reload');
    await opened;
  });
  const session = useSession({
    appState,
    guard,
    clearRefreshTimer: () => order.push(`timer cleared, session active ${guard.active}`),
    reload,
    logo: { clear: () => (order.push('logo cleared'), logoClear()) },
    bridge: { publishAccount: async (a) => order.push(`published ${a}`) },
    profileQueue: {
      openProfile: vi.fn(openProfile),
      closeProfile: async () => order.push('profile closed'),
    },
    reportError,
    log: (e) => logged.push(e),
  });
  return { appState, guard, order, logged, reportError, reload, session };
}

describe('useSession', () => {
  it("signing out ends the session's checks first, clears the account's data, publishes that none is signed in and closes the profile", async () => {
    const h = setup({
      logoClear: () => {
        throw new Error('Logo weg');
      },
    });
    await h.session.afterSignIn(SESSION);
    const check = h.guard.current();
    h.order.length = 0;
    h.session.resetSignedOut();
    await new Promise((r) => setTimeout(r, 0));
    expect(check()).toBe(false);
    expect(h.order.slice(0, 2)).toEqual(['timer cleared, session active false', 'logo cleared']);
    expect(h.order.slice(2).sort()).toEqual(['profile closed', 'published null']);
    expect(h.logged.map((e) => e.message)).toEqual(['Logo weg']);
    expect(h.appState).toMatchObject({
      phase: 'signed_out', session: null, me: null, channels: [], posts: [], drafts: [], notices: [],
      unreadableDrafts: 0, aiConnections: null, sync: 'idle', loadError: null,
    });
  });

  it("entering after a sign-in opens the user's profile, reloads with its opening and shows the calendar ready", async () => {
    const h = setup();
    await h.session.afterSignIn(SESSION);
    expect(h.reload).toHaveBeenCalledTimes(1);
    expect(h.reload.mock.calls[0][0]).toBeInstanceOf(Promise);
    expect(h.appState).toMatchObject({ phase: 'ready', view: 'calendar', session: SESSION });
    await h.session.enterSession(SESSION);
    expect(h.appState.view).toBe('calendar');
  });

  it('a profile that does not open is reported and the session still becomes ready', async () => {
    const h = setup({
      openProfile: async () => {
        throw new Error('gesperrt');
      },
    });
    await h.session.enterSession(SESSION);
    expect(h.reportError).toHaveBeenCalledWith(expect.objectContaining({ message: 'gesperrt' }));
    expect(h.appState.phase).toBe('ready');
  });

  it('a sign-out while the profile opens leaves the page signed out, and its failure unreported', async () => {
    const opening = deferred();
    const h = setup({ openProfile: () => opening.promise });
    const entering = h.session.afterSignIn(SESSION);
    h.session.resetSignedOut();
    opening.reject(new Error('zu spät'));
    await entering;
    expect(h.reportError).not.toHaveBeenCalled();
    expect(h.appState).toMatchObject({ phase: 'signed_out', view: 'posts', session: null });
  });
});
