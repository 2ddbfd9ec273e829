// What the window's helper processes inherit: velmari-windowtest runs under Xvfb with the real
// local bridge on 127.0.0.1:47811 (run by scripts/isolated-tests.mjs in a network namespace of
// its own). Once its page has opened a profile, no WebKit helper process (the web and network
// processes the window starts) holds a listening socket of any kind or a file of the application
// data folder outside WebKit's own "webview" folder, or the single-instance lock; velmari itself
// holds the bridge's port and the profile's database. A second start right after the first has
// ended (with a client still connected to the bridge at the end) finds the port and serves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { request } from 'node:http';
import { join } from 'node:path';
import { descendants, endWindow, startWindow, windowHome } from '../window_support.mjs';

const bin = process.env.VELMARI_WINDOWTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const identifier = 'app.velmari-windowtest.desktop';

// The socket inodes of every listening socket in this network namespace: TCP (state 0A) and Unix
// (flag __SO_ACCEPTCON); and the inode of 127.0.0.1:47811.
function listeningSockets() {
  const inodes = new Set();
  let bridge = null;
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    for (const line of readFileSync(file, 'utf8').split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length < 10 || f[3] !== '0A') continue;
      inodes.add(f[9]);
      if (f[1] === '0100007F:BAC3') bridge = f[9];
    }
  }
  for (const line of readFileSync('/proc/net/unix', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length >= 7 && (parseInt(f[3], 16) & 0x10000) !== 0) inodes.add(f[6]);
  }
  return { inodes, bridge };
}

const socketInode = (target) => /^socket:\[(\d+)\]$/.exec(target)?.[1];

// Checks the processes of one window; gives the helpers found.
function checkDescriptors(w, { dataDir }) {
  const processes = descendants(w.child.pid);
  const program = realpathSync(bin);
  const velmari = processes.find((p) => p.exe === program);
  assert.ok(velmari, `velmari among ${JSON.stringify(processes.map((p) => p.exe))}`);
  const helpers = processes.filter((p) => /WebKit(Web|Network)Process$/.test(p.exe));
  assert.ok(helpers.some((p) => p.exe.endsWith('WebKitWebProcess')), 'a web process runs');
  assert.ok(helpers.some((p) => p.exe.endsWith('WebKitNetworkProcess')), 'a network process runs');

  const { inodes, bridge } = listeningSockets();
  assert.ok(bridge, 'the bridge listens on 127.0.0.1:47811');
  assert.ok(velmari.fds.some((t) => socketInode(t) === bridge), 'velmari holds the bridge port');
  assert.ok(velmari.fds.some((t) => t.startsWith(join(dataDir, 'accounts'))), 'velmari holds the profile');
  // The single-instance lock, in the data folder's own folder for it.
  const shellRunFiles = velmari.fds.filter((t) => t.startsWith(join(dataDir, 'instance') + '/'));
  assert.ok(shellRunFiles.length > 0, 'velmari holds its single-instance lock');
  for (const helper of helpers) {
    const held = helper.fds.filter((t) => {
      const inode = socketInode(t);
      if (inode) return inodes.has(inode);
      if (shellRunFiles.includes(t)) return true;
      return t.startsWith(dataDir + '/') && !t.startsWith(join(dataDir, 'webview') + '/');
    });
    assert.deepEqual(held, [], `${helper.exe} (${helper.pid}) holds what is velmari's`);
  }
  return helpers;
}

// GET /v1/account without a secret: the bridge's own 401, or the connection's error.
function askBridge() {
  return new Promise((resolve) => {
    const req = request({ host: '127.0.0.1', port: 47811, path: '/v1/account', headers: { Host: '127.0.0.1:47811' } }, (res) => {
      let body = '';
      res.on('data', (d) => (body += d));
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', (e) => resolve({ error: e.code }));
    req.end();
  });
}

test('the window\'s helper processes inherit no socket or profile file, and the next start finds the bridge', { timeout: 280000 }, async () => {
  const { home, env } = windowHome('velmari-helpers-');
  const dataDir = join(home, 'data', identifier);
  const windows = [];
  try {
    const first = startWindow(bin, [], env, { screen: '1000x700' });
    windows.push(first);
    const profile = await first.step('opened');
    const media = join(dataDir, 'accounts', profile.accountId, 'media');
    mkdirSync(media, { recursive: true });
    writeFileSync(join(media, '00000001-0000-4000-8000-000000000001.png'), readFileSync(join(source, 'config', 'icons', '32x32.png')));
    writeFileSync(join(media, '00000001-0000-4000-8000-000000000002.jpg'), 'preview');
    await first.step('ready');

    checkDescriptors(first, { dataDir });
    assert.equal((await askBridge()).status, 401);

    // A client stays connected while the first instance ends: the page ends once three second
    // launches have handed their links over, and closes its window.
    const client = connect(47811, '127.0.0.1');
    client.on('error', () => {});
    for (const link of ['velmari://open', 'velmari://connected?code=a&provider=meta', 'velmari://connected?code=b&provider=meta']) {
      const second = spawnSync(bin, [link], { env, timeout: 20000, encoding: 'utf8' });
      assert.equal(second.status, 0, `second launch: ${second.stderr}`);
    }
    await first.step('done', 150000);
    assert.equal(await first.exited, 0, first.stderr());

    // The next start at once: it binds the port (trying again while an ending process still
    // holds it) and serves.
    const again = startWindow(bin, [], env, { screen: '1000x700' });
    windows.push(again);
    await again.step('opened');
    const answer = await askBridge();
    assert.equal(answer.status, 401, JSON.stringify(answer));
    assert.deepEqual(JSON.parse(answer.body).error, 'unauthorized');
    checkDescriptors(again, { dataDir });
    client.destroy();
    assert.doesNotMatch(again.stderr(), /nicht verfügbar/);
  } finally {
    await Promise.all(windows.map((w) => endWindow(w.child, w.exited)));
    rmSync(home, { recursive: true, force: true });
  }
});
