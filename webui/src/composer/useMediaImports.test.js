// The media of one opening: imports one after another, the messages of failed imports, a file
// for a channel whose own version went away, and the presence check of the media files.
import { describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { textsFor } from '../texts/index.js';
import { IG, LI, M1, jpeg } from '../../tests/support/composer.js';
import { newComposer, setChannel, setOwnVersion } from './model.js';
import { useMediaImports } from './useMediaImports.js';

const texts = textsFor('de').app;

class MediaFactsError extends Error {
  constructor(code) {
    super(code);
    this.name = 'MediaFactsError';
    this.code = code;
  }
}

// An import that finishes when the test says so, one pending entry per file.
function setup({ locked = false, missing = new Set(), presence } = {}) {
  const composer = reactive(newComposer('2026-05-05T08:30:00'));
  const pending = [];
  const media = {
    importFile: vi.fn(
      (file, progress) =>
        new Promise((resolve, reject) => {
          pending.push({ file, progress, resolve, reject });
        }),
    ),
    checkMediaPresence: vi.fn(presence ?? (async () => missing)),
  };
  const toasts = [];
  const log = vi.fn();
  const imports = useMediaImports({
    composer,
    locked,
    lockedMessage: () => 'gesperrt',
    media,
    t: () => texts,
    showToast: (text, bad) => toasts.push({ text, bad }),
    log,
  });
  return { composer, imports, media, pending, toasts, log };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const result = (id) => jpeg(id);

describe('useMediaImports', () => {
  it('a second call waits until the first has finished; progress shows while a file imports', async () => {
    const h = setup();
    const first = h.imports.addFiles([{ name: 'a' }]);
    const second = h.imports.addFiles([{ name: 'b' }]);
    await settle();
    expect(h.pending.map((p) => p.file.name)).toEqual(['a']);
    expect(h.imports.running()).toBe(true);
    h.pending[0].progress(0.5);
    expect(h.imports.importing.value).toEqual({ channelId: null, fraction: 0.5 });
    h.pending[0].resolve(result(M1));
    expect(await first).toBeNull();
    await settle();
    expect(h.pending.map((p) => p.file.name)).toEqual(['a', 'b']);
    h.pending[1].resolve(result('m2'));
    expect(await second).toBeNull();
    expect(h.imports.importing.value).toBeNull();
    expect(h.imports.running()).toBe(false);
    expect(h.imports.count()).toBe(2);
    expect(h.composer.media.map((m) => m.media.id)).toEqual([M1, 'm2']);
  });

  const failures = [
    ['unsupported_type', texts.compose.mediaUnsupported],
    ['unreadable', texts.compose.mediaUnreadable],
    ['codec_missing', texts.compose.mediaCodecMissing],
    ['image_too_large', texts.compose.mediaTooLarge('image', 8 * 1048576)],
    ['video_too_large', texts.compose.mediaTooLarge('video', 200 * 1048576)],
    ['convert_failed', texts.compose.mediaConvertFailed],
  ];
  it.each(failures)('a failed import (%s) stops the call with its message and keeps the files before it', async (code, message) => {
    const h = setup();
    const run = h.imports.addFiles([{ name: 'a' }, { name: 'b' }, { name: 'c' }]);
    await settle();
    h.pending[0].resolve(result(M1));
    await settle();
    h.pending[1].reject(new MediaFactsError(code));
    expect(await run).toBe(message);
    expect(h.pending).toHaveLength(2);
    expect(h.composer.media).toHaveLength(1);
    expect(h.imports.importing.value).toBeNull();
  });

  it('any other failure is logged and told as a general one', async () => {
    const h = setup();
    const run = h.imports.addFiles([{ name: 'a' }]);
    await settle();
    h.pending[0].reject(new Error('kaputt'));
    expect(await run).toBe(texts.compose.mediaAddFailed);
    expect(h.log).toHaveBeenCalled();
  });

  it("a file for a channel whose own version was switched off meanwhile is dropped; with it, it goes to the channel's media", async () => {
    const h = setup();
    setChannel(h.composer, IG, true);
    setChannel(h.composer, LI, true);
    setOwnVersion(h.composer, IG, true);
    setOwnVersion(h.composer, LI, true);
    const dropped = h.imports.addFiles([{ name: 'doc.pdf' }], IG);
    const kept = h.imports.addFiles([{ name: 'foto.jpg' }], LI);
    await settle();
    setOwnVersion(h.composer, IG, false);
    h.pending[0].resolve(result(M1));
    expect(await dropped).toBeNull();
    await settle();
    h.pending[1].resolve(result('m2'));
    expect(await kept).toBeNull();
    expect(h.composer.variants.find((v) => v.channelId === LI).media.map((m) => m.media.id)).toEqual(['m2']);
    expect(h.imports.count()).toBe(1);
  });

  it('removes one medium of the shared list; an index outside it changes nothing', () => {
    const h = setup();
    h.composer.media.push({ source: 'local', media: jpeg(M1) }, { source: 'local', media: jpeg('m2') });
    h.imports.removeMedia(null, 5);
    h.imports.removeMedia(null, 0);
    expect(h.composer.media.map((m) => m.media.id)).toEqual(['m2']);
  });

  it('the presence check gives the missing files and the number of missing uploads of the chosen channels', async () => {
    const h = setup({ missing: new Set([`${M1}.jpg`]) });
    h.composer.media.push({ source: 'local', media: jpeg(M1) });
    expect(h.imports.missingUploads.value).toBeNull();
    await settle();
    expect([...h.imports.missing.value]).toEqual([`${M1}.jpg`]);
    expect(h.imports.missingUploads.value).toBe(1);
  });

  it('a failed presence check leaves the missing files unknown and tells', async () => {
    const h = setup({ presence: async () => Promise.reject(new Error('weg')) });
    await settle();
    expect(h.imports.missing.value).toBeNull();
    expect(h.imports.mediaCheckFailed.value).toBe(true);
    expect(h.toasts).toEqual([{ text: texts.compose.mediaCheckFailed, bad: true }]);
  });

  it('a locked composer imports and removes nothing and misses no file', async () => {
    const h = setup({ locked: true });
    h.composer.media.push({ source: 'local', media: jpeg(M1) });
    expect(await h.imports.addFiles([{ name: 'a' }])).toBe('gesperrt');
    h.imports.removeMedia(null, 0);
    await settle();
    expect(h.media.importFile).not.toHaveBeenCalled();
    expect(h.media.checkMediaPresence).not.toHaveBeenCalled();
    expect(h.composer.media).toHaveLength(1);
    expect(h.imports.missingUploads.value).toBe(0);
  });
});
