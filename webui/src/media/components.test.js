// @vitest-environment happy-dom
// The media components on a fake spine: the composer's media list (captions, marks, AI toggle,
// progress, add and remove), the logo overlay's placement, the viewer's index and keys, the
// library's grid and the first focus of its dialog.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { computed, nextTick } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import { SPINE_KEY } from '../app/context.js';
import { textsFor } from '../texts/index.js';
import ComposeMedia from './ComposeMedia.vue';
import MediaImage from './MediaImage.vue';
import MediaViewer from './MediaViewer.vue';
import LibraryGrid from './LibraryGrid.vue';
import LibraryDialog from './LibraryDialog.vue';
import { libraryEntry, scriptedDecoder, uuid } from '../../tests/support/mediaFakes.js';

vi.setConfig({ testTimeout: 30_000 });

function fakeSpine({ locale = 'de', variant = async () => 'light', urls = (item) => Promise.resolve(`blob:${item.fileName}`) } = {}) {
  return {
    texts: computed(() => textsFor(locale)),
    uiLocale: computed(() => locale),
    showToast: vi.fn(),
    errorText: () => 'Fehler',
    mediaDisplayUrl: vi.fn(urls),
    mediaTools: { logoVariantForImage: vi.fn(variant), releaseBlobUrl: vi.fn(), blobOfUrl: vi.fn() },
  };
}
const mountWith = (component, props, spine = fakeSpine()) =>
  mount(component, { props, attachTo: document.body, global: { provide: { [SPINE_KEY]: spine } } });

let wrappers = [];
afterEach(() => {
  for (const w of wrappers) w.unmount();
  wrappers = [];
  document.body.innerHTML = '';
});
const track = (w) => (wrappers.push(w), w);

const image = (id, widthPx, heightPx, extra = {}, mimeType = 'image/jpeg') => ({
  source: 'local',
  media: {
    id,
    fileName: `${id}.${mimeType === 'image/png' ? 'png' : mimeType === 'image/gif' ? 'gif' : 'jpg'}`,
    facts: { kind: 'image', mimeType, sizeBytes: 100, widthPx, heightPx },
    ...extra,
  },
});
const video = (id) => ({
  source: 'local',
  media: { id, fileName: `${id}.mp4`, facts: { kind: 'video', mimeType: 'video/mp4', sizeBytes: 100, widthPx: 1920, heightPx: 1080, durationSec: 3 } },
});
const pdf = (id) => ({ source: 'local', media: { id, fileName: `${id}.pdf`, facts: { kind: 'document', mimeType: 'application/pdf', sizeBytes: 100 } } });

const LOGO = {
  settings: { light: { fileName: 'l.png', mimeType: 'image/png' }, corner: 'bottom_right', size: 'medium', defaultOn: true },
  variants: { light: { url: 'blob:logo-light', width: 400, height: 200 } },
};

describe('ComposeMedia', () => {
  it.each([
    ['a 1080 x 1350 image', image('a', 1080, 1350), '4:5'],
    ['a 1000 x 3000 image', image('a', 1000, 3000), '1:3'],
    ['a 1850 x 1000 image', image('a', 1850, 1000), '1,85:1'],
    ['a video', video('v'), 'Video'],
    ['a document', pdf('d'), 'PDF'],
  ])('captions %s', async (_name, entry, caption) => {
    const w = track(mountWith(ComposeMedia, { list: [entry], missing: new Set() }));
    await flushPromises();
    expect(w.get('.caption').text()).toBe(caption);
  });

  it('shows a missing file as a marked tile without picture, and fetches no URL for it', async () => {
    const spine = fakeSpine();
    const entry = image('gone', 100, 100);
    const w = track(mountWith(ComposeMedia, { list: [entry], missing: new Set([entry.media.fileName]) }, spine));
    await flushPromises();
    expect(w.get('.thumb').classes()).toContain('missing');
    expect(w.get('.caption').text()).toBe(textsFor('de').app.media.missing);
    expect(w.find('img').exists()).toBe(false);
    expect(spine.mediaDisplayUrl).not.toHaveBeenCalled();
  });

  it('waits for the missing set before fetching pictures, then shows them', async () => {
    const spine = fakeSpine();
    const w = track(mountWith(ComposeMedia, { list: [image('a', 100, 100)], missing: null }, spine));
    await flushPromises();
    expect(spine.mediaDisplayUrl).not.toHaveBeenCalled();
    await w.setProps({ missing: new Set() });
    await flushPromises();
    expect(w.get('img.media-base').attributes('src')).toBe('blob:a.jpg');
    expect(w.find('.play').exists()).toBe(false);
  });

  it.each([
    ['a PNG with kept credentials in a post with the logo', image('a', 100, 100, { contentCredentials: 'kept' }, 'image/png'), LOGO, 'logo'],
    ['the same PNG in a post without the logo', image('a', 100, 100, { contentCredentials: 'kept' }, 'image/png'), null, null],
    ['a GIF with kept credentials and the logo', image('a', 100, 100, { contentCredentials: 'kept' }, 'image/gif'), LOGO, null],
    ['an image whose credentials were lost', image('a', 100, 100, { contentCredentials: 'lost' }), null, 'lost'],
  ])('marks %s', async (_name, entry, logo, mark) => {
    const de = textsFor('de').app.compose;
    const w = track(mountWith(ComposeMedia, { list: [entry], missing: new Set(), logo }));
    await flushPromises();
    const cr = w.find('.cr');
    expect(cr.exists()).toBe(mark !== null);
    if (mark) expect(cr.attributes('title')).toBe(mark === 'lost' ? de.credentialsLostHint : de.credentialsLogoHint);
    const notes = w.findAll('.credentials').map((p) => p.text());
    expect(notes).toEqual(mark === 'lost' ? [de.credentialsLost(1)] : mark === 'logo' ? [de.credentialsLogo(1)] : []);
  });

  it('toggles the AI mark of an image when labelable, and shows it only as a mark otherwise', async () => {
    const entry = image('a', 100, 100);
    const w = track(mountWith(ComposeMedia, { list: [entry, video('v')], missing: new Set(), labelable: true }));
    await flushPromises();
    const toggles = w.findAll('button.ai');
    expect(toggles).toHaveLength(1);
    expect(toggles[0].attributes('aria-pressed')).toBe('false');
    await toggles[0].trigger('click');
    expect(entry.media.aiGenerated).toBe(true);
    await w.setProps({ list: [entry] });
    await w.get('button.ai').trigger('click');
    expect('aiGenerated' in entry.media).toBe(false);

    entry.media.aiGenerated = true;
    const shown = track(mountWith(ComposeMedia, { list: [entry], missing: new Set(), labelable: false }));
    expect(shown.find('button.ai').exists()).toBe(false);
    expect(shown.get('span.ai').text()).toBe(textsFor('de').app.compose.aiImage);
  });

  it('shows the progress tile with the fraction in the interface locale', async () => {
    const w = track(mountWith(ComposeMedia, { list: [], missing: new Set(), preparing: { fraction: 0.426 } }));
    expect(w.get('.preparing .bar').attributes('style')).toContain('width: 43%');
    expect(w.get('.preparing .caption').text()).toBe(textsFor('de').app.compose.mediaPreparing(new Intl.NumberFormat('de-DE', { style: 'percent' }).format(0.426)));
    await w.setProps({ preparing: { fraction: null } });
    expect(w.get('.preparing .bar').attributes('style')).toContain('width: 0%');
    expect(w.get('.preparing .caption').text()).toBe(textsFor('de').app.compose.mediaPreparing(null));
  });

  it('emits remove with the index and add with the picked files; add buttons wait while adding', async () => {
    const w = track(mountWith(ComposeMedia, { list: [image('a', 10, 10), image('b', 10, 10)], missing: new Set(), editable: true, accept: 'image/*' }));
    await w.findAll('button.remove')[1].trigger('click');
    expect(w.emitted('remove')).toEqual([[1]]);
    // with an accept list only the file picker is offered
    expect(w.findAll('button.add').map((b) => b.text())).toEqual([textsFor('de').app.compose.addMedia]);
    const input = w.get('input[type=file]');
    expect(input.attributes('accept')).toBe('image/*');
    const files = [new File(['x'], 'x.jpg', { type: 'image/jpeg' })];
    Object.defineProperty(input.element, 'files', { value: files, configurable: true });
    await input.trigger('change');
    expect(w.emitted('add')).toEqual([[files]]);
    await w.setProps({ adding: true });
    expect(w.findAll('button.add').every((b) => b.attributes('disabled') !== undefined)).toBe(true);
  });

  it('offers the library, stock photos and Canva in the full composer, and nothing when not editable', async () => {
    const de = textsFor('de').app;
    const full = track(mountWith(ComposeMedia, { list: [], missing: new Set(), editable: true }));
    expect(full.findAll('button.add').map((b) => b.text())).toEqual([de.compose.addMedia, de.library.open, de.compose.addStock, de.compose.addCanva]);
    expect(full.get('input[type=file]').attributes('accept')).toContain('video/quicktime');
    const readOnly = track(mountWith(ComposeMedia, { list: [image('a', 10, 10)], missing: new Set() }));
    expect(readOnly.findAll('button.add')).toHaveLength(0);
    expect(readOnly.findAll('button.remove')).toHaveLength(0);
  });

  it('opens the viewer on the images with a picture, at the one clicked', async () => {
    const w = track(mountWith(ComposeMedia, { list: [image('a', 100, 100), video('v'), image('b', 100, 50)], missing: new Set() }));
    await flushPromises();
    await w.findAll('button.open-media')[1].trigger('click');
    await flushPromises();
    expect(document.body.querySelector('.viewer-count').textContent).toBe('2 von 2');
    expect(document.body.querySelector('.viewer-stage img.media-base').getAttribute('src')).toBe('blob:b.jpg');
  });
});

describe('MediaImage', () => {
  it('places the logo by the burn-in box, in percent of the image', async () => {
    const spine = fakeSpine();
    const w = track(mountWith(MediaImage, { url: 'blob:i', widthPx: 1000, heightPx: 800, mimeType: 'image/jpeg', logo: LOGO }, spine));
    await flushPromises();
    const style = w.get('img.media-logo').attributes('style');
    // 150 x 75 at 810 / 693 on 1000 x 800
    expect(style).toContain('left: 81%');
    expect(style).toContain('top: 86.625%');
    expect(style).toContain('width: 15%');
    expect(style).toContain('height: 9.375%');
    expect(w.get('.media-image').classes()).toContain('whole');
  });

  it.each([
    ['a GIF', 'image/gif', LOGO],
    ['a JPEG without logo state', 'image/jpeg', null],
  ])('gives %s no overlay', async (_name, mimeType, logo) => {
    const spine = fakeSpine();
    const w = track(mountWith(MediaImage, { url: 'blob:i', widthPx: 10, heightPx: 10, mimeType, logo }, spine));
    await flushPromises();
    expect(w.find('img.media-logo').exists()).toBe(false);
    expect(spine.mediaTools.logoVariantForImage).not.toHaveBeenCalled();
  });

  it('drops a choice that arrives after the image changed, and removes the logo when a choice fails', async () => {
    const answers = [];
    const spine = fakeSpine({ variant: () => new Promise((resolve, reject) => answers.push({ resolve, reject })) });
    const w = track(mountWith(MediaImage, { url: 'blob:1', widthPx: 10, heightPx: 10, mimeType: 'image/png', logo: LOGO }, spine));
    await w.setProps({ url: 'blob:2' });
    answers[0].resolve('light');
    await flushPromises();
    expect(w.find('img.media-logo').exists()).toBe(false);
    answers[1].reject(new Error('kaputt'));
    await flushPromises();
    expect(w.find('img.media-logo').exists()).toBe(false);
  });
});

describe('MediaViewer', () => {
  const images = ['a', 'b', 'c'].map((n) => ({ url: `blob:${n}`, widthPx: 10, heightPx: 10, mimeType: 'image/jpeg' }));
  const shownUrl = () => document.body.querySelector('.viewer-stage img.media-base').getAttribute('src');
  const key = (k) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));

  it('opens at a start past the end on the last image and wraps with the arrow keys', async () => {
    const w = track(mountWith(MediaViewer, { images, start: 7 }));
    await nextTick();
    expect(shownUrl()).toBe('blob:c');
    expect(document.body.querySelector('.viewer-count').textContent).toBe('3 von 3');
    key('ArrowRight');
    await nextTick();
    expect(shownUrl()).toBe('blob:a');
    key('ArrowLeft');
    await nextTick();
    expect(shownUrl()).toBe('blob:c');
    key('Escape');
    expect(w.emitted('close')).toHaveLength(1);
  });

  it('gives the close button the focus and shows no position or arrows for one image', async () => {
    track(mountWith(MediaViewer, { images: images.slice(0, 1), start: 0 }));
    await flushPromises();
    expect(document.activeElement?.textContent).toBe(textsFor('de').app.viewer.close);
    expect(document.body.querySelector('.viewer-count')).toBeNull();
    expect(document.body.querySelectorAll('.viewer-nav')).toHaveLength(0);
  });

  it('moves with its buttons', async () => {
    track(mountWith(MediaViewer, { images, start: 0 }));
    await nextTick();
    document.body.querySelector('.viewer-nav.prev').click();
    await nextTick();
    expect(shownUrl()).toBe('blob:c');
    document.body.querySelector('.viewer-nav.next').click();
    await nextTick();
    expect(shownUrl()).toBe('blob:a');
  });
});


describe('LibraryGrid', () => {
  function library(count) {
    const listed = Array.from({ length: count }, (_, i) => libraryEntry(i));
    let next = 10_000;
    const calls = [];
    const context = {
      port: {
        list: async () => [...listed],
        add: async (image) => {
          listed.unshift(image);
          return image;
        },
        read: async () => new Uint8Array([1]),
        remove: async (id) => {
          calls.push(['remove', id]);
          listed.splice(listed.findIndex((e) => e.id === id), 1);
        },
        touch: async (id) => calls.push(['touch', id]),
      },
      importFile: async (file) => {
        calls.push(['import', file.name]);
        const id = uuid(next++);
        return { id, fileName: `${id}.jpg`, facts: { kind: 'image', mimeType: 'image/jpeg', sizeBytes: 9, widthPx: 40, heightPx: 30 } };
      },
      readMedia: async () => new Blob([new Uint8Array(1)], { type: 'image/jpeg' }),
      saveMedia: async () => {},
      newId: () => uuid(next++),
      now: () => Date.parse('2026-03-01T10:00:00Z'),
      images: scriptedDecoder(),
    };
    const spine = fakeSpine();
    spine.mediaTools.library = {
      context,
      thumbUrl: async (name) => `blob:${name}`,
      forgetThumb: vi.fn(),
      imageUrl: async (name) => `blob:whole-${name}`,
    };
    return { spine, calls, listed };
  }
  const pick = async (w, files) => {
    const input = w.get('input[type=file]');
    Object.defineProperty(input.element, 'files', { value: files, configurable: true });
    await input.trigger('change');
    await flushPromises();
  };
  const jpegs = (n) => Array.from({ length: n }, (_, i) => new File(['x'], `f${i}.jpg`, { type: 'image/jpeg' }));

  it('adds 2 of 5 files to a library of 498, then shows the full message once', async () => {
    const { spine, calls } = library(498);
    const w = track(mountWith(LibraryGrid, {}, spine));
    await flushPromises();
    await pick(w, jpegs(5));
    await vi.waitFor(() => expect(w.get('.library-count').text()).toBe(textsFor('de').app.library.count(500, 500)));
    expect(calls.filter(([c]) => c === 'import').map(([, n]) => n)).toEqual(['f0.jpg', 'f1.jpg']);
    expect(spine.showToast.mock.calls).toEqual([[textsFor('de').app.library.full(500), true]]);
  });

  it('names a file that is not an image and goes on with the rest', async () => {
    const { spine, calls } = library(0);
    const w = track(mountWith(LibraryGrid, {}, spine));
    await flushPromises();
    expect(w.get('.library-count').text()).toBe(textsFor('de').app.library.empty);
    await pick(w, [new File(['x'], 'notes.pdf', { type: 'application/pdf' }), ...jpegs(1)]);
    await vi.waitFor(() => expect(w.findAll('.library-tile')).toHaveLength(1));
    expect(spine.showToast.mock.calls).toEqual([[textsFor('de').app.library.notImage('notes.pdf'), true]]);
    expect(calls.map(([c]) => c)).toEqual(['import']);
  });

  it('picks an image as a File and records the use; removes only on the second click', async () => {
    const { spine, calls } = library(2);
    const w = track(mountWith(LibraryGrid, { pickable: true }, spine));
    await flushPromises();
    await w.findAll('.library-tile > button:first-child')[1].trigger('click');
    await flushPromises();
    const [[file]] = w.emitted('pick');
    expect([file.name, file.type]).toEqual(['Bild 1.jpg', 'image/jpeg']);
    expect(calls).toEqual([['touch', libraryEntry(1).id]]);

    const remove = () => w.findAll('.library-remove')[0];
    await remove().trigger('click');
    expect(calls.filter(([c]) => c === 'remove')).toEqual([]);
    expect(remove().text()).toBe(textsFor('de').app.library.removeConfirm);
    await remove().trigger('click');
    await flushPromises();
    expect(calls.filter(([c]) => c === 'remove')).toEqual([['remove', libraryEntry(0).id]]);
    expect(w.findAll('.library-tile')).toHaveLength(1);
  });

  // The grid's file input is hidden: the dialog's first focus goes to a control it shows.
  it('the composer\'s library dialog puts the focus on a control it shows, never on the page', async () => {
    const { spine } = library(1);
    track(mountWith(LibraryDialog, {}, spine));
    await flushPromises();
    const focused = document.activeElement;
    expect(focused).not.toBe(document.body);
    expect(focused.closest('[role="dialog"]')).not.toBeNull();
    expect([focused.tagName, focused.textContent.trim(), focused.closest('[hidden]')]).toEqual(['BUTTON', textsFor('de').app.library.close, null]);
  });

  it('opens an image of the library page in the viewer and releases its URL on closing', async () => {
    const { spine } = library(1);
    const w = track(mountWith(LibraryGrid, {}, spine));
    await flushPromises();
    await w.get('.library-tile > button').trigger('click');
    await flushPromises();
    expect(document.body.querySelector('.viewer-stage img.media-base').getAttribute('src')).toBe(`blob:whole-${libraryEntry(0).fileName}`);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(spine.mediaTools.releaseBlobUrl).toHaveBeenCalledWith(`blob:whole-${libraryEntry(0).fileName}`);
    expect(document.body.querySelector('.viewer')).toBeNull();
  });
});
