// Signing in in the real window under Xvfb: velmari-signintest embeds the local variant's web user
// interface (with the sign-in probe first in its document) and talks to the local stand-in. The
// probe types the address and asks for a code; the code the stand-in prints is handed to the page
// through the test build's inbox; the probe signs in and reports the first screen, and a snapshot
// of the window is saved under ci-artifacts/.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const snapshot = join(source, 'ci-artifacts', 'velmari-signin-window.png');
const EMAIL = 'fenster@example.org';

test('signing in with an e-mail code in the real window', { timeout: 150000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'velmari-signin-window-'));
  const inbox = join(home, 'inbox');
  const runDir = join(home, 'run');
  mkdirSync(inbox);
  mkdirSync(runDir, { mode: 0o700 });
  mkdirSync(join(source, 'ci-artifacts'), { recursive: true });
  rmSync(snapshot, { force: true });

  const standin = spawn(process.execPath, [join(source, 'standin/main.mjs'), '--memory'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const ready = new Promise((ok) => {
    createInterface({ input: standin.stdout }).on('line', (line) => {
      if (line.includes('velmari stand-in ready')) ok();
      const m = /^code for (\S+): (\d+)$/.exec(line);
      if (m && m[1] === EMAIL) writeFileSync(join(inbox, 'code'), m[2]);
    });
  });
  await ready;

  const window = spawn('xvfb-run', ['-a', '-s', '-screen 0 1400x900x24', bin], {
    env: {
      ...process.env,
      XDG_RUNTIME_DIR: runDir,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      LANGUAGE: 'de_DE',
      ASAN_OPTIONS: 'detect_leaks=0',
      VELMARI_WINDOWTEST_SNAPSHOT: snapshot,
      VELMARI_WINDOWTEST_INBOX: inbox,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  window.stderr.on('data', (d) => (stderr += d));
  const steps = {};
  createInterface({ input: window.stdout }).on('line', (line) => {
    const m = /^velmari-test:([a-z]+):(.*)$/.exec(line);
    if (m) steps[m[1]] = JSON.parse(m[2]);
  });
  const exited = new Promise((ok) => window.on('exit', (code) => ok(code)));
  const timer = setTimeout(() => window.kill('SIGTERM'), 140000);
  try {
    const code = await exited;
    assert.equal(steps.failed, undefined, `the probe failed: ${steps.failed}`);
    assert.equal(code, 0, `window exit ${code}; stderr:\n${stderr}`);
    const r = steps.done;
    assert.ok(r, `no report from the page; stderr:\n${stderr}`);
    assert.equal(r.lang, 'de', 'a new account speaks German');
    assert.equal(r.sync, 'Alles gespeichert');
    assert.equal(r.heading, 'Kalender');
    assert.equal(r.email, EMAIL);
    assert.deepEqual(r.navigation, ['Kalender', 'Beiträge', 'Bibliothek', 'Auswertungen', 'Kanäle', 'Einstellungen']);
    const shot = readFileSync(snapshot);
    assert.deepEqual([...shot.subarray(1, 4)], [0x50, 0x4e, 0x47], 'snapshot is a PNG');
  } finally {
    clearTimeout(timer);
    if (window.exitCode === null) window.kill('SIGTERM');
    standin.kill('SIGTERM');
    // The window's helpers may still be writing their caches for a moment.
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});
