// The web user interface comes back signed in when its web process ends: the probe signs in to a
// new account in the real window and asks the test to end the page ("crash"), which kills the
// WebKit web process with SIGKILL as a crash would. The window loads the document again; the
// probe, first in every document, finds the page signed in from the session in the keychain
// (`kept`), walks the same tour (the second "crash" is answered without a kill) and reports the
// first screen. Snapshots under ci-artifacts/velmari-recovery-ui/.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { EMAIL, runSignInWindow } from './harness.mjs';
import { descendants } from '../window_support.mjs';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const dir = join(source, 'ci-artifacts', 'velmari-recovery-ui');

test('the web user interface comes back signed in after its web process ended', { timeout: 170000 }, async () => {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  let killed = 0;
  const crash = async () => {
    if (killed > 0) return 'again';
    // This test's own window is the only one below this process.
    for (const p of descendants(process.pid).filter((d) => d.exe.endsWith('WebKitWebProcess'))) {
      process.kill(p.pid, 'SIGKILL');
      killed += 1;
    }
    return 'ended';
  };
  const tour = [{ wait: '.nav', shot: 'signed-in' }, { ask: 'crash', wait: 'body' }, { wait: '.nav', shot: 'back' }];
  const { code, steps, stderr } = await runSignInWindow({
    source, bin, snapshot: join(dir, 'window.png'), snapshotDir: dir, tour, answers: { crash },
  });
  assert.equal(steps.failed, undefined, `the probe failed: ${steps.failed}`);
  assert.equal(code, 0, `window exit ${code}; stderr:\n${stderr}`);
  assert.ok(killed > 0, 'a web process was killed');
  const r = steps.done;
  assert.ok(r, `no report from the page; stderr:\n${stderr}`);
  assert.equal(r.kept, true, 'the page loaded again starts signed in');
  assert.equal(r.heading, 'Kalender');
  assert.equal(r.email, EMAIL);
  assert.equal(r.sync, 'Alles gespeichert');
  assert.deepEqual(r.shots, ['signed-in', 'back']);
  assert.deepEqual(stderr.split('\n').filter((l) => l.startsWith('Fenster: ')),
    ['Fenster: der Prozess der Oberfläche ist abgestürzt; sie wird neu geladen (1 von 3 in 120 s)']);
  for (const name of ['back', 'window']) {
    const png = readFileSync(join(dir, `${name}.png`));
    assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47], `${name} is a PNG`);
  }
});
