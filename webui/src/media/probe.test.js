// The MP4 probe and the content-credential scan on real files made by ffmpeg, with hand-built
// C2PA markers (JUMBF in a JPEG APP11 segment, a PNG caBX chunk, an ISO BMFF uuid box, a WebP
// chunk, a GIF application extension, a TIFF tag) where no tool here makes them.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { Mp4ProbeError, detectContentCredentials, probeMp4 } from './probe.js';
import {
  C2PA_JUMBF_UUID,
  app11Segment,
  ascii,
  bytesReader,
  c2paUuidBox,
  concat,
  findBox,
  gifApplication,
  gifBeforeTrailer,
  gifComment,
  jpegAfterScan,
  jpegWithSegment,
  jumbfBox,
  makeFixtures,
  pngChunk,
  pngInsert,
  recordingReader,
  u16be,
  u32be,
  u32le,
  webpWithChunk,
} from '../../tests/support/mediaBytes.js';

// Room for a machine busy with other suites; nothing here waits on time.
vi.setConfig({ testTimeout: 60_000 });

let fx;
beforeAll(() => {
  fx = makeFixtures();
}, 300_000);
afterAll(() => fx?.remove());

const probe = (bytes) => probeMp4(bytesReader(bytes), bytes.length);
const detect = (bytes) => detectContentCredentials(bytesReader(bytes), bytes.length);

describe('probeMp4 on files made by ffmpeg', () => {
  const cases = [
    ['H.264/AAC, index first', 'faststart.mp4', { brand: 'isom', videoCodec: 'avc1', audioCodec: 'mp4a', widthPx: 320, heightPx: 240, moovFirst: true }, 30],
    ['H.264/AAC, index last', 'mdat-first.mp4', { brand: 'isom', videoCodec: 'avc1', audioCodec: 'mp4a', moovFirst: false }, 30],
    ['HEVC', 'hevc.mp4', { videoCodec: 'hvc1', audioCodec: null, moovFirst: true }, 30],
    ['no audio', 'silent.mp4', { videoCodec: 'avc1', audioCodec: null, widthPx: 320, heightPx: 240 }, 25],
    ['QuickTime', 'clip.mov', { brand: 'qt  ', videoCodec: 'avc1', audioCodec: 'mp4a' }, 30],
    ['M4V', 'clip.m4v', { brand: 'M4V ', videoCodec: 'avc1', moovFirst: true }, 30],
  ];
  it.each(cases)('%s', async (_name, file, expected, fps) => {
    const facts = await probe(fx.bytes(file));
    expect(facts).toMatchObject(expected);
    expect(facts.frameRate).toBeCloseTo(fps, 0);
    expect(facts.durationSec).toBeGreaterThan(0.9);
    expect(facts.videoBitrateBps).toBeGreaterThan(0);
  });

  it('reads a track rotated by 90 degrees with width and height swapped', async () => {
    const bytes = fx.bytes('faststart.mp4');
    const tkhd = findBox(bytes, ['moov', 'trak', 'tkhd']);
    const view = new DataView(bytes.buffer);
    const matrix = tkhd.start + tkhd.header + (bytes[tkhd.start + tkhd.header] === 1 ? 52 : 40);
    expect([view.getInt32(matrix), view.getInt32(matrix + 16)]).toEqual([65536, 65536]);
    view.setInt32(matrix, 0);
    view.setInt32(matrix + 4, 65536);
    view.setInt32(matrix + 12, -65536);
    view.setInt32(matrix + 16, 0);
    expect(await probe(bytes)).toMatchObject({ widthPx: 240, heightPx: 320 });
  });

  it('reads a 64-bit box size from the 8 bytes after the type', async () => {
    const wide = concat(u32be(1), ascii('free'), u32be(0), u32be(24), new Uint8Array(8));
    const facts = await probe(concat(wide, fx.bytes('faststart.mp4')));
    expect(facts).toMatchObject({ videoCodec: 'avc1', moovFirst: true });
  });

  const failures = [
    ['only an audio track', () => fx.bytes('tone.m4a'), 'keine lesbare Videospur'],
    ['fragmented: the index holds no samples', () => fx.bytes('fragmented.mp4'), 'keine lesbare Videospur'],
    ['no moov box', () => concat(u32be(16), ascii('ftypisom'), u32be(0), u32be(16), ascii('mdat'), new Uint8Array(8)), 'keine Box moov'],
    ['a box past the end', () => fx.bytes('faststart.mp4').slice(0, 2000), /^Box (moov|mdat) unvollständig$/],
    ['a box smaller than its header', () => concat(u32be(4), ascii('ftyp')), 'Box ftyp unvollständig'],
    ['a 64-bit size smaller than its header', () => concat(u32be(1), ascii('free'), u32be(0), u32be(8)), 'Box free unvollständig'],
  ];
  it.each(failures)('fails for %s', async (_name, make, message) => {
    const error = await probe(make()).catch((e) => e);
    expect(error).toBeInstanceOf(Mp4ProbeError);
    expect(error.message).toMatch(message);
  });

  it('reads a field past its box as too short', async () => {
    const bytes = fx.bytes('faststart.mp4');
    const mdhd = findBox(bytes, ['moov', 'trak', 'mdia', 'mdhd']);
    // an mdhd of 12 content bytes: its timescale at 12 lies past the end
    const shortMdhd = concat(u32be(8 + 12), ascii('mdhd'), new Uint8Array(12));
    const grow = shortMdhd.length - (mdhd.end - mdhd.start);
    const patched = concat(bytes.slice(0, mdhd.start), shortMdhd, bytes.slice(mdhd.end));
    const view = new DataView(patched.buffer);
    for (const path of [['moov'], ['moov', 'trak'], ['moov', 'trak', 'mdia']]) {
      const box = findBox(bytes, path);
      view.setUint32(box.start, box.end - box.start + grow);
    }
    const error = await probe(patched).catch((e) => e);
    expect(error.message).toBe('Box mdhd zu kurz');
  });

  it('reads only the box heads and the moov box, never the media data', async () => {
    const bytes = fx.bytes('mdat-first.mp4');
    const reader = recordingReader(bytes);
    await probeMp4(reader, bytes.length);
    const moov = findBox(bytes, ['moov']);
    expect(reader.reads.filter(([, length]) => length !== 16)).toEqual([[moov.start, moov.end - moov.start]]);
  });
});

describe('detectContentCredentials', () => {
  const jpegCases = [
    ['a JPEG without a manifest', () => fx.bytes('picture.jpg'), false],
    ['a JPEG whose first APP11 is a C2PA JUMBF box', () => jpegWithSegment(fx.bytes('picture.jpg'), app11Segment()), true],
    ['a JPEG whose JUMBF box has another content type', () => jpegWithSegment(fx.bytes('picture.jpg'), app11Segment(jumbfBox(new Uint8Array(16).fill(7)))), false],
    ['a JPEG with the box only after the start of scan', () => jpegAfterScan(fx.bytes('picture.jpg'), app11Segment()), false],
    ['a JPEG with fill bytes before the segment', () => jpegWithSegment(fx.bytes('picture.jpg'), concat(new Uint8Array([0xff, 0xff]), app11Segment())), true],
    ['a JPEG whose segment length runs past the end', () => concat(new Uint8Array([0xff, 0xd8, 0xff, 0xe1, 0x7f, 0xff]), new Uint8Array(20)), false],
  ];
  const pngCases = [
    ['a PNG without a manifest', () => fx.bytes('picture.png'), false],
    ['a PNG with caBX after IDAT', () => pngInsert(fx.bytes('picture.png'), pngChunk('caBX', jumbfBox()), 'IEND'), true],
    ['a PNG whose IEND comes before caBX', () => concat(fx.bytes('picture.png'), pngChunk('caBX', jumbfBox())), false],
  ];
  const isoCases = [
    ['an MP4 without a manifest', () => fx.bytes('faststart.mp4'), false],
    ['an MP4 with a C2PA uuid box', () => concat(fx.bytes('faststart.mp4'), c2paUuidBox()), true],
    ['an MP4 with another uuid box', () => concat(fx.bytes('faststart.mp4'), c2paUuidBox(new Uint8Array(16).fill(1))), false],
    ['an MP4 whose box runs past the end before the manifest', () => concat(fx.bytes('faststart.mp4').slice(0, 500), c2paUuidBox()), false],
  ];
  const otherCases = [
    ['a WebP with a C2PA chunk', () => webpWithChunk(fx.bytes('picture.webp'), 'C2PA', jumbfBox()), true],
    ['a WebP without', () => fx.bytes('picture.webp'), false],
    ['a GIF with a C2PA_GIF application extension', () => gifBeforeTrailer(fx.bytes('picture.gif'), gifApplication('C2PA_GIF')), true],
    ['a GIF with another application extension', () => gifBeforeTrailer(fx.bytes('picture.gif'), gifApplication('NETSCAPE2.0')), false],
    ['a GIF with C2PA_GIF beyond 8 MiB', () => gifBeforeTrailer(fx.bytes('picture.gif'), concat(gifComment(8_400_000), gifApplication('C2PA_GIF'))), false],
    ['a GIF with C2PA_GIF after 7 MiB of comments', () => gifBeforeTrailer(fx.bytes('picture.gif'), concat(gifComment(7_000_000), gifApplication('C2PA_GIF'))), true],
    ['a TIFF without', () => fx.bytes('picture.tiff'), false],
    ['a BMP', () => fx.bytes('picture.bmp'), false],
    ['a PDF', () => ascii('%PDF-1.4\n%\u00e2\u00e3\n1 0 obj\n<<>>\nendobj\n%%EOF\n'), false],
    ['an empty file', () => new Uint8Array(0), false],
  ];
  it.each([...jpegCases, ...pngCases, ...isoCases, ...otherCases])('%s', async (_name, make, expected) => {
    expect(await detect(make())).toBe(expected);
  });

  // A little-endian or big-endian TIFF of one directory with the given tags.
  const tiff = (little, tags, next = 0) => {
    const u16 = (v) => (little ? new Uint8Array([v & 255, v >> 8]) : u16be(v));
    const u32 = little ? u32le : u32be;
    const entries = tags.map((tag) => concat(u16(tag), u16(1), u32(1), u32(0)));
    return concat(ascii(little ? 'II' : 'MM'), u16(42), u32(8), u16(tags.length), ...entries, u32(next));
  };
  it.each([
    ['little-endian with tag 52545', tiff(true, [256, 257, 52545]), true],
    ['big-endian with tag 52545', tiff(false, [256, 52545]), true],
    ['little-endian without', tiff(true, [256, 257, 258]), false],
  ])('a TIFF %s', async (_name, bytes, expected) => {
    expect(await detect(bytes)).toBe(expected);
  });

  it('stops after 64 TIFF directories when they form a loop', async () => {
    const bytes = tiff(true, [256], 8);
    const reader = recordingReader(bytes);
    expect(await detectContentCredentials(reader, bytes.length)).toBe(false);
    expect(reader.reads.length).toBeLessThan(5); // the window answers the directories
  });

  it('passes a failing reader on', async () => {
    const reader = async () => {
      throw { code: 'store', message: 'kaputt' };
    };
    await expect(detectContentCredentials(reader, 1000)).rejects.toEqual({ code: 'store', message: 'kaputt' });
  });

  it('walks many small JPEG segments through one 64 KiB window', async () => {
    const comment = concat(new Uint8Array([0xff, 0xfe]), u16be(10), new Uint8Array(8));
    const segments = concat(...Array.from({ length: 500 }, () => comment));
    const bytes = jpegWithSegment(fx.bytes('picture.jpg'), concat(segments, app11Segment()));
    const reader = recordingReader(bytes);
    expect(await detectContentCredentials(reader, bytes.length)).toBe(true);
    expect(reader.reads).toHaveLength(1);
  });

  it('knows the C2PA content type of a manifest store', () => {
    expect(String.fromCharCode(...C2PA_JUMBF_UUID.slice(0, 4))).toBe('c2pa');
  });
});
