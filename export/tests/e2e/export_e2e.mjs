// The data export end to end: the web user interface's export flow in Chromium, against the real
// shell (velmari-testhost) and the local stand-in of the service, and the archive it leaves in
// the Downloads folder checked with unzip, zipinfo and a JSON Schema validator.
//
//   node export_e2e.mjs <velmari-testhost> <artifacts folder>
//
// It starts its parts through the end-to-end harness (webui/tests/e2e/harness.mjs), the stand-in on
// its fixed local origins, so CTest runs it inside a network namespace of its own
// (scripts/in-netns.sh). Exit status 0 when every check held.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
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

async function main() {
  mkdirSync(artifacts, { recursive: true });
  work = mkdtempSync(join(tmpdir(), 'velmari-export-e2e-'));
  const home = join(work, 'home');
  mkdirSync(home);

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

runMain(main, () => {
  if (work !== null) rmSync(work, { recursive: true, force: true });
});
