// The backup's road through the system on real parts: the web user interface's synchronisation
// module drives the real shell (velmari-testhost, over its HTTP command interface) and the local
// stand-in of the service. Set up a backup password, edit a draft, see the sealed upload at the
// stand-in, restore into a second, empty data folder and find the draft there.
//
//   VELMARI_TESTHOST=<path> node --conditions=velmari-local backup_road.mjs
// Run it in a network namespace of its own (the stand-in listens on fixed ports).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { API_ORIGIN } from '@velmari/contract';
import { createShellClient, testHostTransport } from '../../../webui/src/native/ipc.js';
import { createBackupPort } from '../../../webui/src/backup/backupPort.js';
import { restoreBackup, setUpBackup, syncBackup } from '../../../webui/src/backup/backupSync.js';

const root = fileURLToPath(new URL('../../../', import.meta.url));
const children = [];
const folders = [];

function start(command, args, readyPattern, env = {}) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${command} did not start: ${out}`)), 20000);
    const seen = (chunk) => {
      out += chunk;
      const m = out.match(readyPattern);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', (chunk) => { out += chunk; });
    child.on('exit', (code) => reject(new Error(`${command} ended with ${code}: ${out}`)));
  });
}

async function startShell() {
  const dir = mkdtempSync(join(tmpdir(), 'velmari-road-'));
  folders.push(dir);
  const key = randomBytes(16).toString('hex');
  const [, base] = await start(process.env.VELMARI_TESTHOST, ['--data-dir', dir], /listening on (http:\/\/127\.0\.0\.1:\d+)/,
    { VELMARI_TESTHOST_KEY: key });
  return createShellClient(testHostTransport({ key, base }));
}

// The service client's backup calls, as the web user interface makes them.
function serviceClient(token) {
  const call = async (method, path, body) => {
    const res = await fetch(`${API_ORIGIN}/v1${path}`, {
      method,
      headers: {
        accept: 'application/json', authorization: `Bearer ${token}`, 'x-velmari-client': 'desktop',
        ...(body ? { 'content-type': 'application/json' } : {}),
      },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    const value = text ? JSON.parse(text) : null;
    if (!res.ok) {
      throw Object.assign(new Error(value?.error?.message ?? `HTTP ${res.status}`),
        { name: 'ApiClientError', code: value?.error?.code ?? 'internal', status: res.status, details: value?.error ?? null });
    }
    return value;
  };
  return {
    backup: async () => (await call('GET', '/backup')).backup,
    createBackupUpload: (request) => call('POST', '/backup/uploads', request),
    completeBackupUpload: (id) => call('POST', `/backup/uploads/${id}/complete`),
    discardBackupUpload: (id) => call('DELETE', `/backup/uploads/${id}`),
    deleteBackup: () => call('DELETE', '/backup'),
  };
}

function draft(id, text, updatedAt) {
  return {
    id, channelIds: ['11111111-1111-4111-8111-111111111111'], text, media: [], variants: [],
    sendTime: null, origin: { kind: 'self' }, createdAt: '2025-01-01T09:00:00Z', updatedAt,
  };
}

async function main() {
  await start(process.execPath, ['--conditions=velmari-local', join(root, 'standin/main.mjs'), '--memory'], /velmari stand-in ready/);
  const seeded = await fetch('http://127.0.0.1:18819/seed', {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ accounts: [{ email: 'ada@example.org', acceptedTermsVersion: 1, session: true }] }),
  }).then((r) => r.json());
  const account = seeded.accounts[0];
  const { accountId } = account;
  assert.match(accountId, /^[0-9a-f-]{36}$/);
  const api = serviceClient(account.session.access_token);

  // Computer A: a draft, a backup password, an edit, a background sync.
  const a = await startShell();
  await a.invoke('profile_open', { accountId });
  const id = '6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70';
  await a.invoke('draft_save', { accountId, draft: draft(id, 'Erster Stand', '2025-01-01T09:00:00Z'), baseUpdatedAt: null });
  const contextA = { api, core: createBackupPort(a.invoke), accountId, fetch };
  const setUp = await setUpBackup(contextA, 'ein-langes-passwort', null);
  assert.equal(setUp.remote.revision, 1);
  await a.invoke('draft_save', {
    accountId, draft: draft(id, 'Geheimer zweiter Stand', '2025-01-02T09:00:00Z'), baseUpdatedAt: '2025-01-01T09:00:00Z',
  });
  const synced = await syncBackup(contextA);
  assert.equal(synced.uploaded, true);
  assert.equal(synced.remote.revision, 2);

  // The service holds only the sealed envelope.
  const stored = await api.backup();
  const envelope = await fetch(stored.downloadUrl).then((r) => r.text());
  const parsed = JSON.parse(envelope);
  assert.equal(parsed.cipher, 'xchacha20poly1305');
  assert.equal(parsed.kdf.algorithm, 'argon2id');
  assert.ok(!envelope.includes('Geheimer'), 'the draft text is not readable at the service');
  assert.equal(stored.sizeBytes, Buffer.byteLength(envelope));

  // Computer B: an empty data folder restores with the password and finds the edited draft.
  const b = await startShell();
  await b.invoke('profile_open', { accountId });
  const contextB = { api, core: createBackupPort(b.invoke), accountId, fetch };
  await assert.rejects(restoreBackup(contextB, 'ein-falsches-passwort'), { code: 'wrong_password' });
  const restored = await restoreBackup(contextB, 'ein-langes-passwort');
  assert.equal(restored.merged.drafts, 1);
  const drafts = await b.invoke('drafts_list');
  assert.equal(drafts.length, 1);
  assert.equal(drafts[0].draft.text, 'Geheimer zweiter Stand');
  assert.deepEqual(await b.invoke('backup_status', { accountId }), {
    configured: true, revision: 2, fingerprint: (await a.invoke('backup_status', { accountId })).fingerprint,
  });
  console.log('backup road: 1 passed, 0 failed');
}

try {
  await main();
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  for (const c of children) c.kill('SIGTERM');
  for (const d of folders) rmSync(d, { recursive: true, force: true });
}
