// @vitest-environment happy-dom
// The selected tab of a sideways-scrolling row is scrolled wholly into view, as little as needed.
import { describe, expect, test } from 'vitest';
import { defineComponent, h, nextTick, ref } from 'vue';
import { mount } from '@vue/test-utils';
import { revealSelectedTab, useRevealedTab } from './revealTab.js';

// A row 0..300 px wide, scrolled to `scrollLeft`, whose selected tab spans [left, right) in the
// row's content; the boxes follow the scroll position as a browser's do.
function row({ scrollLeft, left, right }) {
  const list = document.createElement('div');
  list.setAttribute('role', 'tablist');
  const other = document.createElement('button');
  other.setAttribute('role', 'tab');
  other.setAttribute('aria-selected', 'false');
  const tab = document.createElement('button');
  tab.setAttribute('role', 'tab');
  tab.setAttribute('aria-selected', 'true');
  list.append(other, tab);
  let scroll = scrollLeft;
  Object.defineProperty(list, 'scrollLeft', {
    get: () => scroll,
    set: (v) => {
      scroll = v;
    },
  });
  list.getBoundingClientRect = () => ({ left: 0, right: 300 });
  tab.getBoundingClientRect = () => ({ left: left - scroll, right: right - scroll });
  return list;
}

describe('revealSelectedTab', () => {
  test.each([
    ['a tab in view stays where it is', { scrollLeft: 0, left: 40, right: 160 }, 0],
    ['a tab beyond the right edge comes in at the right edge', { scrollLeft: 0, left: 380, right: 500 }, 200],
    ['a tab half beyond the right edge comes in at the right edge', { scrollLeft: 0, left: 250, right: 370 }, 70],
    ['a tab before the left edge comes in at the left edge', { scrollLeft: 400, left: 100, right: 220 }, 100],
    ['a tab wider than the row shows its start', { scrollLeft: 0, left: 200, right: 600 }, 200],
  ])('%s', (_, geometry, scrolled) => {
    const list = row(geometry);
    revealSelectedTab(list);
    expect(list.scrollLeft).toBe(scrolled);
  });

  test('a row without a selected tab, or none at all, is left alone', () => {
    const list = row({ scrollLeft: 50, left: 400, right: 500 });
    list.querySelector('[aria-selected="true"]').setAttribute('aria-selected', 'false');
    revealSelectedTab(list);
    expect(list.scrollLeft).toBe(50);
    expect(() => revealSelectedTab(null)).not.toThrow();
  });
});

// A row whose selected tab lies beyond the right edge once its flag shows: the change of the tabs'
// text reveals it again, without a change of the selected tab.
test('useRevealedTab: the selected tab is revealed again when the tabs change, the selection unchanged', async () => {
  const flag = ref(false);
  let list = null;
  const Row = defineComponent({
    setup() {
      const el = ref(null);
      useRevealedTab(el, () => `ig ${flag.value}`);
      return () => h('div', { ref: el, role: 'tablist' }, [h('button', { role: 'tab', 'aria-selected': 'true' })]);
    },
  });
  const wrapper = mount(Row, { attachTo: document.body });
  list = wrapper.element;
  let scroll = 0;
  Object.defineProperty(list, 'scrollLeft', {
    get: () => scroll,
    set: (v) => {
      scroll = v;
    },
  });
  list.getBoundingClientRect = () => ({ left: 0, right: 300 });
  const tab = list.querySelector('button');
  tab.getBoundingClientRect = () => ({ left: 200 - scroll, right: (flag.value ? 420 : 280) - scroll });
  flag.value = true;
  await nextTick();
  await nextTick();
  expect(scroll).toBe(120);
  wrapper.unmount();
});
