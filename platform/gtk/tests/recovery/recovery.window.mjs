// The window comes back when its web process ends: velmari-windowtest runs its page in recovery
// mode (page/test.js) under Xvfb with the real bridge on 127.0.0.1:47811 (run by
// scripts/isolated-tests.mjs in a network namespace of its own). The test ends the WebKit web
// process with SIGKILL, as a crash would: an assistant's relayed call that the page had not
// answered is answered 504 at once instead of after the bridge's wait of 600 s, the page's own
// call left waiting is let go, and the document comes back with the command transport and
// answers calls again, without the start link it has already handled. After three loads within
// the span the window stays as it is on the fourth end: no fifth document, and the bridge
// answers that velmari is not ready. A snapshot of the page that came back is saved under
// ci-artifacts/velmari-recovery/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { descendants, endWindow, startWindow, windowHome } from '../window_support.mjs';

const bin = process.env.VELMARI_WINDOWTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const artifacts = join(source, 'ci-artifacts', 'velmari-recovery');
const secret = 'c'.repeat(64);
const startLink = 'velmari://connected?code=start&provider=meta';
const version = JSON.parse(readFileSync(join(source, 'config', 'windowtest.json'), 'utf8')).version;

// Ends the window's web processes (the page's, and a spare one should WebKit keep one) as a
// crash would.
function killWebProcesses(w) {
  const found = descendants(w.child.pid).filter((p) => p.exe.endsWith('WebKitWebProcess'));
  assert.ok(found.length > 0, 'a web process runs');
  for (const p of found) process.kill(p.pid, 'SIGKILL');
}

// A bridge request with the pairing secret: its status, body and how long it took.
function bridge(method, path, body) {
  const started = Date.now();
  return new Promise((resolve) => {
    const req = request(
      {
        host: '127.0.0.1', port: 47811, method, path,
        headers: { Host: '127.0.0.1:47811', Authorization: `Bearer ${secret}`, 'Content-Type': 'application/json' },
      },
      (res) => {
        let text = '';
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(text), ms: Date.now() - started }));
      },
    );
    req.on('error', (e) => resolve({ error: e.code }));
    req.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

const reloadLine = (n) => `Fenster: der Prozess der Oberfläche ist abgestürzt; sie wird neu geladen (${n} von 3 in 600 s)`;
const stayLine = 'Fenster: der Prozess der Oberfläche ist abgestürzt; sie wurde schon 3 Mal in 600 s neu geladen und bleibt nun leer, bis velmari neu gestartet wird';

test('the window loads its document again when its web process ends, a few times', { timeout: 280000 }, async (t) => {
  const { home, env: base } = windowHome('velmari-recovery-');
  const inbox = join(home, 'inbox');
  mkdirSync(inbox);
  writeFileSync(join(inbox, 'mode'), 'recovery');
  rmSync(artifacts, { recursive: true, force: true });
  mkdirSync(artifacts, { recursive: true });
  const env = {
    ...base,
    VELMARI_WINDOWTEST_INBOX: inbox,
    VELMARI_WINDOWTEST_SNAPSHOT_DIR: artifacts,
    VELMARI_WINDOWTEST_BRIDGE_SECRET: secret,
    // Long enough that the four ends below fall into one span however slow the machine is.
    VELMARI_WINDOWTEST_RELOAD_SPAN: '600',
  };
  const w = startWindow(bin, [startLink], env, { screen: '1200x800' });
  try {
    const first = await w.nth('up', 1);
    assert.deepEqual(first, {
      released: { ok: 0 }, version: { ok: version }, startUrls: { ok: [startLink] }, profileOpen: { ok: null },
      draftsList: { ok: [] }, accountSet: { ok: null }, snapshot: { ok: true },
    });

    // An assistant's action the page never answers, and the page's own call left waiting: then
    // the web process ends.
    const action = bridge('POST', '/v1/act/schedule_draft', { draftId: 'x' });
    assert.deepEqual(await w.nth('call', 1), { action: 'schedule_draft' });
    let killedAt = Date.now();
    killWebProcesses(w);
    const answered = await action;
    const answeredAfter = Date.now() - killedAt;
    assert.equal(answered.status, 504, JSON.stringify(answered));
    assert.deepEqual(answered.body, { error: 'internal', message: 'velmari did not answer in time; ask the user to look at velmari' });
    assert.ok(answered.ms < 60000, `answered after ${answered.ms} ms, not after the bridge's wait`);

    // The document comes back in a new web process: the same transport, calls answered again,
    // the held call of the page before let go, the start link not handed out a second time.
    const again = await w.nth('up', 2);
    const backAfter = [Date.now() - killedAt];
    assert.deepEqual(again, {
      released: { ok: 1 }, version: { ok: version }, startUrls: { ok: null }, profileOpen: { ok: null },
      draftsList: { ok: [] }, accountSet: { ok: null }, snapshot: { ok: true },
    });
    assert.ok(w.stderr().includes(reloadLine(1)), w.stderr());
    // The page that came back takes relayed calls again.
    const next = bridge('POST', '/v1/act/delete_draft', { draftId: 'y' });
    assert.deepEqual(await w.nth('call', 2), { action: 'delete_draft' });

    // Two more ends within the span: loaded again each time.
    for (const n of [2, 3]) {
      killedAt = Date.now();
      killWebProcesses(w);
      if (n === 2) assert.equal((await next).status, 504);
      assert.equal((await w.nth('up', n + 1)).released.ok, 1);
      backAfter.push(Date.now() - killedAt);
      assert.ok(w.stderr().includes(reloadLine(n)), w.stderr());
    }

    t.diagnostic(`relayed call answered ${answeredAfter} ms after the end; page back after ${backAfter.join(', ')} ms`);

    // The fourth end within the span: the window stays as it is.
    killWebProcesses(w);
    const deadline = Date.now() + 60000;
    while (!w.stderr().includes(stayLine) && Date.now() < deadline) await new Promise((ok) => setTimeout(ok, 100));
    assert.ok(w.stderr().includes(stayLine), w.stderr());
    await new Promise((ok) => setTimeout(ok, 10000));
    assert.equal(w.all('up').length, 4, 'no document after the fourth end');
    assert.equal(w.child.exitCode, null, 'the window stays open');
    const notReady = await bridge('GET', '/v1/account');
    assert.equal(notReady.status, 503, JSON.stringify(notReady));
    assert.equal(notReady.body.error, 'app_not_ready');

    for (const name of ['first', 'recovered']) {
      const shot = readFileSync(join(artifacts, `${name}.png`));
      assert.deepEqual([...shot.subarray(1, 4)], [0x50, 0x4e, 0x47], `${name}.png is a PNG`);
    }
    // One line for each end, and none besides.
    assert.deepEqual(w.stderr().split('\n').filter((l) => l.startsWith('Fenster: ')),
      [reloadLine(1), reloadLine(2), reloadLine(3), stayLine]);
    assert.doesNotMatch(w.stderr(), /CRITICAL|AddressSanitizer|runtime error/);
  } finally {
    await endWindow(w.child, w.exited);
    rmSync(home, { recursive: true, force: true });
  }
});
