// The update flow over a fake port, page and clock: the port's translation of the shell's
// answers, when checks run, the phases of checks and installs, and the progress.
import { describe, expect, test, vi } from 'vitest';
import { createUpdateFlow, createUpdatePort, progressText, updateFailureCode, updateNoticeVisible, UpdateError } from './updateFlow.js';

const HOUR = 3_600_000;
const answer = (available, updatedBy = 'app') => ({
  updatedBy,
  currentVersion: '0.2.14',
  available: available ? { version: available, publishedAt: null } : null,
});

// A port whose check answers come from a list (a value, or an Error to throw) and whose install
// plays the given progress events, then answers.
function fakePort({ checks = [], progress = [], install = null } = {}) {
  const port = {
    checks: 0,
    listeners: 0,
    async check() {
      port.checks++;
      const next = checks.length > 1 ? checks.shift() : checks[0];
      if (next instanceof Error || next?.code) throw next;
      return next;
    },
    async onProgress(callback) {
      port.listeners++;
      port.callback = callback;
      return async () => {
        port.listeners--;
      };
    },
    async install() {
      for (const p of progress) port.callback(p);
      if (install) throw install;
    },
  };
  return port;
}

function fakePage({ version = '0.2.14', visible = true } = {}) {
  const page = {
    intervals: [],
    visibility: [],
    visible,
    appVersion: vi.fn(async () => version),
    setInterval: (fn, ms) => page.intervals.push({ fn, ms }),
    isVisible: () => page.visible,
    onVisibilityChange: (fn) => page.visibility.push(fn),
  };
  return page;
}

function flowOf(port, { page = fakePage(), start = 1_000_000 } = {}) {
  const clock = { t: start };
  const log = { error: vi.fn() };
  const flow = createUpdateFlow({ port, page, now: () => clock.t, log });
  return { flow, clock, log, page, status: flow.updateStatus };
}

describe('update port', () => {
  test('a failure with an update error code becomes an UpdateError; others pass unchanged', async () => {
    const cases = [
      [{ code: 'network', message: 'offline' }, (e) => e instanceof UpdateError && e.code === 'network' && e.message === 'offline' && e.name === 'UpdateError'],
      [{ code: 'store', message: 'lock poisoned' }, (e) => !(e instanceof UpdateError) && e.code === 'store'],
      ['Command update_check not found', (e) => e === 'Command update_check not found'],
      [{ code: 'signature' }, (e) => !(e instanceof UpdateError)],
    ];
    for (const [failure, ok] of cases) {
      const port = createUpdatePort({ invoke: async () => { throw failure; }, listen: async () => () => {} });
      const caught = await port.check().catch((e) => e);
      expect(ok(caught), JSON.stringify(failure)).toBe(true);
    }
  });

  test('the check answer is read through the contract', async () => {
    const calls = [];
    const port = createUpdatePort({
      invoke: async (command, args) => {
        calls.push([command, args]);
        return answer('0.3.0');
      },
      listen: async () => () => {},
    });
    expect(await port.check()).toEqual(answer('0.3.0'));
    expect(calls).toEqual([['update_check', {}]]);
    const bad = createUpdatePort({ invoke: async () => ({ ...answer('0.3'), extra: 1 }), listen: async () => () => {} });
    const e = await bad.check().catch((x) => x);
    expect(e).not.toBeInstanceOf(UpdateError);
    expect(updateFailureCode(e)).toBe('install');
  });

  test('progress payloads that do not match are ignored', async () => {
    let handler;
    const port = createUpdatePort({ invoke: async () => null, listen: async (event, fn) => { expect(event).toBe('update-progress'); handler = fn; return () => {}; } });
    const seen = [];
    await port.onProgress((p) => seen.push(p));
    for (const payload of [{ downloaded: 5, total: 10 }, { downloaded: -1, total: 10 }, { downloaded: 5, total: 0 }, { downloaded: 5 }, { downloaded: 7, total: null }, null]) {
      handler({ event: 'update-progress', id: 1, payload });
    }
    expect(seen).toEqual([{ downloaded: 5, total: 10 }, { downloaded: 7, total: null }]);
  });
});

describe('checks', () => {
  test('phases after a check', async () => {
    const cases = [
      ['no update', 'manual', answer(null), { phase: 'current', available: null, updatedBy: 'app', error: null }],
      ['an update', 'silent', answer('0.3.0'), { phase: 'available', available: '0.3.0' }],
      ['another updater', 'silent', answer('0.3.0', 'apple'), { phase: 'unsupported', available: null, updatedBy: 'apple' }],
      ['a manual failure', 'manual', new UpdateError('network', 'x'), { phase: 'failed', error: 'network', checkedAt: null }],
      ['a manual failure that is no update error', 'manual', new Error('odd'), { phase: 'failed', error: 'install' }],
      ['a silent failure from unknown', 'silent', new UpdateError('network', 'x'), { phase: 'unknown', error: null }],
    ];
    for (const [label, mode, result, expected] of cases) {
      const { flow, status, log } = flowOf(fakePort({ checks: [result] }));
      await flow.check(mode);
      expect(status, label).toMatchObject(expected);
      expect(log.error.mock.calls.length, label).toBe(result instanceof Error ? 1 : 0);
    }
  });

  test('a silent failure keeps an offered update and shows nothing', async () => {
    const { flow, status } = flowOf(fakePort({ checks: [answer('0.3.0'), new UpdateError('network', 'x')] }));
    await flow.check('silent');
    await flow.check('silent');
    expect(status).toMatchObject({ phase: 'available', available: '0.3.0', error: null });
    expect(updateNoticeVisible(status)).toBe(true);
  });

  test('a manual network failure: failed, the notice only when an update is known', async () => {
    const { flow, status } = flowOf(fakePort({ checks: [new UpdateError('network', 'x')] }));
    await flow.check('manual');
    expect(status).toMatchObject({ phase: 'failed', error: 'network', available: null });
    expect(updateNoticeVisible(status)).toBe(false);
  });

  test('callers during a check share it; no check while unsupported', async () => {
    const port = fakePort({ checks: [answer(null, 'google')] });
    const { flow, status } = flowOf(port);
    await Promise.all([flow.check('manual'), flow.check('silent')]);
    expect(port.checks).toBe(1);
    expect(status.phase).toBe('unsupported');
    await flow.check('manual');
    await flow.checkIfDue();
    expect(port.checks).toBe(1);
  });

  test('start: the app version, one check at once, then only when 6 hours passed', async () => {
    const port = fakePort({ checks: [answer(null)] });
    const page = fakePage({ version: '0.2.14' });
    const { flow, status, clock } = flowOf(port, { page });
    flow.startUpdateChecks();
    flow.startUpdateChecks();
    await vi.waitFor(() => expect(status.checkedAt).not.toBeNull());
    expect(port.checks).toBe(1);
    expect(page.appVersion).toHaveBeenCalledTimes(1);
    expect(page.intervals).toEqual([{ fn: expect.any(Function), ms: HOUR }]);
    expect(page.visibility).toHaveLength(1);

    // Hidden and shown again within 6 hours: no further check; the hourly test neither.
    clock.t += 5 * HOUR;
    page.visible = false;
    page.visibility[0]();
    page.visible = true;
    page.visibility[0]();
    page.intervals[0].fn();
    await Promise.resolve();
    expect(port.checks).toBe(1);

    clock.t += HOUR;
    page.intervals[0].fn();
    await vi.waitFor(() => expect(port.checks).toBe(2));
  });

  test('the app version fills in only a missing, well-formed version', async () => {
    const cases = [
      ['a version', async () => '0.2.14', '0.2.14'],
      ['no version text', async () => '0.2', null],
      ['no shell', async () => { throw new Error('no shell'); }, null],
    ];
    for (const [label, appVersion, expected] of cases) {
      const page = fakePage();
      page.appVersion = appVersion;
      const { flow, status } = flowOf(fakePort({ checks: [new UpdateError('network', 'x')] }), { page });
      flow.startUpdateChecks();
      await new Promise((r) => setTimeout(r, 0));
      expect(status.currentVersion, label).toBe(expected);
    }
  });
});

describe('install', () => {
  async function available(port) {
    const made = flowOf(port);
    await made.flow.check('silent');
    return made;
  }

  test('progress 0, 5 and 10 of 10: shares, then installing at the last', async () => {
    const seen = [];
    const port = fakePort({ checks: [answer('0.3.0')] });
    const { flow, status } = await available(port);
    port.install = async () => {
      for (const p of [{ downloaded: 0, total: 10 }, { downloaded: 5, total: 10 }, { downloaded: 10, total: 10 }]) {
        port.callback(p);
        seen.push([status.phase, status.progress]);
      }
      await new Promise(() => {}); // the application restarts before it answers
    };
    void flow.install();
    await vi.waitFor(() => expect(seen).toHaveLength(3));
    expect(seen).toEqual([['downloading', 0], ['downloading', 0.5], ['installing', 1]]);
    expect(port.checks).toBe(1);
    await flow.check('manual'); // no check while installing
    expect(port.checks).toBe(1);
  });

  test('an unknown size hides the bar and the percentage', async () => {
    const port = fakePort({ checks: [answer('0.3.0')], progress: [{ downloaded: 100, total: null }] });
    const { flow, status } = await available(port);
    let during;
    const inner = port.install;
    port.install = async () => {
      await inner();
      during = { ...status };
    };
    await flow.install();
    expect(during).toMatchObject({ phase: 'downloading', progress: null });
    expect(progressText(during, 'de')).toBeNull();
    expect(status.phase).toBe('installing');
    expect(port.listeners).toBe(0);
  });

  test('a failed install: failed with its code, progress cleared, the subscription ended', async () => {
    const cases = [
      [new UpdateError('not_found', 'kein Update gefunden (update_check)'), 'not_found'],
      [new UpdateError('signature', 'The signature verification failed'), 'signature'],
      [{ code: 'store', message: 'lock poisoned' }, 'install'],
    ];
    for (const [failure, code] of cases) {
      const port = fakePort({ checks: [answer('0.3.0')], progress: [{ downloaded: 3, total: 10 }], install: failure });
      const { flow, status, log } = await available(port);
      await flow.install();
      expect(status).toMatchObject({ phase: 'failed', error: code, progress: null, available: '0.3.0' });
      expect(port.listeners).toBe(0);
      expect(log.error).toHaveBeenCalledTimes(1);
      expect(updateNoticeVisible(status)).toBe(true);
    }
  });

  test('nothing to install: no call', async () => {
    const port = fakePort({ checks: [answer(null)] });
    const { flow, status } = await available(port);
    await flow.install();
    expect(status.phase).toBe('current');
    expect(port.listeners).toBe(0);
  });

  test('an install waits for a running check', async () => {
    let release;
    const port = fakePort();
    port.check = () => new Promise((r) => { release = () => r(answer('0.3.0')); });
    const { flow, status } = flowOf(port);
    void flow.check('manual');
    const installing = flow.install();
    expect(status.phase).toBe('checking');
    release();
    await installing;
    expect(status.phase).toBe('installing');
  });
});

test('progress text in the UI language', () => {
  const cases = [
    ['de', 0.5, '50\u00a0%'],
    ['en', 0.5, '50%'],
    ['en', 1, '100%'],
    ['de', null, null],
  ];
  for (const [locale, progress, text] of cases) expect(progressText({ progress }, locale)).toBe(text);
});
