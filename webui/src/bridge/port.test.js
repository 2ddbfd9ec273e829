import { describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { LocalBridgeError, createBridgePort, createHoldRegistry, isExtensionOutdated } from './port.js';

describe('holdRegistry', () => {
  it('publishes the sorted union of held and importing drafts on creation and on every change', async () => {
    const published = [];
    const registry = createHoldRegistry(async (ids) => published.push(ids));
    registry.hold('b');
    registry.hold('b');
    registry.lateImports.add('a');
    registry.release('b');
    registry.release('b');
    await nextTick();
    await Promise.resolve();
    expect(published).toEqual([[], ['b'], ['a', 'b'], ['a']]);
  });

  it('released resolves at once when not held, else when the last hold is given back', async () => {
    const registry = createHoldRegistry(async () => {}, () => {});
    await registry.released('x');
    registry.hold('x');
    registry.hold('x');
    let done = false;
    const waiting = registry.released('x').then(() => (done = true));
    registry.release('x');
    await Promise.resolve();
    expect(done).toBe(false);
    registry.release('x');
    await waiting;
    expect(registry.isHeld('x')).toBe(false);
  });

  it('a failed publication is logged', async () => {
    const logged = [];
    createHoldRegistry(async () => {
      throw new Error('Command bridge_busy_set not found');
    }, (e) => logged.push(e.message));
    await new Promise((r) => setTimeout(r, 0));
    expect(logged).toEqual(['Command bridge_busy_set not found']);
  });
});

describe('isExtensionOutdated', () => {
  const status = (extensionVersion, extension = 'enabled') => ({ available: true, extension, extensionVersion, lastContactAt: null });
  it.each([
    ['numbers, not text', status('0.2.9'), '0.2.14', true],
    ['equal', status('0.2.14'), '0.2.14', false],
    ['a pre-release of the same version', status('0.2.14'), '0.2.14-beta.1', false],
    ['newer extension', status('0.3.0'), '0.2.14', false],
    ['older major', status('0.9.9'), '1.0.0', true],
    ['missing extension', status('0.1.0', 'missing'), '0.2.14', false],
    ['unknown extension version', status(null), '0.2.14', false],
    ['application version not known yet', status('0.1.0'), null, false],
    ['a part that is not a number ends the test', status('0.x.1'), '0.2.14', false],
    ['a missing part counts as 0', status('1.2'), '1.2.1', true],
  ])('%s', (_name, s, app, expected) => {
    expect(isExtensionOutdated(s, app)).toBe(expected);
  });
});

describe('bridge port', () => {
  const port = (answer) => {
    const calls = [];
    return {
      calls,
      port: createBridgePort(async (command, args) => {
        calls.push(args === undefined ? [command] : [command, args]);
        return answer(command);
      }),
    };
  };

  it('publishes with the commands and their arguments', async () => {
    const { calls, port: p } = port(() => null);
    await p.publishAccount(null);
    await p.publishBusy(new Set(['a', 'b']));
    await p.setupClaude();
    expect(calls).toEqual([['bridge_account_set', { account: null }], ['bridge_busy_set', { ids: ['a', 'b'] }], ['claude_setup']]);
  });

  it.each([
    ['bridge_unavailable', true],
    ['claude_missing', true],
    ['secret', true],
    ['store', true],
    ['not_found', false],
  ])('a set-up failure with code %s', async (code, own) => {
    const { port: p } = port(() => {
      throw { code, message: 'Port 47811 ist belegt' };
    });
    const failure = await p.setupClaude().catch((e) => e);
    expect(failure instanceof LocalBridgeError).toBe(own);
    expect(failure.code).toBe(code);
    expect(failure.message).toBe('Port 47811 ist belegt');
  });

  it('the status is checked against the contract', async () => {
    const good = { available: true, extension: 'enabled', extensionVersion: '0.2.14', lastContactAt: '2026-06-01T10:00:00Z' };
    expect(await port(() => good).port.claudeStatus()).toEqual(good);
    await expect(port(() => ({ ...good, extension: 'on' })).port.claudeStatus()).rejects.toThrow();
  });
});
