// The data export end to end: the web user interface's export flow in Chromium, against the real
// shell (velmari-testhost) and the local stand-in of the service, and the archive it leaves in
// the Downloads folder checked with unzip, zipinfo and a JSON Schema validator.
//
//   node export_e2e.mjs <velmari-testhost> <artifacts folder>
//
// It starts its own stand-in on the fixed local origins, so it runs itself again inside a network
// namespace of its own when the machine allows one. Exit status 0 when every check held.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import * as esbuild from 'esbuild';
import { chromium } from 'playwright-core';
import { control } from '../../../standin/test/helpers.mjs';

const [testhostPath, artifacts] = process.argv.slice(2);
const root = fileURLToPath(new URL('../../../', import.meta.url));
const children = [];
let work = null;

function start(command, args, env, ready) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
    children.push(child);
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(ready);
      if (m) resolve({ child, match: m });
    });
    child.on('exit', (code) => reject(new Error(`${command} ended with ${code}: ${out}`)));
  });
}

async function main() {
  mkdirSync(artifacts, { recursive: true });
  work = mkdtempSync(join(tmpdir(), 'velmari-export-e2e-'));
  const home = join(work, 'home');
  mkdirSync(home);

  await start(process.execPath, [join(root, 'standin/main.mjs'), '--memory'], {}, /velmari stand-in ready/);
  const key = randomBytes(16).toString('hex');
  const host = await start(testhostPath, ['--data-dir', join(work, 'data'), '--home', home],
    { VELMARI_TESTHOST_KEY: key }, /listening on (http:\/\/127\.0\.0\.1:\d+)/);
  const base = host.match[1];

  // The account, its channel and one post with a medium (a real JPEG made by ffmpeg), on the
  // stand-in.
  const { accounts } = await control('POST', '/seed', {
    accounts: [{ email: 'ada@example.org', acceptedTermsVersion: 1, session: true,
      channels: [{ kind: 'linkedin_member', name: 'Ada' }] }],
  });
  const account = accounts[0];
  const token = account.session.access_token;
  const api = async (method, path, body) => {
    const res = await fetch(`http://127.0.0.1:18812/v1${path}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'x-velmari-client': 'desktop', 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
  const jpeg = join(work, 'medium.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=1', '-frames:v', '1', jpeg]);
  const bytes = readFileSync(jpeg);
  const upload = await api('POST', '/media', { kind: 'image', mimeType: 'image/jpeg', sizeBytes: bytes.length, widthPx: 64, heightPx: 48 });
  const put = await fetch(upload.uploadUrl, { method: 'PUT', headers: { 'content-type': 'image/jpeg' }, body: bytes });
  assert.ok(put.ok, `PUT ${put.status}`);
  await api('POST', `/media/${upload.mediaId}/complete`);
  const at = new Date(Date.now() + 3_600_000);
  at.setUTCSeconds(0, 0);
  await api('POST', '/posts', {
    channelIds: [account.channels[0]], text: 'Mit Bild', media: [{ mediaId: upload.mediaId }],
    sendTime: { at: at.toISOString(), timeZone: 'UTC' },
  });

  // The page's code: the service client, the shell's command call and the export flow, bundled
  // for the local build variant.
  const bundle = await esbuild.build({
    stdin: {
      contents: `
        import { createApiClient } from './webui/src/api/client.js';
        import { invoke, invokeRaw } from './webui/src/native/ipc.js';
        import { exportAndReveal } from './webui/src/export/dataExport.js';
        import { API_ORIGIN } from '@velmari/contract';
        window.velmariExport = async (token, accountId) => {
          await invoke('profile_open', { accountId });
          const api = createApiClient({ baseUrl: API_ORIGIN, client: 'desktop', accessToken: async () => token });
          try {
            return await exportAndReveal({ api, invoke, invokeRaw }, accountId);
          } catch (e) {
            // Schema mismatches and command errors are no Error of their own: say what they hold.
            throw new Error(e?.issues ? JSON.stringify(e.issues) : e instanceof Error ? e.message : JSON.stringify(e));
          }
        };`,
      resolveDir: root,
    },
    bundle: true,
    format: 'iife',
    conditions: ['velmari-local'],
    write: false,
  });

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  try {
    const context = await browser.newContext({ bypassCSP: true });
    await context.addInitScript(`window.__VELMARI_TESTHOST__ = ${JSON.stringify({ key, base })};`);
    const page = await context.newPage();
    page.on('console', (m) => console.log(`page: ${m.text()}`));
    await page.goto(`${base}/`);
    await page.addScriptTag({ content: bundle.outputFiles[0].text });
    const path = await page.evaluate(([t, id]) => window.velmariExport(t, id), [token, account.accountId]);
    await page.screenshot({ path: join(artifacts, 'export-e2e.png') });

    // The archive.
    const downloads = join(home, 'Downloads');
    assert.equal(path, join(downloads, `velmari-export-${new Date().toISOString().slice(0, 10)}.zip`));
    assert.deepEqual(readdirSync(downloads), [path.split('/').pop()]);
    const listing = execFileSync('zipinfo', ['-1', path], { encoding: 'utf8' }).trim().split('\n');
    assert.deepEqual(listing, ['velmari-export.json', `media/server/${upload.mediaId}.jpg`]);
    execFileSync('unzip', ['-t', path], { stdio: 'ignore' });
    assert.ok(execFileSync('unzip', ['-p', path, `media/server/${upload.mediaId}.jpg`]).equals(bytes));
    const documentPath = join(artifacts, 'velmari-export.json');
    writeFileSync(documentPath, execFileSync('unzip', ['-p', path, 'velmari-export.json']));
    execFileSync(process.execPath, [join(root, 'export/tests/validate-export.mjs'), join(root, 'contract/contract.json'), documentPath], { stdio: 'inherit' });
    const doc = JSON.parse(readFileSync(documentPath, 'utf8'));
    assert.equal(doc.account.email, 'ada@example.org');
    assert.equal(doc.posts.length, 1);
    assert.deepEqual(doc.serverMedia, [{ file: `server/${upload.mediaId}.jpg`, mediaId: upload.mediaId }]);
    assert.ok(!existsSync(join(work, 'data', 'accounts', account.accountId, 'export-staging')));
    console.log(`export end to end: ${path}`);
  } finally {
    await browser.close();
  }
}

function isolated() {
  if (process.env.VELMARI_E2E_NETNS === '1') return null;
  if (spawnSync('unshare', ['-n', '--', 'sh', '-c', 'ip link set lo up'], { stdio: 'ignore' }).status !== 0) return null;
  const quoted = [process.execPath, ...process.argv.slice(1)].map((a) => `'${a.replaceAll("'", "'\\''")}'`).join(' ');
  return spawnSync('unshare', ['-n', '--', 'sh', '-c', `ip link set lo up && exec ${quoted}`], {
    stdio: 'inherit',
    env: { ...process.env, VELMARI_E2E_NETNS: '1' },
  }).status ?? 1;
}

const outer = isolated();
if (outer !== null) process.exit(outer);
main()
  .then(() => 0, (e) => {
    console.error(e);
    return 1;
  })
  .then((status) => {
    for (const child of children) child.kill('SIGTERM');
    if (work !== null) rmSync(work, { recursive: true, force: true });
    process.exit(status);
  });
