// The action runner: one action at a time, its error as text, the navigating marker.
import { describe, expect, test, vi } from 'vitest';
import { isReactive } from 'vue';
import { createActionRunner, navigating } from './actionRunner.js';
import { deferred } from '../../tests/support/common.js';

const toText = (err) => `Fehler: ${err.message}`;


describe('createActionRunner', () => {
  test('busy holds the running key and clears afterwards', async () => {
    const r = createActionRunner(toText);
    expect(isReactive(r)).toBe(true);
    const d = deferred();
    const done = r.run('save', () => d.promise);
    expect(r.busy).toBe('save');
    d.resolve('ok');
    await done;
    expect(r.busy).toBeNull();
    expect(r.error).toBeNull();
  });

  test('a second run while busy is dropped and changes nothing, not even the error', async () => {
    const r = createActionRunner(toText);
    await r.run('first', () => Promise.reject(new Error('alt')));
    expect(r.error).toBe('Fehler: alt');
    const d = deferred();
    const running = r.run('slow', () => d.promise);
    expect(r.error).toBeNull();
    r.error = 'stays';
    r.notice = 'also stays';
    const second = vi.fn();
    await r.run('other', second);
    expect(second).not.toHaveBeenCalled();
    expect([r.busy, r.error, r.notice]).toEqual(['slow', 'stays', 'also stays']);
    d.resolve();
    await running;
    expect(r.busy).toBeNull();
  });

  test('a failure leaves its text until the next run and awaits the error function', async () => {
    const seen = [];
    const r = createActionRunner(toText, async (err) => {
      await Promise.resolve();
      seen.push(err.message);
    });
    await r.run('go', async () => {
      throw new Error('kaputt');
    });
    expect([r.busy, r.error, seen]).toEqual([null, 'Fehler: kaputt', ['kaputt']]);
    r.notice = 'Gespeichert';
    const d = deferred();
    const next = r.run('go', () => d.promise);
    expect([r.error, r.notice]).toEqual([null, null]);
    d.resolve();
    await next;
  });

  test('the navigating marker keeps the control busy until release', async () => {
    const r = createActionRunner(toText);
    await r.run('open', async () => navigating);
    expect(r.busy).toBe('open');
    await r.run('other', vi.fn());
    expect(r.busy).toBe('open');
    r.release();
    expect(r.busy).toBeNull();
  });
});
