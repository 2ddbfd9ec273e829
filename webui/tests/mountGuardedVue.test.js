// @vitest-environment happy-dom
// The guarded mount with real Vue applications: a render error in the first render is thrown
// after unmounting, before the start flag; a clean mount starts.
import { afterEach, expect, test, vi } from 'vitest';
import { createApp, h } from 'vue';
import { mountGuarded } from '../src/mountGuarded.js';

afterEach(() => {
  document.body.innerHTML = '';
});

test('a component that throws while it first renders: unmounted, thrown, not started', () => {
  document.body.innerHTML = '<div id="app"></div>';
  const boom = new Error('render failed');
  const Broken = { render: () => { throw boom; } };
  const started = vi.fn();
  expect(() => mountGuarded(createApp({ render: () => h('div', [h('p', 'ok'), h(Broken)]) }), '#app', started)).toThrow(boom);
  expect(started).not.toHaveBeenCalled();
  expect(document.getElementById('app').innerHTML).toBe('');
});

test('a clean application mounts and starts once', () => {
  document.body.innerHTML = '<div id="app"></div>';
  const started = vi.fn();
  mountGuarded(createApp({ render: () => h('p', 'velmari') }), '#app', started);
  expect(started).toHaveBeenCalledOnce();
  expect(document.getElementById('app').textContent).toBe('velmari');
});
