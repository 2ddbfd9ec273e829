// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { SPINE_KEY } from '../app/context.js';
import PostsView from './PostsView.vue';
import { fakeSpine, post, record } from './testFixtures.js';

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
