// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, nextTick, reactive, ref } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import { SPINE_KEY } from '../app/context.js';
import { textsFor } from '../texts/index.js';
import { postGroupsOf } from '../posts/groups.js';
import CalendarView from './CalendarView.vue';
import { postContent, servicePost } from '../../tests/support/records.js';

const post = (id, state, at, channelId = 'c1') =>
  servicePost(id, channelId, { state, sendTime: { at, timeZone: 'Asia/Tokyo' }, content: postContent(`Beitrag ${id}`) });

function mountView(posts) {
  const opened = [];
  const channels = [
    { id: 'c1', platform: 'linkedin', channel: { kind: 'linkedin_member' }, name: 'Ich' },
    { id: 'c2', platform: 'instagram', channel: { kind: 'instagram_account' }, name: 'Insta' },
  ];
  const state = reactive({ channels, drafts: [], posts, view: 'calendar' });
  const spine = {
    appState: state,
    texts: computed(() => textsFor('de')),
    uiTimeZone: ref('Asia/Tokyo'),
    postGroups: computed(() => postGroupsOf(state.drafts, state.posts)),
    channelName: (id) => channels.find((c) => c.id === id)?.name ?? '?',
    openDetail: (group) => opened.push(group.key),
  };
  const view = mount(CalendarView, { global: { provide: { [SPINE_KEY]: spine } }, attachTo: document.body });
  return { view, opened, state };
}
const button = (view, name) => view.findAll('button').find((b) => b.text() === name || b.attributes('aria-label') === name);

// Whole views render slowly in happy-dom on a busy machine; their tests get room for that.
vi.setConfig({ testTimeout: 30_000 });

describe('CalendarView', () => {
  beforeEach(() => vi.useFakeTimers({ now: Date.parse('2026-03-10T03:00:00Z'), toFake: ['Date'] }));
  afterEach(() => vi.useRealTimers());

  it('shows the week of today in the account zone, a late UTC post on the next local day', async () => {
    const { view, opened } = mountView([post('late', 'scheduled', '2026-03-10T23:30:00Z'), post('wait', 'awaiting_approval', '2026-03-11T01:00:00Z')]);
    expect(view.get('.period').text()).toBe('09.03. bis 15.03.2026');
    const days = view.findAll('.day');
    expect(days[1].classes()).toContain('today');
    expect(days[1].text()).toContain('nichts geplant');
    const slot = days[2].get('.slot');
    expect(slot.classes()).toContain('s-scheduled');
    expect(slot.text()).toContain('8:30 Uhr');
    expect(slot.text()).toContain('Beitrag late');
    expect(view.findAll('.slot')).toHaveLength(1);
    await slot.trigger('click');
    expect(opened).toEqual(['group:late']);
    view.unmount();
  });

  it('coming back to the view starts again in the week of today for all channels', async () => {
    const { view, state } = mountView([post('a', 'scheduled', '2026-05-20T01:00:00Z', 'c2')]);
    await button(view, 'Jahr').trigger('click');
    await button(view, 'Weiter').trigger('click');
    await view.get('select').setValue('c2');
    expect(view.get('.period').text()).toBe('2027');
    state.view = 'posts';
    await view.vm.$nextTick();
    expect(view.get('.period').text()).toBe('2027');
    state.view = 'calendar';
    await view.vm.$nextTick();
    expect(button(view, 'Woche').attributes('aria-pressed')).toBe('true');
    expect(view.get('.period').text()).toBe('09.03. bis 15.03.2026');
    expect(view.get('select').element.value).toBe('');
    view.unmount();
  });

  it('a month day with five entries shows three and "+ 2 weitere", which opens its week', async () => {
    const posts = [1, 2, 3, 4, 5].map((n) => post(`p${n}`, 'published', `2026-03-20T0${n}:00:00Z`));
    const { view } = mountView(posts);
    await button(view, 'Monat').trigger('click');
    expect(view.get('.period').text()).toBe('März 2026');
    expect(view.findAll('.mcell')).toHaveLength(42);
    expect(view.findAll('.mpost').map((b) => b.get('.t').text())).toEqual(['10:00', '11:00', '12:00']);
    // The name says what the colour and the tip tell: the state and the channels.
    expect(view.get('.mpost .sr-text').text()).toMatch(/^, Erschienen, .+$/);
    const more = view.get('.more');
    expect(more.text()).toBe('+ 2 weitere');
    await more.trigger('click');
    expect(button(view, 'Woche').attributes('aria-pressed')).toBe('true');
    expect(view.get('.period').text()).toBe('16.03. bis 22.03.2026');
    expect(view.findAll('.slot')).toHaveLength(5);
    view.unmount();
  });

  // The tip shows on the keyboard's focus as on the mouse, and goes on blur or Escape as on
  // leaving; the "more" button's tip, the entries its name does not hold, is its description.
  it.each([
    ['a month entry', 'Monat', '.mpost', ['11:00', 'Beitrag p1', 'Erschienen · Ich'], false],
    ['a month day\'s "more"', 'Monat', '.more', ['14:00', 'Beitrag p4', '15:00', 'Beitrag p5'], true],
    ['a year day', 'Jahr', '.yday.has', ['11:00', 'Beitrag p1', '15:00', 'Beitrag p5'], false],
  ])('%s: the tip on focus, gone on blur and on Escape', async (_, mode, selector, lines, described) => {
    const posts = [1, 2, 3, 4, 5].map((n) => post(`p${n}`, 'published', `2026-03-20T0${n + 1}:00:00Z`));
    const { view } = mountView(posts);
    await button(view, mode).trigger('click');
    const item = view.get(selector);
    const tip = () => view.find('.cal-tip');
    const shown = async (how) => {
      await how();
      await flushPromises();
      return tip().exists();
    };
    expect(await shown(() => item.element.focus())).toBe(true);
    expect(document.activeElement).toBe(item.element);
    for (const line of lines) expect(tip().text()).toContain(line);
    expect(tip().attributes('id')).toBe('calendar-tip');
    expect(item.attributes('aria-describedby')).toBe(described ? 'calendar-tip' : undefined);
    expect(await shown(() => item.trigger('keydown', { key: 'Escape' }))).toBe(false);
    expect(item.attributes('aria-describedby')).toBeUndefined();
    item.element.blur();
    expect(await shown(() => item.element.focus())).toBe(true);
    expect(await shown(() => item.element.blur())).toBe(false);
    expect(await shown(() => item.trigger('mouseenter'))).toBe(true);
    expect(await shown(() => item.trigger('mouseleave'))).toBe(false);
    view.unmount();
  });

  // The tip of a focus lies beside its day, never over it, placed from where the day is once the
  // focus has scrolled it into view: the page scrolls after the focus event, so the box of the
  // event's moment is the old one. (Here the tip has the size of one not yet rendered, 320 × 120,
  // in a window of 1024 × 768.)
  describe('the year tip of a focus', () => {
    const focusDay = async (box) => {
      const posts = [1, 2, 3, 4, 5].map((n) => post(`p${n}`, 'published', `2026-03-20T0${n + 1}:00:00Z`));
      const { view } = mountView(posts);
      await button(view, 'Jahr').trigger('click');
      const day = view.get('.yday.has').element;
      const at = { box };
      day.getBoundingClientRect = () => DOMRect.fromRect({ x: at.box.left, y: at.box.top, width: at.box.right - at.box.left, height: at.box.bottom - at.box.top });
      day.focus();
      await flushPromises();
      const placed = () => {
        const style = view.get('.cal-tip').element.style;
        return { x: Number.parseFloat(style.left), y: Number.parseFloat(style.top) };
      };
      return { view, at, placed };
    };
    const frame = () => new Promise((done) => requestAnimationFrame(() => done()));

    it.each([
      ['below it', { left: 200, top: 300, right: 230, bottom: 330 }, { x: 200, y: 336 }],
      ['above it at the window\'s foot', { left: 200, top: 700, right: 230, bottom: 730 }, { x: 200, y: 574 }],
      ['right of it where neither below nor above holds it', { left: 200, top: 40, right: 230, bottom: 700 }, { x: 236, y: 40 }],
      ['left of it where the right does not hold it either', { left: 800, top: 40, right: 1000, bottom: 700 }, { x: 474, y: 40 }],
      ['on the roomier of below and above where no side holds it', { left: 10, top: 40, right: 1014, bottom: 700 }, { x: 12, y: 706 }],
    ])('%s', async (_, box, where) => {
      const { view, placed } = await focusDay(box);
      expect(placed()).toEqual(where);
      view.unmount();
    });

    it.each([
      ['a scroll event', () => document.dispatchEvent(new Event('scroll'))],
      ['the next frame', frame],
    ])('follows its day that the focus scrolled into view, on %s', async (_, after) => {
      const { view, at, placed } = await focusDay({ left: 200, top: 900, right: 230, bottom: 930 });
      at.box = { left: 200, top: 700, right: 230, bottom: 730 };
      await after();
      expect(placed()).toEqual({ x: 200, y: 574 });
      view.unmount();
    });
  });

  it('steps back from January to December of the year before', async () => {
    const { view } = mountView([]);
    await button(view, 'Monat').trigger('click');
    for (let i = 0; i < 3; i += 1) await button(view, 'Zurück').trigger('click');
    expect(view.get('.period').text()).toBe('Dezember 2025');
    await button(view, 'Heute').trigger('click');
    expect(view.get('.period').text()).toBe('März 2026');
    view.unmount();
  });

  it('the year view counts per month, follows the channel filter and opens a month', async () => {
    const { view } = mountView([post('a', 'scheduled', '2026-01-05T01:00:00Z'), post('b', 'scheduled', '2026-01-06T01:00:00Z', 'c2')]);
    await button(view, 'Jahr').trigger('click');
    expect(view.get('.period').text()).toBe('2026');
    expect(view.findAll('.ymonth')[0].get('h2').text()).toBe('Januar 2 Beiträge');
    expect(button(view, '05.01.2026: 1 Beitrag (Eingeplant)').exists()).toBe(true);
    await view.get('select').setValue('c2');
    expect(view.findAll('.ymonth')[0].get('h2').text()).toBe('Januar 1 Beitrag');
    await button(view, '06.01.2026: 1 Beitrag (Eingeplant)').trigger('click');
    expect(view.get('.period').text()).toBe('Januar 2026');
    view.unmount();
  });

  it('kept behind another view it places no new posts on its days; shown again it has them all', async () => {
    const { view, state } = mountView([post('a', 'scheduled', '2026-03-10T23:30:00Z')]);
    const placed = () => view.findAll('.slot').length;
    expect(placed()).toBe(1);
    state.view = 'posts';
    await nextTick();
    const before = view.html();
    state.posts = [...state.posts, post('b', 'scheduled', '2026-03-11T23:30:00Z'), post('c', 'published', '2026-03-09T03:00:00Z')];
    await nextTick();
    expect(view.html()).toBe(before);
    state.view = 'calendar';
    await nextTick();
    expect(placed()).toBe(3);
    view.unmount();
  });
});
