// The image library in the real window under Xvfb: after signing in, the probe opens the library,
// adds two pictures it draws on a canvas (a JPEG and a PNG with a transparent half) through the
// page's file input, so that the window's own decoder and JPEG encoder do the import; the grid
// shows both thumbnails, the viewer opens one and closes on Escape, and a snapshot of the library is
// saved as ci-artifacts/velmari-library-window.png (German) and velmari-library-window-en.png
// (English, an account whose language is English). Each tile's picture fills its button; the Logo
// tile is white on its right half because the PNG's transparent half becomes white in the JPEG.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { EMAIL, runSignInWindow } from './harness.mjs';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;

const languages = [
  { lang: 'de', file: 'velmari-library-window.png', label: 'Bibliothek', heading: 'Bibliothek', count: '2 von 500 Bildern' },
  { lang: 'en', file: 'velmari-library-window-en.png', label: 'Library', heading: 'Library', count: '2 of 500 images', language: 'en_US' },
];

for (const { lang, file, label, heading, count, language } of languages) {
  test(`the library in the real window (${lang}): pictures drawn by the page are imported, listed and viewed`, { timeout: 150000 }, async () => {
    const snapshot = join(source, 'ci-artifacts', file);
    mkdirSync(join(source, 'ci-artifacts'), { recursive: true });
    rmSync(snapshot, { force: true });
    // A new account speaks German; the English run signs in to an account set to English.
    const seed = lang === 'de' ? undefined : { accounts: [{ email: EMAIL, settings: { locale: lang, timeZone: 'Europe/Berlin' } }] };
    const { code, steps, stderr } = await runSignInWindow({ source, bin, snapshot, media: label, language, seed });
    assert.equal(steps.failed, undefined, `the probe failed: ${steps.failed}`);
    assert.equal(code, 0, `window exit ${code}; stderr:\n${stderr}`);
    const r = steps.done?.library;
    assert.ok(r, `no library report from the page; stderr:\n${stderr}`);
    assert.equal(r.heading, heading);
    assert.equal(r.count, count);
    const byName = Object.fromEntries(r.entries.map((e) => [e.name, e.facts]));
    assert.deepEqual(byName.Team, { ...byName.Team, kind: 'image', mimeType: 'image/jpeg', widthPx: 1200, heightPx: 900 });
    // the PNG is not a target type: the window's canvas re-encoded it as a JPEG
    assert.deepEqual(byName.Logo, { ...byName.Logo, kind: 'image', mimeType: 'image/jpeg', widthPx: 800, heightPx: 600 });
    assert.ok([1200, 800].includes(r.viewed.width), 'the viewer showed a whole picture');
    const white = (rgb) => rgb.every((c) => c >= 240);
    const tiles = Object.fromEntries(r.tiles.map((tile) => [tile.name, tile]));
    assert.deepEqual(Object.keys(tiles).sort(), ['Logo', 'Team']);
    for (const [name, { button, picture, left, right }, rightWhite] of [['Team', tiles.Team, false], ['Logo', tiles.Logo, true]]) {
      assert.ok(button.width >= 100 && button.width === button.height, `${name}: a square button, ${JSON.stringify(button)}`);
      assert.deepEqual(picture, button, `${name}: the picture fills its button`);
      assert.ok(!white(left), `${name}: the drawn colour at the left, got ${left}`);
      assert.equal(white(right), rightWhite, `${name}: the colour at the right, got ${right}`);
    }
    const shot = readFileSync(snapshot);
    assert.deepEqual([...shot.subarray(1, 4)], [0x50, 0x4e, 0x47], 'snapshot is a PNG');
  });
}
