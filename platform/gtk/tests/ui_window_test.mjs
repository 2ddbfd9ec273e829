// The real web user interface in the real window under Xvfb: velmari-uitest embeds the release
// build of the web UI (with a probe put first into its document) under the window's policy. The
// page must load the stylesheet and the Archivo faces with no policy violation, start without the
// guard's box, load the latin face alone for Latin text and the latin-ext and Vietnamese faces
// once such letters show. A snapshot of the first screen is saved under ci-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const bin = process.env.VELMARI_UITEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const snapshot = join(source, 'ci-artifacts', 'velmari-ui-window.png');

function run(env) {
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1400x900x24', bin], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const steps = {};
  createInterface({ input: child.stdout }).on('line', (line) => {
    const m = /^velmari-test:([a-z]+):(.*)$/.exec(line);
    if (m) steps[m[1]] = JSON.parse(m[2]);
  });
  const exited = new Promise((ok) => child.on('exit', (code) => ok(code)));
  return { child, steps, exited, stderr: () => stderr };
}

const face = (range) => (f) => f.family === 'Archivo Variable' && f.unicodeRange.toLowerCase().includes(range.toLowerCase());
const LATIN = 'U+2000-206F';
const LATIN_EXT = 'U+1D00-1DBF';
const VIETNAMESE = 'U+1EA0-1EF9';

test('velmari UI window: stylesheet, fonts, no policy violation, first screen', { timeout: 90000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'velmari-ui-window-'));
  const runDir = join(home, 'run');
  mkdirSync(runDir, { mode: 0o700 });
  mkdirSync(join(source, 'ci-artifacts'), { recursive: true });
  rmSync(snapshot, { force: true });
  const w = run({
    ...process.env,
    XDG_RUNTIME_DIR: runDir,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    LANGUAGE: 'en_GB',
    ASAN_OPTIONS: 'detect_leaks=0',
    VELMARI_WINDOWTEST_SNAPSHOT: snapshot,
  });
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
