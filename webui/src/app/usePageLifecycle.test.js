// The start and stop of the page: the stored session entered or the sign-in shown, the modules
// the spine drives as the account comes and goes, the deep links listened to once, and a stop
// that ends every listener even when one of them fails.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { computed, effectScope, nextTick, reactive } from 'vue';
import { usePageLifecycle } from './usePageLifecycle.js';

function setup({ session = async () => null } = {}) {
  const appState = reactive({ phase: 'starting', session: null, me: null, drafts: [], posts: [], fontSize: 16, pendingConnection: null });
  const logged = [];
  const backup = { run: vi.fn(), schedule: vi.fn(), stop: vi.fn() };
  const calendar = { postsChanged: vi.fn(), sessionStarted: vi.fn(), sessionEnded: vi.fn(), stop: vi.fn() };
  const ports = {
    appState,
    scope: effectScope(true),
    uiLocale: computed(() => 'de'),
    settings: { storedFontSize: () => 18, keepFontSize: vi.fn(), keepLocale: vi.fn() },
    auth: { session: vi.fn(session) },
    backup,
    calendar,
    updates: { start: vi.fn() },
    visible: () => true,
    requestReload: vi.fn(),
    loadDrafts: vi.fn(async () => {}),
    enterSession: vi.fn(async () => {
      appState.phase = 'ready';
    }),
    clearRefreshTimer: vi.fn(),
    reportError: vi.fn(),
    log: (e) => logged.push(e),
  };
  return { ...ports, logged, lifecycle: usePageLifecycle(ports) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('usePageLifecycle', () => {
  const stopped = [];
  afterEach(() => stopped.splice(0).forEach((h) => h.lifecycle.stopApp()));

  it.each([
    ['a stored session is entered', async () => ({ userId: 'u1' }), 'ready', 1, 0],
    ['no stored session shows the sign-in', async () => null, 'signed_out', 0, 0],
    [
      'an unreadable session is reported and shows the sign-in',
      async () => {
        throw new Error('Schlüsselbund zu');
      },
      'signed_out',
      0,
      1,
    ],
  ])('%s; the update checks start either way', async (_name, session, phase, entered, reported) => {
    const h = setup({ session });
    stopped.push(h);
    await h.lifecycle.startApp();
    await settle();
    expect(h.appState.phase).toBe(phase);
    expect(h.enterSession).toHaveBeenCalledTimes(entered);
    expect(h.reportError).toHaveBeenCalledTimes(reported);
    expect(h.updates.start).toHaveBeenCalledTimes(1);
    expect(h.appState.fontSize).toBe(18);
  });

  it("the backup runs with an account and stops without one, which also drops a pending channel connection", async () => {
    const h = setup();
    stopped.push(h);
    await h.lifecycle.startApp();
    h.appState.me = { accountId: 'a1' };
    await nextTick();
    await settle();
    expect(h.backup.run).toHaveBeenCalledTimes(1);
    h.appState.pendingConnection = { platform: 'linkedin' };
    h.appState.me = null;
    await nextTick();
    expect(h.backup.stop).toHaveBeenCalledTimes(1);
    expect(h.appState.pendingConnection).toBeNull();
  });

  it('the deep links are listened to from the first readiness only, once', async () => {
    const h = setup();
    stopped.push(h);
    const unlisten = vi.fn();
    const listenDeepLinks = vi.fn(async () => unlisten);
    await h.lifecycle.startApp({ listenDeepLinks });
    await nextTick();
    expect(listenDeepLinks).not.toHaveBeenCalled();
    for (const phase of ['ready', 'signed_out', 'ready']) {
      h.appState.phase = phase;
      await nextTick();
    }
    await settle();
    expect(listenDeepLinks).toHaveBeenCalledTimes(1);
    h.lifecycle.stopApp();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it('stopping ends every listener, logs the ones that fail, and stops the watches, the timer and the calendar', async () => {
    const h = setup();
    const ends = [];
    const listen = vi.fn(async (name, onEvent) => {
      ends.push(name);
      h.onDrafts = onEvent;
      return () => {
        throw new Error('hängt');
      };
    });
    const listenCalls = async () => async () => {
      ends.push('calls ended');
      throw new Error('abgelehnt');
    };
    await h.lifecycle.startApp({ listen, listenCalls });
    await settle();
    h.onDrafts();
    expect(h.loadDrafts).toHaveBeenCalledTimes(1);
    h.lifecycle.stopApp();
    await settle();
    expect(ends).toEqual(['drafts-changed', 'calls ended']);
    expect(h.logged.map((e) => e.message).sort()).toEqual(['abgelehnt', 'hängt']);
    expect(h.clearRefreshTimer).toHaveBeenCalled();
    expect(h.calendar.stop).toHaveBeenCalled();
    h.appState.drafts = [{}];
    await nextTick();
    expect(h.backup.schedule).not.toHaveBeenCalled();
  });
});
