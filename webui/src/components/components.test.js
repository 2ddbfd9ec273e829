// @vitest-environment happy-dom
// The logo mark, the focus choice of dialogs, the focus of modal layers, of a changed screen and
// of tab lists.
import { afterEach, describe, expect, test } from 'vitest';
import { mount } from '@vue/test-utils';
import VMark from './VMark.vue';
import { firstFocusable } from './firstFocusable.js';
import { holdModal, tabbables, wrapTab } from './modalFocus.js';
import { focusLost, focusScreenTitle } from './screenFocus.js';
import { stepTab } from './tabKeys.js';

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
  afterEach(() => {
    document.body.innerHTML = '';
  });
  const make = (html) => {
    const div = document.createElement('div');
    div.innerHTML = html;
    document.body.appendChild(div);
    return div;
  };
  const head = '<div class="dialog-head"><button id="x">x</button></div>';
  const cases = [
    ['a body field before the header button', '<div class="dialog-head"><button id="x">x</button></div><div class="dialog-body"><input id="a"></div>', 'a'],
    ['a disabled input is skipped for the select', '<div class="dialog-head"><button id="x">x</button></div><div class="dialog-body"><input id="a" disabled><select id="s"><option>1</option></select></div>', 's'],
    ['a hidden input does not count', '<div class="dialog-body"><input type="hidden" id="h"><textarea id="t"></textarea></div>', 't'],
    ['no body field: the first control', '<div class="dialog-head"><button id="x" disabled>x</button><a href="#" id="l">l</a></div><div class="dialog-body"><p>text</p></div>', 'l'],
    ['inputs outside the body are only controls', '<input id="o"><div class="dialog-body"><button id="b">b</button></div>', 'o'],
    ['nothing focusable', '<div class="dialog-body"><p>text</p><button disabled>x</button></div>', null],
    // Fields the dialog does not show, or that the Tab key does not stop at, do not count.
    ['a file input with the hidden attribute: the head\'s button', `${head}<div class="dialog-body"><input type="file" hidden id="f"><button id="add">add</button></div>`, 'x'],
    ['a field inside a hidden element', `${head}<div class="dialog-body"><div hidden><input id="a"></div><textarea id="t"></textarea></div>`, 't'],
    ['a field inside an inert element', `${head}<div class="dialog-body"><div inert><input id="a"></div><textarea id="t"></textarea></div>`, 't'],
    ['a field not rendered', `${head}<div class="dialog-body"><div style="display: none"><input id="a"></div><textarea id="t"></textarea></div>`, 't'],
    ['an invisible field', `${head}<div class="dialog-body"><input id="a" style="visibility: hidden"><textarea id="t"></textarea></div>`, 't'],
    ['a field out of the Tab order', `${head}<div class="dialog-body"><input id="a" tabindex="-1"><textarea id="t"></textarea></div>`, 't'],
    ['a head button not shown: the next control', '<div class="dialog-head"><button id="x" hidden>x</button><button id="y">y</button></div><div class="dialog-body"><input type="file" hidden></div>', 'y'],
  ];
  test.each(cases)('%s', (_n, html, id) => {
    expect(firstFocusable(make(html))?.id ?? null).toBe(id);
  });

  test('no container gives nothing', () => {
    expect(firstFocusable(null)).toBeNull();
  });
});

describe('modal layers', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });
  const page = () => {
    document.body.innerHTML = `
      <div id="app"><div class="window">
        <aside id="side"><button id="nav">nav</button></aside>
        <main id="main"><button id="row">row</button><div id="busy" inert><button>x</button></div></main>
        <div id="layer" role="dialog"><button id="first">a</button><input id="off" disabled><a id="mid" href="#">m</a>
          <input type="radio" name="r" id="r1"><input type="radio" name="r" id="r2" checked><button id="last">z</button>
          <button tabindex="-1" id="skip">s</button></div>
      </div><div id="toast" aria-live="polite">saved</div></div>`;
    return document.getElementById('layer');
  };
  const tab = (shiftKey = false) => new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });

  test('the Tab key stops at enabled controls, the checked radio of a group, not at tabindex -1', () => {
    expect(tabbables(page()).map((el) => el.id)).toEqual(['first', 'mid', 'r2', 'last']);
  });

  const wraps = [
    ['Tab on the last stop goes to the first', 'last', false, 'first'],
    ['Shift+Tab on the first stop goes to the last', 'first', true, 'last'],
    ['Tab from outside the layer comes into it', 'row', false, 'first'],
    ['Shift+Tab from outside the layer comes to its last stop', 'row', true, 'last'],
  ];
  test.each(wraps)('%s', (_n, from, shift, to) => {
    const layer = page();
    document.getElementById(from).focus();
    const event = tab(shift);
    expect(wrapTab(event, layer)).toBe(true);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement.id).toBe(to);
  });

  test('Tab between the stops is left to the browser', () => {
    const layer = page();
    document.getElementById('mid').focus();
    const event = tab();
    expect(wrapTab(event, layer)).toBe(false);
    expect(event.defaultPrevented).toBe(false);
  });

  test('holding a layer makes the rest of the page inert, but not live regions; releasing gives back only what it took', () => {
    const layer = page();
    const release = holdModal(layer);
    const inert = () => [...document.querySelectorAll('[inert]')].map((el) => el.id);
    expect(inert().sort()).toEqual(['busy', 'main', 'side']);
    expect(document.getElementById('toast').hasAttribute('inert')).toBe(false);
    release();
    release();
    expect(inert()).toEqual(['busy']);
  });

  test('only the topmost of two held layers wraps the Tab key', () => {
    const outer = page();
    const releaseOuter = holdModal(outer);
    const inner = document.createElement('div');
    inner.innerHTML = '<button id="in1">1</button><button id="in2">2</button>';
    document.body.appendChild(inner);
    const releaseInner = holdModal(inner);
    expect(outer.closest('#app').hasAttribute('inert')).toBe(true);
    document.getElementById('in2').focus();
    document.dispatchEvent(tab());
    expect(document.activeElement.id).toBe('in1');
    releaseInner();
    expect(outer.closest('#app').hasAttribute('inert')).toBe(false);
    expect(document.getElementById('main').hasAttribute('inert')).toBe(true);
    document.getElementById('last').focus();
    document.dispatchEvent(tab());
    expect(document.activeElement.id).toBe('first');
    releaseOuter();
  });
});

describe('screen focus', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  test('the focus counts as lost on the page itself and on an element that is gone', () => {
    document.body.innerHTML = '<main><h1>Beiträge</h1><button id="b">b</button></main>';
    document.body.focus();
    expect(focusLost()).toBe(true);
    const b = document.getElementById('b');
    b.focus();
    expect(focusLost()).toBe(false);
    b.remove();
    expect(focusLost()).toBe(true);
  });

  test('the shown title of the screen takes the focus from the script only', () => {
    document.body.innerHTML = '<main><div hidden><h1 id="old">Kalender</h1></div><h1 id="new">Beiträge</h1></main>';
    expect(focusScreenTitle(document.querySelector('main'))?.id).toBe('new');
    expect(document.activeElement.id).toBe('new');
    expect(document.activeElement.getAttribute('tabindex')).toBe('-1');
    expect(focusScreenTitle(null)).toBeNull();
  });
});

describe('stepTab', () => {
  const TABS = ['all', 'c1', 'c2'];
  const cases = [
    ['ArrowRight', 'all', 'c1'],
    ['ArrowRight', 'c2', 'all'],
    ['ArrowLeft', 'all', 'c2'],
    ['ArrowLeft', 'c2', 'c1'],
    ['Home', 'c2', 'all'],
    ['End', 'all', 'c2'],
    ['ArrowRight', 'gone', 'c1'],
    ['Enter', 'all', null],
  ];
  test.each(cases)('%s from %s gives %s', (key, from, to) => {
    expect(stepTab(TABS, from, key)).toBe(to);
  });
  test('an empty list gives nothing', () => {
    expect(stepTab([], 'all', 'ArrowRight')).toBeNull();
  });
});
