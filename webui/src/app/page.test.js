// @vitest-environment happy-dom
// The page as main.js builds it: the page's own instances of app/index.js and the root component
// with their provides, over a scripted shell (the ipc module), whose calls the test observes. What
// only the page's wiring decides is checked here: the update checks start when the application
// starts, run again hourly when due and when the page becomes visible, the running version comes
// from the shell before any check answered, and the update notice shows on the sign-in screen
// and in the window's top area.
import { afterAll, beforeAll, describe, expect, test, vi } from 'vitest';
import { flushPromises } from '@vue/test-utils';

const calls = [];
const answers = new Map();
vi.mock('../native/ipc.js', () => ({
  invoke: async (command, args) => {
    calls.push(command);
    const answer = answers.get(command);
    if (answer === undefined) return null;
    return typeof answer === 'function' ? answer(args) : answer;
  },
  invokeRaw: async (command) => {
    calls.push(command);
    return new ArrayBuffer(0);
  },
  listen: async () => () => {},
}));

const HOUR = 3_600_000;
const checkAnswer = (version) => ({
  available: version ? { publishedAt: null, version } : null,
  currentVersion: '0.2.14',
  updatedBy: 'app',
});
const checks = () => calls.filter((c) => c === 'update_check').length;

let visibility = 'visible';
let page;
let shared;
let host;
beforeAll(async () => {
  vi.useFakeTimers({ now: Date.parse('2026-05-04T09:00:00Z') });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  globalThis.localStorage?.setItem('velmari.locale', 'de');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  // No stored session; the first check fails as an unreachable release storage does.
  answers.set('secret_get', null);
  answers.set('plugin:app|version', '0.2.14');
  answers.set('update_check', () => {
    throw { code: 'network', message: 'Could not connect' };
  });
  shared = await import('./index.js');
  const { createPage } = await import('../page.js');
  host = document.createElement('div');
  document.body.append(host);
  page = createPage();
  page.mount(host);
  await vi.advanceTimersByTimeAsync(0);
  await flushPromises();
  // Loading the page's modules takes a while on a busy machine.
}, 120_000);
afterAll(() => {
  page?.unmount();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const banner = () => host.querySelector('.alert.info[role="status"]');

describe('the page wiring of the update checks', () => {
  test('at start: the version from the shell and one silent check, whose failure shows nothing', () => {
    expect(calls).toContain('plugin:app|version');
    expect(checks()).toBe(1);
    expect(shared.appState.phase).toBe('signed_out');
    expect(shared.screenSpine.updates.status).toMatchObject({ phase: 'unknown', currentVersion: '0.2.14', error: null });
    expect(banner()).toBeNull();
  });

  test('becoming visible checks when no check succeeded yet; a found update shows on the sign-in screen', async () => {
    answers.set('update_check', checkAnswer('0.3.0'));
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    await flushPromises();
    expect(checks()).toBe(1);
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    await flushPromises();
    expect(checks()).toBe(2);
    expect(host.querySelector('main.signin')).not.toBeNull();
    expect(banner()?.textContent).toContain('Neue Version 0.3.0 ist da');
    expect(banner()?.querySelector('button')?.textContent.trim()).toBe('Jetzt aktualisieren');
  });

  test('within six hours of a check neither the hourly test nor a new showing checks; after them the hourly one does', async () => {
    await vi.advanceTimersByTimeAsync(HOUR);
    visibility = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    visibility = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    await flushPromises();
    expect(checks()).toBe(2);
    await vi.advanceTimersByTimeAsync(5 * HOUR);
    await flushPromises();
    expect(checks()).toBe(3);
  });

  test('the window shows the notice above the views, and its button installs', async () => {
    shared.appState.phase = 'ready';
    await flushPromises();
    const top = host.querySelector('main.main .top-area');
    expect(top?.textContent).toContain('Neue Version 0.3.0 ist da');
    answers.set('update_install', () => new Promise(() => {}));
    top.querySelector('button').click();
    await flushPromises();
    expect(calls).toContain('update_install');
    expect(banner()?.textContent).toContain('Update wird geladen');
  });
});
