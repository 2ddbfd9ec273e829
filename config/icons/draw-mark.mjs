// Draws the logo mark (a black rounded band with two white round eyes, black pupils and a short
// curl below) centred on the pale blue-white ground and writes it as RGBA PNG files. Run by hand
// when the mark changes: `node config/icons/draw-mark.mjs`; the PNGs it writes are committed and
// read by the build.
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const GROUND = [241, 245, 254];

// Mark geometry in its own units (197 x 122): signed distance < 0 means inside.
function roundedRect(x, y, x0, y0, x1, y1, r) {
  const cx = Math.max(x0 + r, Math.min(x, x1 - r));
  const cy = Math.max(y0 + r, Math.min(y, y1 - r));
  const inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
  const d = Math.hypot(x - cx, y - cy) - r;
  return inside && (x >= x0 + r && x <= x1 - r || y >= y0 + r && y <= y1 - r) ? -1 : d;
}
const circle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;

// Colour of one point of the mark: 0 black, 1 white, null ground.
function markAt(x, y) {
  if (circle(x, y, 69, 47, 10) < 0 || circle(x, y, 142, 47, 10) < 0) return 0; // pupils
  if (circle(x, y, 62, 45, 25) < 0 || circle(x, y, 135, 45, 25) < 0) return 1; // eyes
  if (roundedRect(x, y, 0, 0, 197, 92, 46) < 0) return 0; // band
  // curl: the lower half of a ring below the band's middle
  const ring = Math.abs(circle(x, y, 98, 96, 15)) - 5;
  if (ring < 0 && y >= 96) return 0;
  if (circle(x, y, 113, 96, 5) < 0 || circle(x, y, 83, 96, 5) < 0) return 0;
  return null;
}

function render(size) {
  const markWidth = size * 0.82;
  const scale = 197 / markWidth;
  const ox = (size - markWidth) / 2;
  const oy = (size - 122 / scale) / 2;
  const ss = 4;
  const rgba = Buffer.alloc(size * size * 4);
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let acc = [0, 0, 0];
      for (let sy = 0; sy < ss; sy++) {
        for (let sx = 0; sx < ss; sx++) {
          const mx = (px + (sx + 0.5) / ss - ox) * scale;
          const my = (py + (sy + 0.5) / ss - oy) * scale;
          const m = markAt(mx, my);
          const c = m === null ? GROUND : m === 0 ? [0, 0, 0] : [255, 255, 255];
          acc = acc.map((v, i) => v + c[i]);
        }
      }
      const o = (py * size + px) * 4;
      for (let i = 0; i < 3; i++) rgba[o + i] = Math.round(acc[i] / (ss * ss));
      rgba[o + 3] = 255;
    }
  }
  return rgba;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}
function png(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const rows = [];
  for (let y = 0; y < size; y++) {
    rows.push(Buffer.from([0]), rgba.subarray(y * size * 4, (y + 1) * size * 4));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

for (const [name, size] of [['32x32.png', 32], ['128x128.png', 128], ['128x128@2x.png', 256]]) {
  writeFileSync(join(here, name), png(size, render(size)));
}
