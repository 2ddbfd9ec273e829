// @vitest-environment happy-dom
// The logo mark and the focus choice of dialogs.
import { describe, expect, test } from 'vitest';
import { mount } from '@vue/test-utils';
import VMark from './VMark.vue';
import { firstFocusable } from './firstFocusable.js';

describe('VMark', () => {
  test('an SVG of the mark, hidden from assistive technology, 22 high by default', () => {
    const svg = mount(VMark).get('svg');
    expect(svg.classes()).toContain('vx-mark');
    expect(svg.attributes()).toMatchObject({ viewBox: '0 0 197 122', height: '22', 'aria-hidden': 'true' });
    expect(svg.findAll('path')).toHaveLength(4);
  });

  test('the height property sets the height', () => {
    expect(mount(VMark, { props: { height: 40 } }).get('svg').attributes('height')).toBe('40');
  });
});

describe('firstFocusable', () => {
  const make = (html) => {
    const div = document.createElement('div');
    div.innerHTML = html;
    return div;
  };
  const cases = [
    ['a body field before the header button', '<div class="dialog-head"><button id="x">x</button></div><div class="dialog-body"><input id="a"></div>', 'a'],
    ['a disabled input is skipped for the select', '<div class="dialog-head"><button id="x">x</button></div><div class="dialog-body"><input id="a" disabled><select id="s"><option>1</option></select></div>', 's'],
    ['a hidden input does not count', '<div class="dialog-body"><input type="hidden" id="h"><textarea id="t"></textarea></div>', 't'],
    ['no body field: the first control', '<div class="dialog-head"><button id="x" disabled>x</button><a href="#" id="l">l</a></div><div class="dialog-body"><p>text</p></div>', 'l'],
    ['inputs outside the body are only controls', '<input id="o"><div class="dialog-body"><button id="b">b</button></div>', 'o'],
    ['nothing focusable', '<div class="dialog-body"><p>text</p><button disabled>x</button></div>', null],
  ];
  test.each(cases)('%s', (_n, html, id) => {
    expect(firstFocusable(make(html))?.id ?? null).toBe(id);
  });

  test('no container gives nothing', () => {
    expect(firstFocusable(null)).toBeNull();
  });
});
