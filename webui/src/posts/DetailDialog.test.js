// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { defineComponent, h } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import { SPINE_KEY } from '../app/context.js';
import { postGroupsOf } from './groups.js';
import DetailDialog from './DetailDialog.vue';
import { fakeSpine, post, record } from '../../tests/support/posts.js';

vi.setConfig({ testTimeout: 30_000 });

function mountDialog(posts, drafts = [], { fail, extra = {} } = {}) {
  const f = fakeSpine({ posts, drafts, fail });
  Object.assign(f.spine, extra);
  const item = postGroupsOf(drafts, posts)[0];
  const dialog = mount(DetailDialog, { props: { item }, global: { provide: { [SPINE_KEY]: f.spine } }, attachTo: document.body });
  return { ...f, dialog, item };
}
const buttons = (dialog) => dialog.findAll('.dialog-foot button').map((b) => b.text());
const press = async (dialog, text) => {
  await dialog.findAll('.dialog-foot button').find((b) => b.text() === text).trigger('click');
  await flushPromises();
};

describe('DetailDialog', () => {
  it.each([
    ['approval: "Einplanen" approves', [post('a', 'awaiting_approval')], [], 'Einplanen', [['approvePosts', ['a']], ['reload']]],
    ['approval: "Löschen" cancels the proposal', [post('a', 'awaiting_approval', { version: 5 })], [], 'Löschen', [['cancelPost', 'a', 5], ['reload']]],
    ['scheduled: "Nicht senden"', [post('s', 'scheduled', { version: 2 })], [], 'Nicht senden', [['cancelPost', 's', 2], ['reload']]],
    ['failed: "Noch einmal senden"', [post('f', 'failed', { version: 9 })], [], 'Noch einmal senden', [['retryPost', 'f', 9], ['reload']]],
    ['failed: "Verwerfen"', [post('f', 'failed', { version: 9 })], [], 'Verwerfen', [['cancelPost', 'f', 9], ['reload']]],
    ['unclear: "Ist erschienen"', [post('u', 'unclear', { version: 4 })], [], 'Ist erschienen', [['resolvePost', 'u', { outcome: 'published', version: 4 }], ['reload']]],
    ['unclear: "Ist nicht erschienen"', [post('u', 'unclear', { version: 4 })], [], 'Ist nicht erschienen', [['resolvePost', 'u', { outcome: 'missing', version: 4 }], ['reload']]],
  ])('%s, then closes', async (_, posts, drafts, label, expected) => {
    const { dialog, calls } = mountDialog(posts, drafts);
    await press(dialog, label);
    expect(calls).toEqual(expected);
    expect(dialog.emitted('close')).toHaveLength(1);
    dialog.unmount();
  });

  it('while shown the page behind it is inert and Tab wraps inside it; closed, the page is usable and has the focus back', async () => {
    const page = document.createElement('button');
    page.textContent = 'Seite';
    document.body.appendChild(page);
    page.focus();
    const { dialog } = mountDialog([post('p', 'published', { version: 6 })]);
    await flushPromises();
    expect(page.hasAttribute('inert')).toBe(true);
    const controls = dialog.findAll('button').filter((b) => !b.element.disabled);
    controls.at(-1).element.focus();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }));
    expect(document.activeElement).toBe(controls[0].element);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true }));
    expect(document.activeElement).toBe(controls.at(-1).element);
    dialog.unmount();
    expect(page.hasAttribute('inert')).toBe(false);
    expect(document.activeElement).toBe(page);
    page.remove();
  });

  it('a failing action shows its text and the dialog stays open', async () => {
    const conflict = new Error('version_conflict');
    const { dialog, toasts } = mountDialog([post('f', 'failed')], [], { fail: { f: conflict } });
    await press(dialog, 'Noch einmal senden');
    expect(toasts).toEqual([['Fehler: version_conflict', true]]);
    expect(dialog.emitted('close')).toBeUndefined();
    dialog.unmount();
  });

  it('removing a published group takes two steps and sends its version', async () => {
    const { dialog, calls } = mountDialog([post('p', 'published', { version: 6 })]);
    expect(buttons(dialog)).toEqual(['Aus velmari entfernen', 'Schließen']);
    expect(dialog.get('.limit').text()).toBe('Text und Bilder liegen nach dem Senden nicht mehr auf dem Server.');
    await press(dialog, 'Aus velmari entfernen');
    expect(calls).toEqual([]);
    expect(dialog.text()).toContain('Auf der Plattform bleibt der Beitrag stehen');
    expect(buttons(dialog)).toEqual(['Abbrechen', 'Aus velmari entfernen']);
    await press(dialog, 'Abbrechen');
    expect(buttons(dialog)).toEqual(['Aus velmari entfernen', 'Schließen']);
    await press(dialog, 'Aus velmari entfernen');
    await press(dialog, 'Aus velmari entfernen');
    expect(calls).toEqual([['removePost', 'p', 6], ['deletePostStats', ['p']], ['reload']]);
    expect(dialog.emitted('close')).toHaveLength(1);
    dialog.unmount();
  });

  it('a composer button closes first, then opens the group', async () => {
    const { dialog, opened, item } = mountDialog([], [record('d')]);
    expect(buttons(dialog)).toEqual(['Schließen', 'Öffnen und einplanen']);
    await press(dialog, 'Öffnen und einplanen');
    expect(dialog.emitted('close')).toHaveLength(1);
    expect(opened.composer).toEqual([item.key]);
    dialog.unmount();
  });

  it('channels with their kinds, per-channel tags only for mixed states, failures and the unclear note', () => {
    const mixed = mountDialog([
      post('a', 'published', { groupId: 'g', channelId: 'c1' }),
      post('b', 'failed', { groupId: 'g', channelId: 'c2', error: 'content_rejected' }),
      post('c', 'unclear', { groupId: 'g', channelId: 'c3', error: 'network' }),
    ]).dialog;
    expect(mixed.findAll('.detail-channels li').map((li) => li.text())).toEqual([
      'inAdaLinkedIn-ProfilErschienen',
      'fBäckereiFacebook-SeiteNicht erschienen',
      'igada.igInstagramNicht erschienen',
    ]);
    expect(mixed.get('[role="alert"]').text()).toBe('Nicht erschienenDie Plattform hat den Inhalt abgelehnt.');
    expect(mixed.text()).toContain('Ob der Beitrag erschienen ist, ist offen.');
    mixed.unmount();

    const same = mountDialog([post('a', 'scheduled', { groupId: 'g' }), post('b', 'scheduled', { groupId: 'g', channelId: 'c2' })]).dialog;
    expect(same.findAll('.detail-channels .status')).toHaveLength(0);
    same.unmount();
  });

  it('the viewer button opens the page viewer with the images that load, and the logo when wanted', async () => {
    const image = (fileName) => ({ id: fileName, fileName, facts: { kind: 'image', mimeType: 'image/jpeg', sizeBytes: 1, widthPx: 40, heightPx: 30 } });
    const shown = [];
    const MediaViewer = defineComponent({
      props: ['images', 'start', 'logo'],
      setup: (props) => () => {
        shown.push({ images: props.images, start: props.start, logo: props.logo });
        return h('div', { class: 'viewer' });
      },
    });
    const logo = {
      settings: { light: { fileName: 'l.png', mimeType: 'image/png' }, corner: 'bottom_right', size: 'medium', defaultOn: true },
      variants: { light: { url: 'blob:l', width: 40, height: 20 } },
    };
    const { dialog } = mountDialog([], [record('d', [], { media: [image('a.jpg'), image('bad.jpg'), image('b.jpg')] })], {
      extra: {
        MediaViewer,
        logoState: { value: logo },
        mediaDisplayUrl: async (m) => {
          if (m.fileName === 'bad.jpg') throw new Error('unreadable');
          return `blob:${m.fileName}`;
        },
      },
    });
    await flushPromises();
    const open = dialog.get('.thumb .open');
    expect([open.attributes('aria-label'), open.attributes('title')]).toEqual(['Groß ansehen', 'Groß ansehen']);
    await open.trigger('click');
    expect(shown.at(-1)).toEqual({
      images: [
        { url: 'blob:a.jpg', widthPx: 40, heightPx: 30, mimeType: 'image/jpeg' },
        { url: 'blob:b.jpg', widthPx: 40, heightPx: 30, mimeType: 'image/jpeg' },
      ],
      start: 0,
      logo,
    });
    dialog.unmount();
  });
});
