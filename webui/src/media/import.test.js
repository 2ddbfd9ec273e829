// The media import on a memory media folder: classification, the pixel limit, the JPEG search
// with a scripted decoder, files kept byte for byte, the video road on real ffmpeg files with a
// scripted conversion, and the content-credential state on files with and without a manifest.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { IMAGE_TARGET, VIDEO_TARGET } from '@velmari/contract';
import { MediaFactsError, classifyMediaFile, fileFromBytes, fitPixels, importMediaFile, mediaFactsOf } from './import.js';
import { app11Segment, findBox, jpegWithSegment, makeFixtures } from '../../tests/support/mediaBytes.js';
import { memoryMediaPort, scriptedDecoder } from '../../tests/support/mediaFakes.js';

// Room for a machine busy with other suites; nothing here waits on time.
vi.setConfig({ testTimeout: 60_000 });

const ID = '0b7c6f1e-3a52-4c1d-9e8f-1a2b3c4d5e6f';
const newId = () => ID;

let fx;
beforeAll(() => {
  fx = makeFixtures(['faststart.mp4', 'mdat-first.mp4', 'hevc.mp4', 'clip.mov', 'clip.m4v', 'picture.jpg']);
}, 300_000);
afterAll(() => fx?.remove());

const file = (bytesOrSize, name, type) =>
  new File([typeof bytesOrSize === 'number' ? new Uint8Array(bytesOrSize) : bytesOrSize], name, type === undefined ? {} : { type });

async function run(picked, { port = memoryMediaPort(), images = scriptedDecoder() } = {}) {
  const progress = [];
  try {
    const result = await importMediaFile(picked, port, { newId, images, onProgress: (p) => progress.push(p) });
    return { result, port, images, progress };
  } catch (error) {
    return { error, port, images, progress };
  }
}

describe('classifyMediaFile', () => {
  it.each([
    ['PDF', 'a.pdf', 'application/pdf', { kind: 'document' }],
    ['JPEG', 'a.jpg', 'image/jpeg', { kind: 'image', mimeType: 'image/jpeg' }],
    ['upper-case type', 'a.png', 'IMAGE/PNG', { kind: 'image', mimeType: 'image/png' }],
    ['WebP', 'a.webp', 'image/webp', { kind: 'image', mimeType: 'image/webp' }],
    ['TIFF', 'a.tif', 'image/tiff', { kind: 'image', mimeType: 'image/tiff' }],
    ['HEIF by type', 'a', 'image/heif', { kind: 'image', mimeType: 'image/heif' }],
    ['HEIC by name only', 'IMG_1.HEIC', '', { kind: 'image', mimeType: 'image/heic' }],
    ['MP4', 'a.mp4', 'video/mp4', { kind: 'video', ext: 'mp4' }],
    ['QuickTime', 'a.mov', 'video/quicktime', { kind: 'video', ext: 'mov' }],
    ['M4V by type', 'a', 'video/x-m4v', { kind: 'video', ext: 'm4v' }],
    ['MOV by name only', 'Clip.MOV', 'application/octet-stream', { kind: 'video', ext: 'mov' }],
    ['SVG', 'a.svg', 'image/svg+xml', null],
    ['text', 'a.txt', 'text/plain', null],
    ['WebM', 'a.webm', 'video/webm', null],
  ])('%s', (_name, name, type, expected) => {
    expect(classifyMediaFile(file(1, name, type))).toEqual(expected);
  });
});

describe('fitPixels', () => {
  it.each([
    [8000, 6000, 6942, 5207],
    [6000, 6000, 6000, 6000],
    [6013, 6013, 6012, 6012],
    [40000, 1000, 38027, 950],
    [60000, 1000, 46574, 776],
    [1, 1, 1, 1],
  ])('%i x %i -> %i x %i', (w, h, ew, eh) => {
    const fitted = fitPixels(w, h);
    expect(fitted).toEqual({ width: ew, height: eh });
    expect(fitted.width * fitted.height).toBeLessThanOrEqual(IMAGE_TARGET.maxPixels);
  });
});

describe('fileFromBytes and mediaFactsOf', () => {
  it.each([
    ['Portrait.png', 'image/png'],
    ['a.JPEG', 'image/jpeg'],
    ['scan.tif', 'image/tiff'],
    ['clip.m4v', 'video/x-m4v'],
    ['IMG_0001.HEIC', 'image/heic'],
    ['notes.txt', ''],
    ['noext', ''],
  ])('%s is typed %j', (name, type) => {
    expect(fileFromBytes(new Uint8Array(3), name).type).toBe(type);
  });

  it.each([
    ['a PDF', file(10, 'a.pdf', 'application/pdf'), { kind: 'document', mimeType: 'application/pdf', sizeBytes: 10 }],
    ['a PNG', file(10, 'a.png', 'image/png'), { kind: 'image', mimeType: 'image/png', sizeBytes: 10, widthPx: 100, heightPx: 80 }],
  ])('facts of %s', async (_name, picked, facts) => {
    expect(await mediaFactsOf(picked, scriptedDecoder())).toEqual(facts);
  });

  it.each([
    ['a WebP', file(10, 'a.webp', 'image/webp'), 'unsupported_type', 'Dateiart image/webp'],
    ['an untyped file', file(10, 'a', ''), 'unsupported_type', 'Dateiart unbekannt'],
    ['an MP4', file(10, 'a.mp4', 'video/mp4'), 'unsupported_type', 'Videos liest probeMp4'],
    ['an empty PNG', file(0, 'a.png', 'image/png'), 'unreadable', 'leere Datei'],
  ])('refuses %s', async (_name, picked, code, message) => {
    await expect(mediaFactsOf(picked, scriptedDecoder())).rejects.toMatchObject({ code, message });
  });
});

describe('image import', () => {
  it('stores a JPEG within the limits byte for byte', async () => {
    const bytes = fx.bytes('picture.jpg');
    const { result, port, images } = await run(file(bytes, 'a.jpg', 'image/jpeg'));
    expect(result).toEqual({
      id: ID,
      fileName: `${ID}.jpg`,
      facts: { kind: 'image', mimeType: 'image/jpeg', sizeBytes: bytes.length, widthPx: 100, heightPx: 80 },
    });
    expect(port.files.get(`${ID}.jpg`)).toEqual(bytes);
    expect(images.encodings).toEqual([]);
    expect(images.open).toBe(0);
  });

  it('re-encodes a PNG within the limits as a JPEG, reporting progress null', async () => {
    const { result, images, progress } = await run(file(5000, 'a.png', 'image/png'));
    expect(result.fileName).toBe(`${ID}.jpg`);
    expect(result.facts).toEqual({ kind: 'image', mimeType: 'image/jpeg', sizeBytes: 1000, widthPx: 100, heightPx: 80 });
    expect(images.encodings).toEqual([[100, 80, 0.9]]);
    expect(progress).toEqual([null]);
  });

  it('keeps a GIF within the limits and refuses a 9 MB GIF', async () => {
    const kept = await run(file(2000, 'a.gif', 'image/gif'));
    expect(kept.result.fileName).toBe(`${ID}.gif`);
    const big = await run(file(9_000_000, 'big.gif', 'image/gif'));
    expect(big.error).toMatchObject({ name: 'MediaFactsError', code: 'image_too_large', message: 'GIF über der Grenze', sourceName: 'big.gif' });
    expect(big.port.files.size).toBe(0);
    expect(big.images.open).toBe(0);
  });

  it('re-encodes a JPEG of 8,360,000 bytes, between the JPEG and the image limit', async () => {
    expect(8_360_000).toBeGreaterThan(IMAGE_TARGET.jpegMaxBytes);
    expect(8_360_000).toBeLessThan(IMAGE_TARGET.maxBytes);
    const { result, images } = await run(file(8_360_000, 'a.jpg', 'image/jpeg'));
    expect(images.encodings).toHaveLength(1);
    expect(result.facts.sizeBytes).toBe(1000);
  });

  // Each case: decoded size, the size an encoding of (w, h, q) comes out at, the encodings tried.
  const searches = [
    ['the first quality fits', [1000, 800], () => 10, [[1000, 800, 0.9]]],
    [
      'the third quality fits',
      [1000, 800],
      (w, h, q) => (q > 0.8 ? 9_000_000 : 8_000_000),
      [[1000, 800, 0.9], [1000, 800, 0.82], [1000, 800, 0.74]],
    ],
    [
      'one shrink by 15 percent',
      [1000, 800],
      (w) => (w === 1000 ? 9_000_000 : 100),
      [[1000, 800, 0.9], [1000, 800, 0.82], [1000, 800, 0.74], [850, 680, 0.9]],
    ],
    ['8000 x 6000 starts at 6942 x 5207', [8000, 6000], () => 100, [[6942, 5207, 0.9]]],
  ];
  it.each(searches)('JPEG search: %s', async (_name, [width, height], jpegSize, tried) => {
    const images = scriptedDecoder({ sizeOf: () => ({ width, height }), jpegSize });
    const { result } = await run(file(5000, 'a.png', 'image/png'), { images });
    expect(images.encodings).toEqual(tried);
    const [w, h] = tried.at(-1);
    expect(result.facts).toMatchObject({ widthPx: w, heightPx: h, mimeType: 'image/jpeg' });
  });

  it('gives up once a side drops below 64 pixels', async () => {
    const images = scriptedDecoder({ sizeOf: () => ({ width: 200, height: 100 }), jpegSize: () => 9_000_000 });
    const { error, port } = await run(file(5000, 'a.png', 'image/png'), { images });
    expect(error).toMatchObject({ code: 'image_too_large', message: 'Bild lässt sich nicht verkleinern' });
    // 100 -> 85 -> 72 -> 61: the last size tried has a side below 64
    expect([...new Set(images.encodings.map(([w, h]) => `${w}x${h}`))]).toEqual(['200x100', '170x85', '144x72', '122x61']);
    expect(port.files.size).toBe(0);
    expect(images.open).toBe(0);
  });

  it.each([
    ['an unknown type', file(10, 'notes.txt', 'text/plain'), 'unsupported_type', 'Dateiart text/plain'],
    ['an untyped file by its name', file(10, 'notes', ''), 'unsupported_type', 'Dateiart notes'],
    ['an empty file', file(0, 'a.jpg', 'image/jpeg'), 'unreadable', 'leere Datei'],
    ['a WebP the decoder cannot read', file(10, 'a.webp', 'image/webp'), 'unreadable', 'cannot decode image/webp'],
    ['a HEIC neither the page nor the shell can read', file(10, 'IMG.HEIC', ''), 'unreadable', 'HEIC nicht lesbar'],
  ])('refuses %s', async (_name, picked, code, message) => {
    const images = scriptedDecoder({ fails: ['image/webp', ''] });
    const { error, port } = await run(picked, { images });
    expect(error).toBeInstanceOf(MediaFactsError);
    expect(error).toMatchObject({ code, message, sourceName: picked.name });
    expect(port.files.size).toBe(0);
  });

  it('decodes a HEIC through the shell when the page cannot', async () => {
    const port = memoryMediaPort({ decodeImage: async () => new Blob([new Uint8Array(50)], { type: 'image/jpeg' }) });
    const images = scriptedDecoder({ fails: ['image/heic'] });
    const { result } = await run(file(10, 'IMG.heic', 'image/heic'), { port, images });
    expect(result.facts.mimeType).toBe('image/jpeg');
    expect(port.calls.map(([c]) => c)).toEqual(['decodeImage', 'save']);
  });

  it('stores a PDF unchanged without a credential check', async () => {
    const bytes = new TextEncoder().encode('%PDF-1.4\n%%EOF\n');
    const { result, port } = await run(file(bytes, 'doc.pdf', 'application/pdf'));
    expect(result).toEqual({ id: ID, fileName: `${ID}.pdf`, facts: { kind: 'document', mimeType: 'application/pdf', sizeBytes: bytes.length } });
    expect(port.files.get(`${ID}.pdf`)).toEqual(bytes);
  });
});

describe('content credentials', () => {
  it.each([
    ['a JPEG with a manifest stored unchanged', () => jpegWithSegment(fx.bytes('picture.jpg'), app11Segment()), 'image/jpeg', 'kept'],
    ['a PNG with a manifest re-encoded', () => jpegWithSegment(fx.bytes('picture.jpg'), app11Segment()), 'image/png', 'lost'],
    ['a JPEG without a manifest', () => fx.bytes('picture.jpg'), 'image/jpeg', undefined],
  ])('%s', async (_name, make, type, expected) => {
    const { result } = await run(file(make(), 'a', type));
    expect(result.contentCredentials).toBe(expected);
    expect('contentCredentials' in result).toBe(expected !== undefined);
  });

  it('leaves the state out when reading the stored file fails', async () => {
    const port = memoryMediaPort();
    port.readRange = async () => {
      throw { code: 'store', message: 'kaputt' };
    };
    const { result } = await run(file(jpegWithSegment(fx.bytes('picture.jpg'), app11Segment()), 'a.jpg', 'image/jpeg'), { port });
    expect(result.fileName).toBe(`${ID}.jpg`);
    expect('contentCredentials' in result).toBe(false);
  });
});

describe('video import', () => {
  const converting = (source, extra = {}) =>
    memoryMediaPort({
      convert: async (_blob, _options, onProgress) => {
        onProgress(0.5);
        onProgress(1);
        return { bytes: fx.bytes(source), ...extra };
      },
    });

  // The on-target MP4 with its video track's width and height set to 0.
  const sizeless = () => {
    const bytes = fx.bytes('faststart.mp4');
    const tkhd = findBox(bytes, ['moov', 'trak', 'tkhd']);
    const view = new DataView(bytes.buffer);
    view.setUint32(tkhd.end - 8, 0);
    view.setUint32(tkhd.end - 4, 0);
    return bytes;
  };
  const bytesOf = (source, otherwise) => (typeof source === 'function' ? source() : source ? fx.bytes(source) : otherwise);

  it.each([
    ['an on-target MP4', 'faststart.mp4', 'a.mp4', 'video/mp4'],
    ['an on-target M4V, under an .mp4 name', 'clip.m4v', 'a.m4v', 'video/x-m4v'],
  ])('stores %s byte for byte', async (_name, source, name, type) => {
    const bytes = fx.bytes(source);
    const { result, port, progress } = await run(file(bytes, name, type), { port: converting('faststart.mp4') });
    expect(result.fileName).toBe(`${ID}.mp4`);
    expect(result.facts).toMatchObject({ kind: 'video', mimeType: 'video/mp4', sizeBytes: bytes.length, widthPx: 320, heightPx: 240 });
    expect(result.facts.durationSec).toBeGreaterThan(0.9);
    expect(port.files.get(`${ID}.mp4`)).toEqual(bytes);
    expect(port.calls.map(([c]) => c)).toEqual(['save']);
    expect(progress).toEqual([]);
  });

  it.each([
    ['an MP4 with its index last', 'mdat-first.mp4', 'a.mp4', 'video/mp4', 'mp4', 'avc1'],
    ['a QuickTime file', 'clip.mov', 'a.mov', 'video/quicktime', 'mov', 'avc1'],
    ['an HEVC MP4', 'hevc.mp4', 'a.mp4', 'video/mp4', 'mp4', 'hvc1'],
    ['a file the probe cannot read', null, 'a.mp4', 'video/mp4', 'mp4', null],
    ['an MP4 without a picture size', sizeless, 'a.mp4', 'video/mp4', 'mp4', 'avc1'],
  ])('converts %s with progress', async (_name, source, name, type, sourceExtension, sourceCodec) => {
    const bytes = bytesOf(source, new Uint8Array(64).fill(9));
    const { result, port, progress } = await run(file(bytes, name, type), { port: converting('faststart.mp4') });
    expect(port.calls[0]).toEqual(['convertVideo', { fileName: `${ID}.mp4`, sourceExtension, sourceCodec }]);
    expect(progress).toEqual([0, 0.5, 1]);
    expect(result.facts).toMatchObject({ kind: 'video', mimeType: 'video/mp4', sizeBytes: fx.bytes('faststart.mp4').length });
  });

  it.each([
    ['a result above the video limit', { size: VIDEO_TARGET.maxBytes + 1 }, 'faststart.mp4', 'video_too_large', `${VIDEO_TARGET.maxBytes + 1} Bytes über ${VIDEO_TARGET.maxBytes}`],
    ['a result that is not H.264', {}, 'hevc.mp4', 'convert_failed', 'Ergebnis passt nicht: video_codec'],
    ['a result with its index last', {}, 'mdat-first.mp4', 'convert_failed', 'Ergebnis passt nicht: moov'],
    ['an unreadable result', {}, null, 'convert_failed', 'Ergebnis passt nicht: unlesbar'],
    ['a result without a picture size', {}, sizeless, 'convert_failed', 'Ergebnis passt nicht: resolution'],
  ])('removes %s again and fails', async (_name, extra, resultFile, code, message) => {
    const port = memoryMediaPort({
      convert: async () => ({ bytes: bytesOf(resultFile, new Uint8Array(100)), ...extra }),
    });
    const { error } = await run(file(fx.bytes('clip.mov'), 'holiday.mov', 'video/quicktime'), { port });
    expect(error).toMatchObject({ code, message, sourceName: 'holiday.mov' });
    expect(port.calls.at(-1)).toEqual(['remove', `${ID}.mp4`]);
    expect(port.files.size).toBe(0);
  });
});
