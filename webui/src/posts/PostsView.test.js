// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { SPINE_KEY } from '../app/context.js';
import PostsView from './PostsView.vue';
import { fakeSpine, post, record } from '../../tests/support/posts.js';

// Whole views render slowly in happy-dom on a busy machine; their tests get room for that.
vi.setConfig({ testTimeout: 30_000 });

function mountView(data) {
  const f = fakeSpine(data);
  const view = mount(PostsView, { global: { provide: { [SPINE_KEY]: f.spine } }, attachTo: document.body });
  return { ...f, view };
}
const chips = (view) => view.findAll('.chips .chip').map((c) => [c.text(), c.attributes('aria-pressed')]);
const titles = (view) => view.findAll('.prow .title').map((b) => b.text());
const button = (view, text) => view.findAll('button').find((b) => b.text() === text);

const DATA = () => ({
  drafts: [record('d1', [], { text: 'Entwurf eins' }), record('d2', [], { text: 'Entwurf zwei' })],
  posts: [
    post('a', 'awaiting_approval', { text: 'Vorschlag', origin: 'assistant', originApp: 'Claude' }),
    post('s1', 'scheduled', { text: 'Geplant eins', at: '2026-04-02T08:00:00.000Z', version: 3 }),
    post('s2', 'scheduled', { text: 'Geplant zwei', at: '2026-04-03T08:00:00.000Z', version: 4 }),
    post('p', 'published', { at: '2026-02-01T08:00:00.000Z', platformUrl: 'https://www.linkedin.com/feed/update/1' }),
    post('f', 'failed', { text: 'Gescheitert', version: 7, channelId: 'c2' }),
    post('u', 'unclear', { text: 'Offen', version: 2 }),
  ],
});

describe('PostsView', () => {
  it('opens on the approval chip while a post awaits approval, else on drafts; counts follow the filters', async () => {
    const { view } = mountView(DATA());
    expect(chips(view)).toEqual([
      ['Alle 8', 'false'],
      ['Entwürfe 2', 'false'],
      ['Wartet auf dein OK 1', 'true'],
      ['Eingeplant 2', 'false'],
      ['Erschienen 1', 'false'],
      ['Probleme 2', 'false'],
    ]);
    expect(titles(view)).toEqual(['Vorschlag']);
    await view.get('input[type="search"]').setValue('  GEPLANT ');
    expect(chips(view).map((c) => c[0])).toEqual(['Alle 2', 'Entwürfe 0', 'Wartet auf dein OK 0', 'Eingeplant 2', 'Erschienen 0', 'Probleme 0']);
    expect(view.find('.empty').text()).toContain('Hier ist gerade nichts.');

    const noApproval = mountView({ ...DATA(), posts: DATA().posts.filter((p) => p.id !== 'a') });
    expect(noApproval.view.get('.chip[aria-pressed="true"]').text()).toBe('Entwürfe 2');
    expect(titles(noApproval.view)).toEqual(['Entwurf eins', 'Entwurf zwei']);
  });

  it('sections by month, and the origin select offers "Von mir" and the app names', async () => {
    const { view } = mountView(DATA());
    await button(view, 'Alle 8').trigger('click');
    expect(view.findAll('.plist-month').map((h) => h.text())).toEqual(['April 2026', 'März 2026', 'Februar 2026', 'Ohne Termin']);
    const origins = view.get('select[aria-label="Herkunft"]').findAll('option').map((o) => o.text());
    expect(origins).toEqual(['Alle Quellen', 'Von mir', 'Von Claude']);
    await view.get('select[aria-label="Herkunft"]').setValue('Claude');
    expect(titles(view)).toEqual(['Vorschlag']);
    expect(view.get('.prow .sub').text()).toContain('· von Claude');
  });

  it('row buttons: retry sends the version, a published one opens its page, an unclear one opens the detail', async () => {
    const { view, calls, opened } = mountView(DATA());
    await button(view, 'Alle 8').trigger('click');
    const row = (title) => view.findAll('.prow').find((r) => r.get('.title').text() === title);
    expect(row('Offen').get('.act button').text()).toBe('Ansehen');
    expect(row('Gescheitert').get('.act button').text()).toBe('Noch einmal senden');
    await row('Gescheitert').get('.act button').trigger('click');
    await flushPromises();
    expect(calls).toEqual([['retryPost', 'f', 7], ['reload']]);
    await row('Offen').get('.act button').trigger('click');
    expect(opened.detail).toEqual(['group:u']);
    await row('Ohne Text').get('.act button').trigger('click');
    expect(opened.urls).toEqual(['https://www.linkedin.com/feed/update/1']);
    await row('Geplant eins').trigger('click');
    expect(opened.composer).toEqual(['group:s1']);
  });

  it("a row's action button names the post it acts on; its title is described by the sub-line and the state", async () => {
    const { view } = mountView(DATA());
    await button(view, 'Alle 8').trigger('click');
    const row = view.findAll('.prow').find((r) => r.get('.title').text() === 'Gescheitert');
    const action = row.get('.act button');
    expect(action.attributes('aria-label')).toBe('Noch einmal senden: Gescheitert');
    const described = (el) => el.attributes('aria-describedby').split(' ').map((id) => document.getElementById(id)?.textContent.trim());
    expect(described(action)).toEqual([row.get('.sub').text(), row.get('.st').text()]);
    expect(described(row.get('.title'))).toEqual([row.get('.sub').text(), row.get('.st').text()]);
  });

  it('each showing starts again: the chip of that moment, empty filters and no pick mode', async () => {
    // Built while another view shows and before the posts arrive, as after a new sign-in.
    const { view, spine } = mountView({ drafts: DATA().drafts, posts: [] });
    spine.appState.view = 'calendar';
    await flushPromises();
    expect(view.get('.chip[aria-pressed="true"]').text()).toBe('Entwürfe 2');
    spine.appState.posts = DATA().posts;
    spine.appState.view = 'posts';
    await flushPromises();
    expect(view.get('.chip[aria-pressed="true"]').text()).toBe('Wartet auf dein OK 1');

    await button(view, 'Alle 8').trigger('click');
    await view.get('input[type="search"]').setValue('geplant');
    await view.get('select').setValue('self');
    await button(view, 'Auswählen').trigger('click');
    expect(button(view, 'Fertig')).toBeDefined();
    spine.appState.view = 'stats';
    await flushPromises();
    spine.appState.view = 'posts';
    await flushPromises();
    expect(view.get('.chip[aria-pressed="true"]').text()).toBe('Wartet auf dein OK 1');
    expect(view.get('input[type="search"]').element.value).toBe('');
    expect(view.get('select').element.value).toBe('');
    expect(button(view, 'Auswählen')).toBeDefined();
    expect(view.find('.actionbar').exists()).toBe(false);
    view.unmount();
  });

  it('back from scheduling a post, the list opens on the chip that lists it, once', async () => {
    const { view, spine } = mountView(DATA());
    const shown = async (name) => {
      spine.appState.view = name;
      await flushPromises();
    };
    const pressed = () => view.get('.chip[aria-pressed="true"]').text();
    await shown('compose');
    // The draft "Entwurf eins" is scheduled now, as post n1 of group g1.
    spine.appState.drafts = [record('d1', ['n1'], { text: 'Entwurf eins' }), DATA().drafts[1]];
    spine.appState.posts = [...DATA().posts, post('n1', 'scheduled', { groupId: 'g1', at: '2026-04-05T08:00:00.000Z' })];
    spine.navState.scheduledKey = 'group:g1';
    await shown('posts');
    expect(pressed()).toBe('Eingeplant 3');
    expect(titles(view)).toContain('Entwurf eins');
    expect(spine.navState.scheduledKey).toBe(null);

    await shown('compose');
    await shown('posts');
    expect(pressed()).toBe('Wartet auf dein OK 1');
    // A group gone meanwhile leaves the chip of that moment.
    await shown('compose');
    spine.navState.scheduledKey = 'group:weg';
    await shown('posts');
    expect(pressed()).toBe('Wartet auf dein OK 1');
    view.unmount();
  });

  it('pick mode: a sending group cannot be picked; a new search empties the picks; the confirmation names each state', async () => {
    const data = DATA();
    const { view, spine, calls } = mountView(data);
    await button(view, 'Alle 8').trigger('click');
    await button(view, 'Auswählen').trigger('click');
    expect(button(view, 'Fertig').attributes('aria-pressed')).toBe('true');
    await button(view, 'Alle auswählen').trigger('click');
    expect(view.get('.actionbar [role="status"]').text()).toBe('8 ausgewählt');

    spine.appState.posts = spine.appState.posts.map((p) => (p.id === 's2' ? { ...p, state: 'publishing' } : p));
    await flushPromises();
    const sending = view.findAll('.prow').find((r) => r.get('.title').text() === 'Geplant zwei').get('input.pick');
    expect([sending.attributes('disabled'), sending.attributes('title'), sending.element.checked]).toEqual(['', 'Wird gerade gesendet', false]);
    expect(view.get('.actionbar [role="status"]').text()).toBe('7 ausgewählt');

    await view.get('input[type="search"]').setValue('e');
    expect(view.get('.actionbar [role="status"]').text()).toBe('0 ausgewählt');
    expect(button(view, 'Fertig')).toBeDefined();
    await view.get('input[type="search"]').setValue('');

    const pick = (title) => view.findAll('.prow').find((r) => r.get('.title').text() === title);
    await pick('Entwurf eins').trigger('click');
    await pick('Geplant eins').get('.title').trigger('click');
    await pick('Ohne Text').get('input.pick').setValue(true);
    await button(view, 'Löschen').trigger('click');
    const dialog = view.get('[role="dialog"]');
    expect(dialog.get('h3').text()).toBe('3 Einträge löschen?');
    expect(dialog.findAll('.dialog-body p').map((p) => p.text())).toEqual([
      '1 Entwurf wird gelöscht.',
      '1 eingeplanter Beitrag wird nicht gesendet und gelöscht.',
      '1 erschienener Beitrag verschwindet aus velmari, auf der Plattform bleibt er stehen.',
    ]);
    await dialog.findAll('.dialog-foot button').find((b) => b.text() === 'Löschen').trigger('click');
    await flushPromises();
    expect(calls).toEqual([
      ['cancelPost', 's1', 3],
      ['removePost', 'p', 1],
      ['deletePostStats', ['p']],
      ['deleteDraft', 'd1'],
      ['reload'],
    ]);
    expect(view.find('[role="dialog"]').exists()).toBe(false);
    expect(view.find('.actionbar').exists()).toBe(false);
    view.unmount();
  });

  it('a bulk delete with one failure shows the partial text', async () => {
    const error = new Error('version_conflict');
    const { view, toasts } = mountView({ ...DATA(), fail: { s1: error } });
    await button(view, 'Eingeplant 2').trigger('click');
    await button(view, 'Auswählen').trigger('click');
    await button(view, 'Alle auswählen').trigger('click');
    await button(view, 'Löschen').trigger('click');
    await view.get('[role="dialog"] .dialog-foot .danger').trigger('click');
    await flushPromises();
    expect(toasts).toEqual([['1 von 2 Einträgen gelöscht. Die übrigen stehen noch in der Liste.', true]]);
    view.unmount();
  });
});

describe('PostsView with a long list', () => {
  // The browser's IntersectionObserver as the test drives it: `near` reports a block (by its key)
  // as near the viewport or not, with the height it has on the page.
  function observe() {
    const seen = { observer: null };
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(report) {
          this.report = report;
          this.els = new Set();
          seen.observer = this;
        }
        observe(el) { this.els.add(el); }
        unobserve(el) { this.els.delete(el); }
        disconnect() { this.els.clear(); }
      },
    );
    seen.near = async (view, key, near, height = 1000) => {
      const el = [...seen.observer.els].find((e) => e.dataset.block === key);
      seen.observer.report([{ target: el, isIntersecting: near, boundingClientRect: { height } }]);
      await view.vm.$nextTick();
    };
    return seen;
  }
  afterEach(() => vi.unstubAllGlobals());

  // Sixty failed posts in March 2026, newest first: "Gescheitert 1" at the top.
  const LONG = () => ({
    posts: Array.from({ length: 60 }, (_, i) =>
      post(`f${i + 1}`, 'failed', { text: `Gescheitert ${i + 1}`, version: 100 + i, at: new Date(Date.UTC(2026, 2, 28) - i * 3_600_000).toISOString() }),
    ),
  });
  const box = (view, key) => view.get(`.pblock[data-block="${key}"]`);

  it('draws the blocks near the viewport; a row far down is drawn when it comes near and acts on its group', async () => {
    const io = observe();
    const { view, calls } = mountView(LONG());
    await button(view, 'Probleme 60').trigger('click');
    expect(titles(view)).toEqual(Array.from({ length: 12 }, (_, i) => `Gescheitert ${i + 1}`));
    expect(view.findAll('.pblock').map((b) => [b.attributes('data-block'), b.attributes('style') ?? ''])).toEqual([
      ['2026-03/0', ''],
      ['2026-03/1', 'height: 1026px;'],
      ['2026-03/2', 'height: 1026px;'],
      ['2026-03/3', 'height: 1026px;'],
      ['2026-03/4', 'height: 1026px;'],
    ]);

    // Scrolled to the end: the first block leaves (an empty box of its height), the last comes.
    await io.near(view, '2026-03/0', false, 900);
    await io.near(view, '2026-03/4', true);
    expect(titles(view)).toEqual(Array.from({ length: 12 }, (_, i) => `Gescheitert ${i + 49}`));
    expect(box(view, '2026-03/0').attributes('style')).toBe('height: 900px;');
    // Blocks never drawn take the height the drawn one had per row.
    expect(box(view, '2026-03/1').attributes('style')).toBe('height: 900px;');

    const last = view.findAll('.prow').find((r) => r.get('.title').text() === 'Gescheitert 60');
    await last.get('.act button').trigger('click');
    await flushPromises();
    expect(calls).toEqual([['retryPost', 'f60', 159], ['reload']]);

    // A block that holds the focus stays drawn when it scrolls away.
    last.get('.title').element.focus();
    await io.near(view, '2026-03/4', false);
    expect(titles(view)).toContain('Gescheitert 60');
    view.unmount();
  });

  it('pick mode picks and deletes the groups of blocks not drawn', async () => {
    observe();
    const { view, calls } = mountView(LONG());
    await button(view, 'Probleme 60').trigger('click');
    await button(view, 'Auswählen').trigger('click');
    await button(view, 'Alle auswählen').trigger('click');
    expect(view.get('.actionbar [role="status"]').text()).toBe('60 ausgewählt');
    await button(view, 'Löschen').trigger('click');
    const dialog = view.get('[role="dialog"]');
    expect(dialog.findAll('.dialog-body p').map((p) => p.text())).toEqual(['60 gescheiterte Beiträge werden gelöscht.']);
    await dialog.get('.dialog-foot .danger').trigger('click');
    await flushPromises();
    expect(calls.filter((c) => c[0] === 'cancelPost').map((c) => c[1])).toEqual(LONG().posts.map((p) => p.id));
    view.unmount();
  });

  it('without IntersectionObserver every row is drawn', async () => {
    vi.stubGlobal('IntersectionObserver', undefined);
    const { view } = mountView(LONG());
    await button(view, 'Probleme 60').trigger('click');
    expect(titles(view)).toHaveLength(60);
    view.unmount();
  });
});
