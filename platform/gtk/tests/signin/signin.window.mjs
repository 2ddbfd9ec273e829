// Signing in in the real window under Xvfb: velmari-signintest embeds the local variant's web user
// interface (with the sign-in probe first in its document) and talks to the local stand-in. The
// probe types the address and asks for a code; the code the stand-in prints is handed to the page
// through the test build's inbox; the probe signs in and reports the first screen, and a snapshot
// of the window is saved under ci-artifacts/.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { EMAIL, runSignInWindow } from './harness.mjs';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const snapshot = join(source, 'ci-artifacts', 'velmari-signin-window.png');

test('signing in with an e-mail code in the real window', { timeout: 150000 }, async () => {
  mkdirSync(join(source, 'ci-artifacts'), { recursive: true });
  rmSync(snapshot, { force: true });
  const { code, steps, stderr } = await runSignInWindow({ source, bin, snapshot });
  assert.equal(steps.failed, undefined, `the probe failed: ${steps.failed}`);
  assert.equal(code, 0, `window exit ${code}; stderr:\n${stderr}`);
  const r = steps.done;
  assert.ok(r, `no report from the page; stderr:\n${stderr}`);
  assert.equal(r.kept, false, 'a fresh data folder starts signed out');
  assert.equal(r.lang, 'de-DE', 'a new account speaks German');
  assert.equal(r.sync, 'Alles gespeichert');
  assert.equal(r.heading, 'Kalender');
  assert.equal(r.email, EMAIL);
  assert.deepEqual(r.navigation, ['Kalender', 'Beiträge', 'Bibliothek', 'Auswertungen', 'Kanäle', 'Einstellungen']);
  const shot = readFileSync(snapshot);
  assert.deepEqual([...shot.subarray(1, 4)], [0x50, 0x4e, 0x47], 'snapshot is a PNG');
});
