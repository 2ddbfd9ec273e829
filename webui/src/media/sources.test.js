// The library functions, the stock download against stubbed answers, the Canva export poll on a
// fake clock, the logo choice and burn-in with a scripted picture toolkit, and the re-import pass.
import { describe, expect, it, vi } from 'vitest';
import { STOCK_IMAGE_ORIGIN } from '@velmari/contract/settings';
import { LIBRARY_MAX_IMAGES, STOCK_MAX_BYTES } from '@velmari/contract';
import { ApiClientError } from '../api/client.js';
import { LibraryError, addLibraryImage, defaultImageName, findLibraryImage, libraryImageFile, listLibraryImages, thumbSize } from './library.js';
import { LogoError, burnLogo, chooseVariant, createVariantChooser } from './overlay.js';
import { createReimport } from './reimport.js';
import { CanvaImportError, StockImageError, downloadStockPhoto, importCanvaDesign } from './stock.js';
import { libraryEntry as entry, scriptedDecoder, uuid } from '../../tests/support/mediaFakes.js';
import { storedDraft } from '../../tests/support/records.js';

vi.setConfig({ testTimeout: 30_000 });


describe('library', () => {
  it.each([
    ['Team.Foto.jpg', 'Team.Foto'],
    ['.jpg', 'Bild'],
    ['   .jpg', 'Bild'],
    ['  Portrait  .png', 'Portrait'],
    ['ohne', 'ohne'],
    [`${'x'.repeat(250)}.jpg`, 'x'.repeat(200)],
  ])('names %j %j', (fileName, name) => {
    expect(defaultImageName(fileName)).toBe(name);
  });

  it.each([
    [4000, 3000, 320, 240],
    [3000, 4000, 240, 320],
    [200, 100, 200, 100],
    [5000, 10, 320, 1],
  ])('a %i x %i image gets a %i x %i thumbnail', (w, h, tw, th) => {
    expect(thumbSize(w, h)).toEqual({ width: tw, height: th });
  });

  it('lists only the entries that validate, in the shell\'s order', async () => {
    const port = { list: async () => [entry(2), { id: 'kaputt' }, entry(1)] };
    expect((await listLibraryImages({ port })).map((e) => e.id)).toEqual([uuid(2), uuid(1)]);
    await expect(findLibraryImage({ port }, uuid(3))).rejects.toMatchObject({ code: 'not_found', message: `no library image ${uuid(3)}; call list_library_images` });
  });

  it('gives a picked PNG entry as a File named after the entry', async () => {
    const png = entry(5, { fileName: `${uuid(5)}.png`, name: 'Portrait' });
    const file = await libraryImageFile({ read: async () => new Uint8Array([1, 2]) }, png);
    expect([file.name, file.type, file.size]).toEqual(['Portrait.png', 'image/png', 2]);
  });

  function context(listed, { add } = {}) {
    let n = 0;
    const calls = [];
    return {
      calls,
      port: {
        list: async () => listed,
        add: add ?? (async (image) => (calls.push(['add', image]), image)),
      },
      importFile: async (file) => {
        calls.push(['import', file.name]);
        return { id: uuid(500), fileName: `${uuid(500)}.jpg`, facts: { kind: 'image', mimeType: 'image/jpeg', sizeBytes: 9, widthPx: 4000, heightPx: 3000 } };
      },
      readMedia: async () => new Blob([new Uint8Array(9)], { type: 'image/jpeg' }),
      saveMedia: async (name, blob) => calls.push(['save', name, blob.type]),
      newId: () => uuid(600 + n++),
      now: () => Date.parse('2026-03-01T10:00:00Z'),
      images: scriptedDecoder({ sizeOf: () => ({ width: 4000, height: 3000 }) }),
    };
  }

  it('adds an image: import, a 320 x 240 thumbnail, then the entry', async () => {
    const ctx = context([]);
    const added = await addLibraryImage(ctx, new File(['x'], 'Team.Foto.heic', { type: 'image/heic' }));
    expect(ctx.images.encodings).toEqual([[320, 240, 0.8]]);
    expect(ctx.calls.map(([c]) => c)).toEqual(['import', 'save', 'add']);
    expect(added).toMatchObject({ fileName: `${uuid(500)}.jpg`, thumbFileName: `${uuid(600)}.jpg`, name: 'Team.Foto', usedAt: null, addedAt: '2026-03-01T10:00:00.000Z' });
    expect(ctx.images.open).toBe(0);
  });

  it.each([
    ['a PDF', () => context([]), new File(['x'], 'a.pdf', { type: 'application/pdf' }), 'not_image'],
    ['a video', () => context([]), new File(['x'], 'a.mp4', { type: 'video/mp4' }), 'not_image'],
    ['an image into a full library', () => context(Array.from({ length: LIBRARY_MAX_IMAGES }, (_, i) => entry(i))), new File(['x'], 'a.jpg', { type: 'image/jpeg' }), 'full'],
  ])('refuses %s before anything is imported', async (_name, make, file, code) => {
    const ctx = make();
    const error = await addLibraryImage(ctx, file).catch((e) => e);
    expect(error).toBeInstanceOf(LibraryError);
    expect(error.code).toBe(code);
    expect(ctx.calls).toEqual([]);
  });

  it('turns the shell\'s library_full into "full"', async () => {
    const ctx = context([], { add: async () => { throw { code: 'library_full', message: 'voll' }; } });
    await expect(addLibraryImage(ctx, new File(['x'], 'a.jpg', { type: 'image/jpeg' }))).rejects.toMatchObject({
      code: 'full',
      message: 'the library holds at most 500 images; remove some first',
    });
  });
});

describe('downloadStockPhoto', () => {
  const photo = (fullUrl) => ({ id: '123', fullUrl });
  const good = `${STOCK_IMAGE_ORIGIN}/photos/123/full.jpg`;
  const answer = (body, headers = {}, status = 200) => new Response(body, { status, headers });

  it.each([
    ['another host', 'https://example.com/photos/1.jpg'],
    ['plain http on another host', 'http://images.example.com/1.jpg'],
    ['an unparsable address', 'not a url'],
  ])('refuses %s without a request', async (_name, url) => {
    const fetchFn = vi.fn();
    await expect(downloadStockPhoto(photo(url), fetchFn)).rejects.toMatchObject({ name: 'StockImageError', code: 'host', message: 'stock image: host' });
    expect(fetchFn).not.toHaveBeenCalled();
  });

  it.each([
    ['a JPEG', answer(new Uint8Array(20), { 'content-type': 'image/jpeg' }), { name: 'pexels-123.jpg', type: 'image/jpeg', size: 20 }],
    ['a PNG with parameters', answer(new Uint8Array(5), { 'content-type': 'image/png; charset=binary' }), { name: 'pexels-123.png', type: 'image/png', size: 5 }],
  ])('downloads %s', async (_name, res, expected) => {
    const fetchFn = vi.fn(async () => res);
    const file = await downloadStockPhoto(photo(good), fetchFn);
    expect({ name: file.name, type: file.type, size: file.size }).toEqual(expected);
    expect(fetchFn.mock.calls[0][1]).toMatchObject({ redirect: 'error' });
  });

  // A body that counts what was read from it.
  const streamed = (total, chunk = 1048576) => {
    let sent = 0;
    const body = new ReadableStream({
      pull(controller) {
        if (sent >= total) return controller.close();
        const n = Math.min(chunk, total - sent);
        sent += n;
        controller.enqueue(new Uint8Array(n));
      },
    });
    return { body, sent: () => sent };
  };

  it('refuses a 12 MB JPEG by its length header before reading it', async () => {
    const s = streamed(12_000_000);
    const res = answer(s.body, { 'content-type': 'image/jpeg', 'content-length': '12000000' });
    await expect(downloadStockPhoto(photo(good), async () => res)).rejects.toMatchObject({ code: 'too_large' });
    expect(s.sent()).toBeLessThanOrEqual(2 * 1048576);
  });

  it('refuses a 12 MB JPEG without a length header once it passes the limit', async () => {
    const s = streamed(12_000_000);
    const res = answer(s.body, { 'content-type': 'image/jpeg' });
    await expect(downloadStockPhoto(photo(good), async () => res)).rejects.toMatchObject({ code: 'too_large' });
    expect(s.sent()).toBeLessThan(STOCK_MAX_BYTES + 3 * 1048576);
  });

  it.each([
    ['a WebP answer', async () => answer(new Uint8Array(5), { 'content-type': 'image/webp' }), 'not_image'],
    ['a redirect refused by fetch', async () => { throw new TypeError('Failed to fetch: redirect'); }, 'download'],
    ['a 404', async () => answer('', {}, 404), 'download'],
  ])('fails for %s', async (_name, fetchFn, code) => {
    await expect(downloadStockPhoto(photo(good), fetchFn)).rejects.toMatchObject({ code });
  });

  it('gives up after 30 s without an answer', async () => {
    vi.useFakeTimers();
    try {
      const fetchFn = (_url, { signal }) => new Promise((_, reject) => signal.addEventListener('abort', () => reject(signal.reason)));
      const pending = downloadStockPhoto(photo(good), fetchFn).catch((e) => e);
      await vi.advanceTimersByTimeAsync(29_999);
      await vi.advanceTimersByTimeAsync(1);
      const error = await pending;
      expect(error).toBeInstanceOf(StockImageError);
      expect(error.code).toBe('download');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('importCanvaDesign', () => {
  // A service whose export states come from `states` (the last repeats).
  function service(states, { type = 'image/png', fileError = null } = {}) {
    const calls = { state: 0, file: [] };
    return {
      calls,
      startCanvaExport: async () => 'job-1',
      canvaExportState: async () => states[Math.min(calls.state++, states.length - 1)],
      canvaExportFile: async (jobId, index, signal, maxBytes) => {
        calls.file.push([jobId, index, maxBytes]);
        if (fileError) throw fileError;
        return new Blob([new Uint8Array(3)], { type });
      },
    };
  }
  const clock = () => {
    const slept = [];
    return { slept, sleep: async (ms) => slept.push(ms) };
  };

  it('polls every 2 s and imports the first file of a finished export', async () => {
    const api = service([{ status: 'in_progress' }, { status: 'in_progress' }, { status: 'success', files: 3 }]);
    const c = clock();
    const file = await importCanvaDesign(api, 'DAF1', 'image', { sleep: c.sleep });
    expect([file.name, file.type]).toEqual(['canva-DAF1.png', 'image/png']);
    expect(c.slept).toEqual([2000, 2000]);
    expect(api.calls.file).toEqual([['job-1', 0, 52428800]]);
  });

  it('times out after 151 reads, about 5 minutes', async () => {
    const api = service([{ status: 'in_progress' }]);
    const c = clock();
    await expect(importCanvaDesign(api, 'DAF1', 'image', { sleep: c.sleep })).rejects.toMatchObject({ code: 'timeout', message: 'canva import: timeout' });
    expect(api.calls.state).toBe(151);
    expect(c.slept.reduce((a, b) => a + b, 0)).toBe(300_000);
  });

  it.each([
    ['a failed export needing a licence', service([{ status: 'failed', error: 'license_required' }]), 'video', 'license_required'],
    ['a video export answering a PNG', service([{ status: 'success', files: 1 }], { type: 'image/png' }), 'video', 'wrong_type'],
    ['a download above the cap', service([{ status: 'success', files: 1 }], { fileError: new ApiClientError('too_large', 'zu groß', 200, null) }), 'image', 'too_large'],
  ])('fails for %s', async (_name, api, kind, code) => {
    const error = await importCanvaDesign(api, 'DAF1', kind, clock()).catch((e) => e);
    expect(error).toBeInstanceOf(CanvaImportError);
    expect(error.code).toBe(code);
  });

  it('stops when its signal aborts', async () => {
    const controller = new AbortController();
    const api = service([{ status: 'in_progress' }]);
    const error = await importCanvaDesign(api, 'DAF1', 'image', { signal: controller.signal, sleep: async () => controller.abort(new Error('zu')) }).catch((e) => e);
    expect(error.message).toBe('zu');
    expect(api.calls.state).toBe(1);
  });
});

describe('logo choice and burn-in', () => {
  // A toolkit over pictures described as {width, height, luma, type}; compose records its box.
  function toolkit({ composeType } = {}) {
    const composed = [];
    let open = 0;
    return {
      composed,
      open: () => open,
      async decode(blob) {
        const d = JSON.parse(await blob.text());
        open += 1;
        return { ...d, release: () => (open -= 1) };
      },
      regionPixels: (picture, box) => new Uint8Array(box.width * box.height * 4).fill(picture.luma),
      async compose(picture, logo, box, type) {
        composed.push({ box, logo: logo.name });
        return new Blob(['out'], { type: composeType ?? type });
      },
    };
  }
  const pic = (d, type = 'image/jpeg') => new Blob([JSON.stringify(d)], { type });
  const both = { light: { fileName: 'l.png', mimeType: 'image/png' }, dark: { fileName: 'd.png', mimeType: 'image/png' }, corner: 'bottom_right', size: 'medium', defaultOn: true };

  it.each([
    ['a white region', 255, 'dark'],
    ['a black region', 0, 'light'],
    ['a region of mean 128', 128, 'light'],
    ['a region of mean 129', 129, 'dark'],
  ])('chooses for %s', (_name, luma, variant) => {
    expect(chooseVariant({ width: 100, height: 100, luma }, both, toolkit())).toBe(variant);
  });

  it('takes the only variant there is, without sampling', () => {
    const kit = { regionPixels: vi.fn() };
    expect(chooseVariant({ width: 1, height: 1 }, { ...both, dark: undefined }, kit)).toBe('light');
    expect(chooseVariant({ width: 1, height: 1 }, { ...both, light: undefined }, kit)).toBe('dark');
    expect(kit.regionPixels).not.toHaveBeenCalled();
  });

  it('burns the chosen logo into the box of its own proportions', async () => {
    const kit = toolkit();
    const logos = { light: pic({ name: 'light', width: 400, height: 200 }, 'image/png'), dark: pic({ name: 'dark', width: 400, height: 200 }, 'image/png') };
    const out = await burnLogo(pic({ width: 1000, height: 800, luma: 10 }), logos, both, 'image/jpeg', kit);
    expect(out.type).toBe('image/jpeg');
    expect(kit.composed).toEqual([{ box: { left: 810, top: 693, width: 150, height: 75 }, logo: 'light' }]);
    expect(kit.open()).toBe(0);
  });

  it.each([
    ['no logo picture for the chosen variant', { light: undefined, dark: undefined }, {}, 'kein Logo hinterlegt'],
    ['an export in another type', { light: 'x' }, { composeType: 'image/png' }, 'Bild nicht als image/jpeg gespeichert'],
  ])('fails with a LogoError for %s', async (_name, present, kitOptions, message) => {
    const kit = toolkit(kitOptions);
    const logos = { light: present.light ? pic({ name: 'light', width: 10, height: 10 }, 'image/png') : undefined };
    const error = await burnLogo(pic({ width: 100, height: 100, luma: 0 }), logos, both, 'image/jpeg', kit).catch((e) => e);
    expect(error).toBeInstanceOf(LogoError);
    expect(error.message).toBe(message);
    expect(kit.open()).toBe(0);
  });

  it('caches the overlay choice per image and settings, and tries a failed one again', async () => {
    let decodes = 0;
    let fail = true;
    const chooser = createVariantChooser({
      blobOfUrl: () => new Blob(),
      pictures: {
        decode: async () => {
          decodes += 1;
          if (fail) throw new Error('kaputt');
          return { width: 10, height: 10, luma: 200, release() {} };
        },
        regionPixels: (p, box) => new Uint8Array(box.width * box.height * 4).fill(p.luma),
      },
    });
    const state = { settings: both };
    await expect(chooser('blob:1', state)).rejects.toThrow('kaputt');
    fail = false;
    expect(await chooser('blob:1', state)).toBe('dark');
    expect(await chooser('blob:1', state)).toBe('dark');
    expect(decodes).toBe(2);
    await chooser('blob:1', { settings: { ...both, corner: 'top_left' } });
    expect(decodes).toBe(3);
  });
});

describe('reimportPass', () => {
  const png = (n, extra = {}) => ({ id: uuid(n), fileName: `${uuid(n)}.png`, facts: { kind: 'image', mimeType: 'image/png', sizeBytes: 50, widthPx: 10, heightPx: 10 }, ...extra });
  const jpeg = (n) => ({ id: uuid(n), fileName: `${uuid(n)}.jpg`, facts: { kind: 'image', mimeType: 'image/jpeg', sizeBytes: 50, widthPx: 10, heightPx: 10 } });
  const draft = (n, media, extra = {}) =>
    storedDraft({ id: uuid(n), media, createdAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-01T00:00:00.000Z', ...extra });
  const record = (d, postIds = []) => ({ draft: d, postIds });

  function pass({ held = [], saveError = null, importError = null } = {}) {
    const saved = [];
    const imports = [];
    const logged = [];
    let next = 900;
    const reimport = createReimport({
      store: {
        saveDraft: async (d, account, base) => {
          if (saveError) throw saveError;
          saved.push({ d, account, base });
        },
      },
      accountId: () => uuid(1),
      isHeld: (id) => held.includes(id),
      readMedia: async (item) => new Blob([new Uint8Array(3)], { type: item.facts.mimeType }),
      importFile: async (file) => {
        imports.push([file.name, file.type]);
        if (importError) throw importError;
        const id = uuid(next++);
        return { id, fileName: `${id}.jpg`, facts: { kind: 'image', mimeType: 'image/jpeg', sizeBytes: 40, widthPx: 10, heightPx: 10 } };
      },
      now: () => Date.parse('2026-02-02T12:00:00Z'),
      log: (e) => logged.push(e),
    });
    return { reimport, saved, imports, logged };
  }

  it('replaces an off-target image in the shared and the variant media, keeping its texts', async () => {
    const shared = png(10, { altText: 'Ein Bild', aiGenerated: true, contentCredentials: 'lost' });
    const d = draft(2, [shared, jpeg(11)], { channelIds: [uuid(3)], variants: [{ channelId: uuid(3), media: [shared] }] });
    const p = pass();
    expect(p.reimport.needsReimport([record(d)])).toBe(true);
    expect(await p.reimport.reimportPass([record(d)])).toBe(1);
    expect(p.imports).toEqual([[`${uuid(10)}.png`, 'image/png']]);
    const [{ d: savedDraft, account, base }] = p.saved;
    expect([account, base, savedDraft.updatedAt]).toEqual([uuid(1), '2026-01-01T00:00:00.000Z', '2026-02-02T12:00:00.000Z']);
    const replaced = { id: uuid(900), fileName: `${uuid(900)}.jpg`, altText: 'Ein Bild', aiGenerated: true };
    expect(savedDraft.media[0]).toMatchObject(replaced);
    expect('contentCredentials' in savedDraft.media[0]).toBe(false);
    expect(savedDraft.media[1].id).toBe(uuid(11));
    expect(savedDraft.variants[0].media[0]).toMatchObject(replaced);
  });

  it.each([
    ['a scheduled draft', () => [record(draft(2, [png(10)]), [uuid(50)])], {}],
    ['a held draft', () => [record(draft(2, [png(10)]))], { held: [uuid(2)] }],
    ['a draft on target', () => [record(draft(2, [jpeg(10)]))], {}],
  ])('leaves %s alone', async (_name, make, options) => {
    const p = pass(options);
    expect(await p.reimport.reimportPass(make())).toBe(0);
    expect([p.imports, p.saved]).toEqual([[], []]);
  });

  it('tries a failing image once per sign-in', async () => {
    const p = pass({ importError: new Error('kaputt') });
    const records = [record(draft(2, [png(10)]))];
    expect(await p.reimport.reimportPass(records)).toBe(0);
    expect(p.logged).toHaveLength(1);
    expect(p.reimport.needsReimport(records)).toBe(false);
    expect(await p.reimport.reimportPass(records)).toBe(0);
    expect(p.imports).toHaveLength(1);
  });

  it('ignores a conflict and ends on other store errors', async () => {
    const records = [record(draft(2, [png(10)])), record(draft(3, [png(11)]))];
    const conflict = pass({ saveError: { code: 'conflict', message: 'neuer' } });
    expect(await conflict.reimport.reimportPass(records)).toBe(0);
    expect(conflict.imports).toHaveLength(2);
    const broken = pass({ saveError: { code: 'store', message: 'kaputt' } });
    await expect(broken.reimport.reimportPass(records)).rejects.toMatchObject({ code: 'store' });
    expect(broken.imports).toHaveLength(1);
  });
});
