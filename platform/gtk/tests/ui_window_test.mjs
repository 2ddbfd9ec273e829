// The real web user interface in the real window under Xvfb: velmari-uitest embeds the release
// build of the web UI (with a probe put first into its document) under the window's policy. The
// page must load the stylesheet and the Archivo faces with no policy violation, start without the
// guard's box, load the latin face alone for Latin text and the latin-ext and Vietnamese faces
// once such letters show. A snapshot of the first screen is saved under ci-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { startWindow, windowHome } from './window_support.mjs';

const bin = process.env.VELMARI_UITEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const snapshot = join(source, 'ci-artifacts', 'velmari-ui-window.png');

const face = (range) => (f) => f.family === 'Archivo Variable' && f.unicodeRange.toLowerCase().includes(range.toLowerCase());
const LATIN = 'U+2000-206F';
const LATIN_EXT = 'U+1D00-1DBF';
const VIETNAMESE = 'U+1EA0-1EF9';

test('velmari UI window: stylesheet, fonts, no policy violation, first screen', { timeout: 90000 }, async () => {
  const { home, env } = windowHome('velmari-ui-window-');
  mkdirSync(join(source, 'ci-artifacts'), { recursive: true });
  rmSync(snapshot, { force: true });
  const w = startWindow(bin, [], { ...env, LANGUAGE: 'en_GB', VELMARI_WINDOWTEST_SNAPSHOT: snapshot });
  const timer = setTimeout(() => w.child.kill('SIGTERM'), 80000);
  try {
    const code = await w.exited;
    assert.equal(w.steps.failed, undefined, `the probe failed: ${w.steps.failed}`);
    assert.equal(code, 0, `window exit ${code}; stderr:\n${w.stderr()}`);
    const r = w.steps.done;
    assert.ok(r, `no report from the page; stderr:\n${w.stderr()}`);

    assert.deepEqual(r.violations, [], 'policy violations');
    assert.equal(r.started, true, 'the application started');
    assert.equal(r.guardBox, false, 'no start guard box');
    assert.match(r.text, /velmari/);
    assert.equal(r.stylesheets.filter((s) => /^\/assets\/index-[\w-]+\.css$/.test(s ?? '')).length, 1, JSON.stringify(r.stylesheets));
    assert.equal(r.accent, '#f2652f');
    assert.equal(r.sidebarWidth, '248px');
    assert.match(r.appFont, /^"?Archivo Variable"?,/);
    assert.match(r.markFill, /rgb\(23, 24, 26\)|#17181a/);

    assert.ok(r.latinOnly.some(face(LATIN)), `latin face loaded: ${JSON.stringify(r.latinOnly)}`);
    assert.ok(!r.latinOnly.some(face(LATIN_EXT)) && !r.latinOnly.some(face(VIETNAMESE)), `only the latin face for Latin text: ${JSON.stringify(r.latinOnly)}`);
    assert.ok(r.withExtra.some(face(LATIN_EXT)), `latin-ext face for Ł: ${JSON.stringify(r.withExtra)}`);
    assert.ok(r.withExtra.some(face(VIETNAMESE)), `Vietnamese face for ế: ${JSON.stringify(r.withExtra)}`);

    const shot = readFileSync(snapshot);
    assert.deepEqual([...shot.subarray(1, 4)], [0x50, 0x4e, 0x47], 'snapshot is a PNG');
  } finally {
    clearTimeout(timer);
    if (w.child.exitCode === null) w.child.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  }
});
