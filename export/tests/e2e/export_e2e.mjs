// The data export end to end: the web user interface's export flow in Chromium, against the real
// shell (velmari-testhost) and the local stand-in of the service, and the archive it leaves in
// the Downloads folder checked with unzip, zipinfo and a JSON Schema validator. The Downloads
// folder is a link to a folder elsewhere that holds files of the export's temporary names from
// other programs: one that a program holds locked and still writes, ones written and closed, the
// user's own at the name the export would take; each of them stays byte for byte.
//
//   node export_e2e.mjs <velmari-testhost> <artifacts folder>
//
// It starts its parts through the end-to-end harness (webui/tests/e2e/harness.mjs), the stand-in on
// its fixed local origins, so CTest runs it inside a network namespace of its own
// (scripts/in-netns.sh). Exit status 0 when every check held.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync, symlinkSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import {
  SOURCE as root,
  bundleModules,
  control,
  launchBrowser,
  modulePage,
  serviceApi,
  startStandin,
  startTestHost,
  runMain,
} from '../../../webui/tests/e2e/harness.mjs';

const [testhostPath, artifacts] = process.argv.slice(2);
let work = null;
let writer = null;

// Another program that holds `file` locked (flock) and appends a numbered line every few
// milliseconds until it is stopped.
async function startLockedWriter(file) {
  const child = spawn('flock', ['-x', file, 'sh', '-c',
    'i=0; while :; do i=$((i+1)); printf "line %08d\\n" $i >> "$0"; sleep 0.005; done', file],
  { stdio: 'ignore', detached: true });
  while (!existsSync(file) || statSync(file).size < 14) await new Promise((r) => setTimeout(r, 10));
  return {
    stop: () => new Promise((resolve) => {
      child.once('exit', resolve);
      process.kill(-child.pid, 'SIGTERM');
    }),
  };
}

async function main() {
  mkdirSync(artifacts, { recursive: true });
  work = mkdtempSync(join(tmpdir(), 'velmari-export-e2e-'));
  const home = join(work, 'home');
  mkdirSync(home);
  const today = new Date().toISOString().slice(0, 10);
  const elsewhere = join(work, 'elsewhere');
  mkdirSync(elsewhere);
  symlinkSync(elsewhere, join(home, 'Downloads'));
  const others = {
    [`velmari-export-${today}.zip.part`]: "the user's own file\n",
    [`velmari-export-${today}-3.zip.part`]: 'written and closed by another program\n',
    'velmari-export-2026-01-31.zip.part': 'written and closed by another program\n',
  };
  for (const [name, bytes] of Object.entries(others)) writeFileSync(join(elsewhere, name), bytes);
  const lockedPart = join(elsewhere, `velmari-export-${today}-2.zip.part`);
  writer = await startLockedWriter(lockedPart);

  await startStandin();
  const key = randomBytes(16).toString('hex');
  const { base } = await startTestHost({ testhost: testhostPath, dataDir: join(work, 'data'), key, args: ['--home', home] });

  // The account, its channel and one post with a medium (a real JPEG made by ffmpeg), on the
  // stand-in.
  const { accounts } = await control('POST', '/seed', {
    accounts: [{ email: 'ada@example.org', acceptedTermsVersion: 1, session: true,
      channels: [{ kind: 'linkedin_member', name: 'Ada' }] }],
  });
  const account = accounts[0];
  const token = account.session.access_token;
  const api = serviceApi(token);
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
  const script = await bundleModules(`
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
        };`);

  const browser = await launchBrowser();
  try {
    const page = await modulePage(browser, { base, key, script });
    const path = await page.evaluate(([t, id]) => window.velmariExport(t, id), [token, account.accountId]);
    await page.screenshot({ path: join(artifacts, 'export-e2e.png') });

    await writer.stop();
    writer = null;

    // The archive, under the first name whose ".part" twin was free; every other program's file
    // as it left it.
    const downloads = join(home, 'Downloads');
    assert.equal(path, join(downloads, `velmari-export-${today}-4.zip`));
    assert.deepEqual(readdirSync(elsewhere).sort(),
      [path.split('/').pop(), ...Object.keys(others), lockedPart.split('/').pop()].sort());
    for (const [name, bytes] of Object.entries(others)) assert.equal(readFileSync(join(elsewhere, name), 'utf8'), bytes, name);
    const lines = readFileSync(lockedPart, 'utf8');
    const count = lines.length / 14;
    assert.ok(count >= 1 && Number.isInteger(count), lines);
    assert.equal(lines, Array.from({ length: count }, (_, i) => `line ${String(i + 1).padStart(8, '0')}\n`).join(''));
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

runMain(main, () => {
  if (writer !== null) writer.stop();
  if (work !== null) rmSync(work, { recursive: true, force: true });
});
