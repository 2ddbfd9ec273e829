// Two readers of binary media formats that decide, without decoding a picture, what the import
// does with a file: `probeMp4` reads the box structure of an MP4 or QuickTime file into the facts
// the video target is checked against, and `detectContentCredentials` tells whether a file carries
// a C2PA manifest (JPEG, PNG, WebP, GIF, ISO base media, TIFF).
//
// Both work on a reader: an asynchronous (offset, length) -> bytes that may answer fewer bytes
// than asked at the end of the file, so they run on a picked file (`blobReader`) and on a stored
// one (the media port's `readRange`) alike. A byte beyond what was answered reads as 0.
//
// Invariants: the probe reads 16 bytes per top-level box and then only the moov box, never the
// media data. The credential scan never throws for a malformed file (it answers false); only the
// reader's own errors pass through. Every walk is bounded (10,000 steps, 64 TIFF directories, the
// first 8 MiB of a GIF).

export class Mp4ProbeError extends Error {
  constructor(message) {
    super(message);
    this.name = 'Mp4ProbeError';
    this.code = 'unreadable';
  }
}

const asBytes = (value) => (value instanceof Uint8Array ? value : new Uint8Array(value ?? new ArrayBuffer(0)));

// A reader over a Blob or File: one slice per read.
export function blobReader(blob) {
  return async (offset, length) => new Uint8Array(await blob.slice(offset, offset + length).arrayBuffer());
}

const fourcc = (b, at) => String.fromCharCode(b[at] ?? 0, b[at + 1] ?? 0, b[at + 2] ?? 0, b[at + 3] ?? 0);
const be32 = (b, at) => (((b[at] ?? 0) << 24) >>> 0) + (((b[at + 1] ?? 0) << 16) | ((b[at + 2] ?? 0) << 8) | (b[at + 3] ?? 0));
const be64 = (b, at) => be32(b, at) * 4294967296 + be32(b, at + 4);
const be16 = (b, at) => ((b[at] ?? 0) << 8) | (b[at + 1] ?? 0);
const le16 = (b, at) => (b[at] ?? 0) | ((b[at + 1] ?? 0) << 8);
const le32 = (b, at) => ((b[at] ?? 0) | ((b[at + 1] ?? 0) << 8) | ((b[at + 2] ?? 0) << 16)) + (b[at + 3] ?? 0) * 16777216;

const incomplete = (type) => new Mp4ProbeError(`Box ${type} unvollständig`);

// The head of the ISO base media box at b[at], of which `available` bytes are at hand and `rest`
// bytes remain to the end of its container: its type, its size (size 0 runs to that end; NaN when
// a 64-bit size lies beyond the bytes at hand) and its header length.
function boxHead(b, at, available, rest) {
  const type = fourcc(b, at + 4);
  const size = be32(b, at);
  if (size === 1) return { type, size: available >= 16 ? be64(b, at + 8) : NaN, header: 16 };
  return { type, size: size === 0 ? rest : size, header: 8 };
}

// Whether a box of this head fits its header and the `rest` bytes left in its container.
const boxFits = ({ size, header }, rest) => size >= header && size <= rest;

// ---- MP4 probe -------------------------------------------------------------------------------

// A box inside a buffer: its type and content range; every field read checks the content's end.
function boxView(bytes, type, start, end) {
  const need = (at, n) => {
    if (at < 0 || start + at + n > end) throw new Mp4ProbeError(`Box ${type} zu kurz`);
    return start + at;
  };
  return {
    type,
    start,
    end,
    u8: (at) => bytes[need(at, 1)],
    u32: (at) => be32(bytes, need(at, 4)),
    i32: (at) => be32(bytes, need(at, 4)) | 0,
    u64: (at) => be64(bytes, need(at, 8)),
    fourcc: (at) => fourcc(bytes, need(at, 4)),
    length: end - start,
  };
}

// The direct children of the content range [start, end) of a buffer.
function childBoxes(bytes, start, end) {
  const boxes = [];
  let offset = start;
  while (offset + 8 <= end) {
    const head = boxHead(bytes, offset, end - offset, end - offset);
    if (!boxFits(head, end - offset)) throw incomplete(head.type);
    boxes.push(boxView(bytes, head.type, offset + head.header, offset + head.size));
    offset += head.size;
  }
  return boxes;
}

const firstChild = (bytes, parent, type) => (parent ? childBoxes(bytes, parent.start, parent.end).find((b) => b.type === type) : undefined);

function readTrack(bytes, trak) {
  const tkhd = firstChild(bytes, trak, 'tkhd');
  const mdia = firstChild(bytes, trak, 'mdia');
  const mdhd = firstChild(bytes, mdia, 'mdhd');
  const hdlr = firstChild(bytes, mdia, 'hdlr');
  const stbl = firstChild(bytes, firstChild(bytes, mdia, 'minf'), 'stbl');
  if (!tkhd || !mdhd || !hdlr || !stbl) return null;

  const mdhdV1 = mdhd.u8(0) === 1;
  const timescale = mdhd.u32(mdhdV1 ? 20 : 12);
  const duration = mdhdV1 ? mdhd.u64(24) : mdhd.u32(16);
  const handler = hdlr.fourcc(8);

  const matrix = tkhd.u8(0) === 1 ? 52 : 40;
  const a = tkhd.i32(matrix);
  const d = tkhd.i32(matrix + 16);
  let width = Math.round(tkhd.u32(tkhd.length - 8) / 65536);
  let height = Math.round(tkhd.u32(tkhd.length - 4) / 65536);
  if (a === 0 && d === 0) [width, height] = [height, width];

  const stsd = firstChild(bytes, stbl, 'stsd');
  const codec = stsd ? stsd.fourcc(12) : '';

  let samples = 0;
  const stts = firstChild(bytes, stbl, 'stts');
  if (stts) {
    const entries = stts.u32(4);
    for (let i = 0; i < entries; i += 1) samples += stts.u32(8 + 8 * i);
  }
  let sampleBytes = 0;
  const stsz = firstChild(bytes, stbl, 'stsz');
  if (stsz) {
    const sampleSize = stsz.u32(4);
    const count = stsz.u32(8);
    if (sampleSize !== 0) sampleBytes = sampleSize * count;
    else for (let i = 0; i < count; i += 1) sampleBytes += stsz.u32(12 + 4 * i);
  }
  const durationSec = timescale === 0 ? 0 : duration / timescale;
  return { handler, codec, width, height, durationSec, samples, sampleBytes };
}

// The facts of an MP4 or QuickTime file, or a thrown Mp4ProbeError.
export async function probeMp4(reader, size) {
  let offset = 0;
  let brand = '';
  let mdatSeen = false;
  let moov = null;
  let moovFirst = true;
  while (offset + 8 <= size) {
    const head = asBytes(await reader(offset, 16));
    if (head.length < 8) break;
    const { type, size: boxSize, header } = boxHead(head, 0, head.length, size - offset);
    if (Number.isNaN(boxSize)) break;
    if (!boxFits({ size: boxSize, header }, size - offset)) throw incomplete(type);
    if (type === 'ftyp') {
      if (boxSize - header < 4) throw new Mp4ProbeError('Box ftyp zu kurz');
      brand = fourcc(header === 8 ? head : asBytes(await reader(offset + header, 4)), header === 8 ? 8 : 0);
    } else if (type === 'mdat') {
      mdatSeen = true;
    } else if (type === 'moov' && moov === null) {
      moovFirst = !mdatSeen;
      const bytes = asBytes(await reader(offset, boxSize));
      if (bytes.length < boxSize) throw incomplete(type);
      moov = { bytes, header };
    }
    offset += boxSize;
  }
  if (moov === null) throw new Mp4ProbeError('keine Box moov');

  const tracks = childBoxes(moov.bytes, moov.header, moov.bytes.length)
    .filter((b) => b.type === 'trak')
    .map((trak) => readTrack(moov.bytes, trak))
    .filter(Boolean);
  const video = tracks.find((track) => track.handler === 'vide');
  if (!video || video.samples === 0 || !(video.durationSec > 0)) throw new Mp4ProbeError('keine lesbare Videospur');
  const audio = tracks.find((track) => track.handler === 'soun');
  return {
    brand,
    videoCodec: video.codec,
    audioCodec: audio ? audio.codec : null,
    widthPx: video.width,
    heightPx: video.height,
    durationSec: video.durationSec,
    frameRate: video.samples / video.durationSec,
    videoBitrateBps: (video.sampleBytes * 8) / video.durationSec,
    moovFirst,
  };
}

// ---- content credentials ----------------------------------------------------------------------

const WINDOW_BYTES = 65536;
const MAX_STEPS = 10000;
const MAX_TIFF_DIRECTORIES = 64;
const GIF_SCAN_BYTES = 8388608;
const C2PA_JUMBF_UUID = [0x63, 0x32, 0x70, 0x61, 0x00, 0x11, 0x00, 0x10, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];
const C2PA_BOX_UUID = [0xd8, 0xfe, 0xc3, 0xd6, 0x1b, 0x0e, 0x48, 0x3c, 0x92, 0x97, 0x58, 0x28, 0x87, 0x7e, 0xc4, 0x81];
const TIFF_C2PA_TAG = 52545;

const sameBytes = (b, at, expected) => expected.every((v, i) => b[at + i] === v);
const ascii = (b, at, text) => [...text].every((c, i) => b[at + i] === c.charCodeAt(0));

// Reads through a 64 KiB window: short reads inside it cost nothing, longer ones go straight on.
function windowedReader(reader) {
  let start = 0;
  let window = null;
  return async (offset, length) => {
    if (window !== null && offset >= start) {
      const rel = offset - start;
      const atEnd = window.length < WINDOW_BYTES;
      if (rel + length <= window.length || (atEnd && rel <= window.length)) return window.subarray(rel, rel + length);
    }
    if (length > WINDOW_BYTES) return asBytes(await reader(offset, length));
    window = asBytes(await reader(offset, WINDOW_BYTES));
    start = offset;
    return window.subarray(0, length);
  };
}

async function jpegHasManifest(read, size) {
  let offset = 2;
  for (let step = 0; step < MAX_STEPS && offset + 4 <= size; step += 1) {
    const b = await read(offset, 4);
    if (b[0] !== 0xff) return false;
    const marker = b[1];
    if (marker === 0xff) {
      offset += 1;
      continue;
    }
    if (marker === 0xda || marker === 0xd9) return false;
    if ((marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) {
      offset += 2;
      continue;
    }
    const length = be16(b, 2);
    if (length < 2 || offset + 2 + length > size) return false;
    if (marker === 0xeb && length >= 42) {
      const seg = await read(offset + 4, 40);
      if (ascii(seg, 0, 'JP') && ascii(seg, 12, 'jumb') && ascii(seg, 20, 'jumd') && sameBytes(seg, 24, C2PA_JUMBF_UUID)) return true;
    }
    offset += 2 + length;
  }
  return false;
}

async function pngHasManifest(read, size) {
  let offset = 8;
  for (let step = 0; step < MAX_STEPS && offset + 8 <= size; step += 1) {
    const b = await read(offset, 8);
    const type = fourcc(b, 4);
    if (type === 'caBX') return true;
    if (type === 'IEND') return false;
    offset += 12 + be32(b, 0);
  }
  return false;
}

async function webpHasManifest(read, size) {
  let offset = 12;
  for (let step = 0; step < MAX_STEPS && offset + 8 <= size; step += 1) {
    const b = await read(offset, 8);
    if (fourcc(b, 0) === 'C2PA') return true;
    const chunk = le32(b, 4);
    offset += 8 + chunk + (chunk % 2);
  }
  return false;
}

const colourTableBytes = (packed) => (packed & 0x80 ? 3 * 2 ** ((packed & 7) + 1) : 0);

async function gifHasManifest(read, size) {
  const end = Math.min(size, GIF_SCAN_BYTES);
  const skipSubBlocks = async (offset) => {
    while (offset < end) {
      const length = (await read(offset, 1))[0] ?? 0;
      offset += 1;
      if (length === 0) return offset;
      offset += length;
    }
    return offset;
  };
  let offset = 13 + colourTableBytes((await read(10, 1))[0] ?? 0);
  for (let step = 0; step < MAX_STEPS && offset < end; step += 1) {
    const b = await read(offset, 11);
    if (b[0] === 0x21) {
      if (b[1] === 0xff && b[2] === 11 && ascii(b, 3, 'C2PA_GIF')) return true;
      offset = await skipSubBlocks(offset + 2);
    } else if (b[0] === 0x2c) {
      offset += 10 + colourTableBytes(b[9] ?? 0) + 1;
      offset = await skipSubBlocks(offset);
    } else {
      return false;
    }
  }
  return false;
}

async function isoHasManifest(read, size) {
  let offset = 0;
  for (let step = 0; step < MAX_STEPS && offset + 8 <= size; step += 1) {
    const b = await read(offset, 32);
    const head = boxHead(b, 0, b.length, size - offset);
    if (!boxFits(head, size - offset)) return false;
    if (head.type === 'uuid' && sameBytes(b, head.header, C2PA_BOX_UUID)) return true;
    offset += head.size;
  }
  return false;
}

async function tiffHasManifest(read, size, little) {
  const u16 = little ? le16 : be16;
  const u32 = little ? le32 : be32;
  let directory = u32(await read(4, 4), 0);
  let steps = 0;
  for (let n = 0; n < MAX_TIFF_DIRECTORIES && directory >= 8 && directory + 2 <= size; n += 1) {
    const count = u16(await read(directory, 2), 0);
    const entries = await read(directory + 2, 12 * count + 4);
    for (let i = 0; i < count; i += 1) {
      steps += 1;
      if (steps > MAX_STEPS) return false;
      if (u16(entries, 12 * i) === TIFF_C2PA_TAG) return true;
    }
    directory = u32(entries, 12 * count);
  }
  return false;
}

// Whether the file carries a C2PA manifest. Answers false for anything it cannot follow.
export async function detectContentCredentials(reader, size) {
  const read = windowedReader(reader);
  const head = await read(0, 16);
  if (head[0] === 0xff && head[1] === 0xd8) return jpegHasManifest(read, size);
  if (sameBytes(head, 0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return pngHasManifest(read, size);
  if (ascii(head, 0, 'RIFF') && ascii(head, 8, 'WEBP')) return webpHasManifest(read, size);
  if (ascii(head, 0, 'GIF8')) return gifHasManifest(read, size);
  if (ascii(head, 4, 'ftyp')) return isoHasManifest(read, size);
  if (ascii(head, 0, 'II*') && head[3] === 0) return tiffHasManifest(read, size, true);
  if (ascii(head, 0, 'MM') && head[2] === 0 && head[3] === 0x2a) return tiffHasManifest(read, size, false);
  return false;
}
