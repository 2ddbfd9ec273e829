// Small real media files for the media tests, made by ffmpeg (and exiftool) into a temporary
// folder once per test file, and the byte surgery the tests need on them: inserting a segment,
// a chunk or a box, and reading boxes to patch a field.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const quiet = ['-hide_banner', '-loglevel', 'error', '-y'];
const video = (size, rate, seconds) => ['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=${rate}:duration=${seconds}`];
const tone = (seconds) => ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`];
const h264 = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p'];

// name -> ffmpeg arguments before the output file
const RECIPES = {
  'faststart.mp4': [...video('320x240', 30, 1), ...tone(1), ...h264, '-c:a', 'aac', '-shortest', '-movflags', '+faststart'],
  'mdat-first.mp4': [...video('320x240', 30, 1), ...tone(1), ...h264, '-c:a', 'aac', '-shortest'],
  'fragmented.mp4': [...video('320x240', 30, 1), ...h264, '-movflags', 'frag_keyframe+empty_moov'],
  'hevc.mp4': [...video('320x240', 30, 1), '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', '-tag:v', 'hvc1', '-pix_fmt', 'yuv420p', '-movflags', '+faststart'],
  'silent.mp4': [...video('320x240', 25, 2), ...h264, '-movflags', '+faststart'],
  'clip.mov': [...video('320x240', 30, 1), ...tone(1), ...h264, '-c:a', 'aac', '-shortest', '-f', 'mov'],
  'clip.m4v': [...video('320x240', 30, 1), ...h264, '-movflags', '+faststart', '-f', 'ipod'],
  'tone.m4a': [...tone(1), '-c:a', 'aac'],
  'picture.jpg': [...video('64x48', 1, 1), '-frames:v', '1'],
  'picture.png': [...video('64x48', 1, 1), '-frames:v', '1'],
  'picture.gif': [...video('64x48', 1, 1), '-frames:v', '1'],
  'picture.webp': [...video('64x48', 1, 1), '-frames:v', '1', '-c:v', 'libwebp'],
  'picture.tiff': [...video('64x48', 1, 1), '-frames:v', '1'],
  'picture.bmp': [...video('64x48', 1, 1), '-frames:v', '1'],
};

// Makes the named fixtures (all when none are named); answers {bytes(name), path(name), remove()}.
export function makeFixtures(names = Object.keys(RECIPES)) {
  const dir = mkdtempSync(join(tmpdir(), 'velmari-media-'));
  for (const name of names) execFileSync('ffmpeg', [...quiet, ...RECIPES[name], join(dir, name)]);
  return {
    dir,
    path: (name) => join(dir, name),
    bytes: (name) => new Uint8Array(readFileSync(join(dir, name))),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// A reader over bytes, answering fewer bytes at the end as a file does.
export const bytesReader = (bytes) => async (offset, length) => bytes.slice(offset, offset + length);

// A reader over bytes that records every read as [offset, length] in its `reads`.
export function recordingReader(bytes) {
  const reads = [];
  const reader = async (offset, length) => {
    reads.push([offset, length]);
    return bytes.slice(offset, offset + length);
  };
  return Object.assign(reader, { reads });
}

export const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
export const ascii = (text) => new Uint8Array([...text].map((c) => c.charCodeAt(0)));
export const u32be = (v) => new Uint8Array([(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255]);
export const u32le = (v) => new Uint8Array([v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255]);
export const u16be = (v) => new Uint8Array([(v >>> 8) & 255, v & 255]);

export const C2PA_JUMBF_UUID = new Uint8Array([0x63, 0x32, 0x70, 0x61, 0x00, 0x11, 0x00, 0x10, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71]);
export const C2PA_BOX_UUID = new Uint8Array([0xd8, 0xfe, 0xc3, 0xd6, 0x1b, 0x0e, 0x48, 0x3c, 0x92, 0x97, 0x58, 0x28, 0x87, 0x7e, 0xc4, 0x81]);

// A JUMBF superbox holding a description box with the given content type and a little payload.
export function jumbfBox(type = C2PA_JUMBF_UUID) {
  const label = ascii('c2pa\0');
  const jumd = concat(u32be(8 + 16 + 1 + label.length), ascii('jumd'), type, new Uint8Array([0x03]), label);
  const payload = concat(u32be(8 + 4), ascii('json'), ascii('{}  '));
  return concat(u32be(8 + jumd.length + payload.length), ascii('jumb'), jumd, payload);
}

// A JPEG APP11 segment carrying a JUMBF box (JPEG XT framing: "JP", instance, sequence).
export function app11Segment(box = jumbfBox()) {
  const body = concat(ascii('JP'), u16be(1), u32be(1), box);
  return concat(new Uint8Array([0xff, 0xeb]), u16be(body.length + 2), body);
}

// The JPEG with a segment inserted right after its start-of-image marker.
export const jpegWithSegment = (jpeg, segment) => concat(jpeg.slice(0, 2), segment, jpeg.slice(2));

// The JPEG with the bytes inserted right after its start-of-scan header (inside the scan).
export function jpegAfterScan(jpeg, bytes) {
  let at = 2;
  while (!(jpeg[at] === 0xff && jpeg[at + 1] === 0xda)) at += 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
  const end = at + 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
  return concat(jpeg.slice(0, end), bytes, jpeg.slice(end));
}

// A PNG chunk (the CRC is not checked by the scan, so zeros do).
export const pngChunk = (type, data = new Uint8Array(4)) => concat(u32be(data.length), ascii(type), data, new Uint8Array(4));

// The PNG with a chunk inserted before the chunk of the given type (or at the end).
export function pngInsert(png, chunk, before) {
  let at = 8;
  while (at < png.length) {
    const length = ((png[at] << 24) >>> 0) + ((png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]);
    const type = String.fromCharCode(...png.slice(at + 4, at + 8));
    if (type === before) break;
    at += 12 + length;
  }
  return concat(png.slice(0, at), chunk, png.slice(at));
}

// The top-level or child boxes of an ISO base media range: [{type, start (box), end}].
export function boxesOf(bytes, start = 0, end = bytes.length) {
  const out = [];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let at = start; at + 8 <= end; ) {
    let size = view.getUint32(at);
    const type = String.fromCharCode(...bytes.slice(at + 4, at + 8));
    let header = 8;
    if (size === 1) {
      size = Number(view.getBigUint64(at + 8));
      header = 16;
    } else if (size === 0) size = end - at;
    out.push({ type, start: at, header, end: at + size });
    at += size;
  }
  return out;
}

// The first box along a path of types, e.g. ['moov', 'trak', 'tkhd'].
export function findBox(bytes, path, where = () => true) {
  let scope = { start: 0, header: 0, end: bytes.length };
  for (const [i, type] of path.entries()) {
    const found = boxesOf(bytes, scope.start + scope.header, scope.end).find(
      (b) => b.type === type && (i < path.length - 1 || where(b)),
    );
    if (!found) return null;
    scope = found;
  }
  return scope;
}

// A uuid box with the C2PA type and a little payload.
export const c2paUuidBox = (type = C2PA_BOX_UUID) => concat(u32be(8 + 16 + 8), ascii('uuid'), type, new Uint8Array(8));

// A WebP with a chunk appended and the RIFF size fixed.
export function webpWithChunk(webp, fourcc, data = new Uint8Array(3)) {
  const pad = data.length % 2 ? new Uint8Array(1) : new Uint8Array(0);
  const out = concat(webp, ascii(fourcc), u32le(data.length), data, pad);
  new DataView(out.buffer).setUint32(4, out.length - 8, true);
  return out;
}

// A GIF application extension block.
export function gifApplication(name) {
  const id = ascii(name.padEnd(11, ' ').slice(0, 11));
  return concat(new Uint8Array([0x21, 0xff, 11]), id, new Uint8Array([4, 1, 2, 3, 4, 0]));
}

// The GIF with bytes inserted before its trailer.
export const gifBeforeTrailer = (gif, bytes) => concat(gif.slice(0, gif.length - 1), bytes, gif.slice(gif.length - 1));

// A comment extension of about `size` bytes in 255-byte sub-blocks.
export function gifComment(size) {
  const blocks = Math.ceil(size / 256);
  const out = new Uint8Array(2 + blocks * 256 + 1);
  out[0] = 0x21;
  out[1] = 0xfe;
  for (let i = 0; i < blocks; i += 1) out[2 + i * 256] = 255;
  return out;
}
