import { describe, expect, it } from 'vitest';
import { nextTick } from 'vue';
import { createHoldRegistry } from './port.js';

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
