// The encrypted backup end to end, from the page: the real web user interface in Chromium
// (playwright-core), served by velmari-testhost (the real native core, local build variant) against
// the local stand-in of the service. A new user signs in on computer A, sets up a backup password
// through the page's own backup flows, an assistant changes the draft over the bridge and the
// page's background synchronisation uploads it; the stand-in holds only the sealed envelope.
// Computer B, with an empty data folder, refuses a wrong password and restores with the right one,
// and its page shows the changed draft.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's origins and
// the bridge are fixed ports). Needs VELMARI_TESTHOST and VELMARI_SOURCE_DIR.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const SOURCE = process.env.VELMARI_SOURCE_DIR;
const TESTHOST = process.env.VELMARI_TESTHOST;
const ARTIFACTS = join(SOURCE, 'ci-artifacts');
const CONTROL = 'http://127.0.0.1:18819';
const API = 'http://127.0.0.1:18812/v1';
const BRIDGE = 'http://127.0.0.1:47811/v1';
const BRIDGE_SECRET = 'b'.repeat(64);
const KEY = 'e2e-backup-key';
const EMAIL = 'backup@example.org';
const PASSWORD = 'ein-langes-passwort';
const DRAFT_ID = '6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70';

const children = [];
const folders = [];

// Starts a process and resolves with it once a line of its output matches `ready`.
function startProcess(command, args, ready, env = {}) {
  const child = spawn(command, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  let output = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} did not start:\n${output}`)), 30000);
    const onLine = (line) => {
      output += `${line}\n`;
      const m = ready.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ child, match: m });
      }
    };
    createInterface({ input: child.stdout }).on('line', onLine);
    createInterface({ input: child.stderr }).on('line', onLine);
    child.on('exit', (code) => reject(new Error(`${command} ended (${code}):\n${output}`)));
  });
}

async function call(base, method, path, { body, headers = {} } = {}) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { ...(body !== undefined ? { 'content-type': 'application/json' } : {}), ...headers },
    body: body !== undefined ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  return { status: res.status, value: text ? JSON.parse(text) : null };
}

async function control(method, path, body) {
  const r = await call(CONTROL, method, path, { body });
  if (r.status >= 300) throw new Error(`control ${method} ${path}: ${r.status} ${JSON.stringify(r.value)}`);
  return r.value;
}

async function until(what, probe, limitMs = 90000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const found = await probe();
    if (found) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

let browser;
before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  await startProcess(process.execPath, [join(SOURCE, 'standin/main.mjs'), '--memory'], /velmari stand-in ready/);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
});
after(async () => {
  await browser?.close();
  for (const c of children) c.kill('SIGTERM');
  for (const d of folders) rmSync(d, { recursive: true, force: true });
});

// One computer: a test host on a data folder of its own and the application's page on it.
async function computer(name, env = {}) {
  const dir = mkdtempSync(join(tmpdir(), `velmari-backup-e2e-${name}-`));
  folders.push(dir);
  const host = await startProcess(TESTHOST, ['--data-dir', join(dir, 'data'), '--port', '0'],
    /listening on (http:\/\/127\.0\.0\.1:\d+)/, { VELMARI_TESTHOST_KEY: KEY, ASAN_OPTIONS: 'detect_leaks=0', ...env });
  const base = host.match[1];
  const context = await browser.newContext({ locale: 'de-DE', timezoneId: 'Europe/Berlin' });
  await context.addInitScript((key) => {
    window.__VELMARI_TESTHOST__ = { key };
  }, KEY);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(base);
  const ipc = async (command, args = {}) => {
    const r = await call(base, 'POST', `/ipc/${encodeURIComponent(command)}`, { body: args, headers: { 'x-invoke-key': KEY } });
    if (r.status !== 200) throw new Error(`${command}: ${r.status} ${JSON.stringify(r.value)}`);
    return r.value;
  };
  // A backup flow of the page (`velmariPage.backup`) on the page's own signed-in context; a
  // failure comes back as {failed: code}.
  const flow = (name, ...args) =>
    page.evaluate(async ([n, a]) => {
      const { app, backup } = window.velmariPage;
      try {
        return { done: await backup[n](app.backupContext(), ...a) };
      } catch (e) {
        return { failed: e?.code ?? String(e) };
      }
    }, [name, args]);
  const appState = (pick) => page.evaluate(pick, null);
  return { page, dir, ipc, flow, appState, errors };
}

// The sign-in as a new user makes it: the address, the code the stand-in sent, the first screen.
async function signIn(page) {
  await page.getByLabel('E-Mail-Adresse').fill(EMAIL);
  await page.getByRole('button', { name: 'Code senden' }).click();
  await page.getByText(`Wir haben einen Code an ${EMAIL} geschickt.`).waitFor();
  const { code } = await control('GET', `/codes?email=${encodeURIComponent(EMAIL)}`);
  await page.getByLabel('Code aus der E-Mail').fill(code);
  await page.getByRole('button', { name: 'Anmelden', exact: true }).click();
  await page.getByRole('heading', { name: 'Kalender' }).waitFor();
  await page.getByRole('status').filter({ has: page.locator('.dot') }).filter({ hasText: 'Alles gespeichert' }).waitFor();
}

function draft(text, updatedAt) {
  return {
    id: DRAFT_ID, channelIds: ['11111111-1111-4111-8111-111111111111'], text, media: [], variants: [],
    sendTime: null, origin: { kind: 'self' }, createdAt: '2025-01-01T09:00:00.000Z', updatedAt,
  };
}

test('a backup set up on one computer, changed and synchronised, restores into an empty data folder', { timeout: 420000 }, async () => {
  // Computer A: a new user signs in, has one draft and sets up the backup password.
  const a = await computer('a', { VELMARI_TESTHOST_BRIDGE_SECRET: BRIDGE_SECRET });
  await signIn(a.page);
  const accountId = await a.appState(() => window.velmariPage.app.appState.me.accountId);
  assert.match(accountId, /^[0-9a-f-]{36}$/);
  await a.ipc('draft_save', { accountId, draft: draft('Erster Stand', '2025-01-01T09:00:00.000Z'), baseUpdatedAt: null });
  await a.page.evaluate(() => window.velmariPage.app.loadDrafts());

  assert.deepEqual(await a.flow('setUpBackup', 'kurz', null), { failed: 'password_too_short' });
  const setUp = await a.flow('setUpBackup', PASSWORD, null);
  assert.equal(setUp.done?.remote?.revision, 1, JSON.stringify(setUp));
  assert.equal(setUp.done.uploaded, true);
  await a.page.evaluate(() => window.velmariPage.app.refreshBackupState());
  assert.deepEqual(await a.appState(() => window.velmariPage.app.appState.backupState.kind), 'on');

  // The assistant changes the draft over the bridge; the page hears of it and its background
  // synchronisation uploads the change after the quiet time.
  const headers = { authorization: `Bearer ${BRIDGE_SECRET}` };
  const listed = await until('the bridge to know the account', async () => {
    const r = await call(BRIDGE, 'GET', '/drafts', { headers });
    return r.status === 200 && r.value;
  });
  const stored = listed.drafts.find((d) => d.id === DRAFT_ID);
  assert.ok(stored, `the bridge lists the draft: ${JSON.stringify(listed)}`);
  const changed = await call(BRIDGE, 'PUT', '/drafts', {
    headers,
    body: { expectedUpdatedAt: stored.updatedAt, draft: { ...stored, text: 'Geheimer zweiter Stand' } },
  });
  assert.equal(changed.status, 200, JSON.stringify(changed.value));
  await until('the page to show the changed draft', () =>
    a.appState(() => window.velmariPage.app.appState.drafts.some((d) => d.draft?.text === 'Geheimer zweiter Stand')));
  const token = JSON.parse(await a.ipc('secret_get', { key: 'sb-127-auth-token' })).access_token;
  const service = { authorization: `Bearer ${token}`, 'x-velmari-client': 'desktop' };
  const record = await until('the background synchronisation to upload revision 2', async () => {
    const r = await call(API, 'GET', '/backup', { headers: service });
    return r.status === 200 && r.value.backup?.revision === 2 && r.value.backup;
  });
  await until('the page to show revision 2', () =>
    a.appState(() => window.velmariPage.app.appState.backupState?.remote?.revision === 2));
  await a.page.screenshot({ path: join(ARTIFACTS, 'backup-e2e-a.png') });

  // The service holds only the sealed envelope.
  const envelope = await fetch(record.downloadUrl).then((r) => r.text());
  const parsed = JSON.parse(envelope);
  assert.equal(parsed.cipher, 'xchacha20poly1305');
  assert.equal(parsed.kdf.algorithm, 'argon2id');
  assert.ok(!envelope.includes('Geheimer') && !envelope.includes('Erster Stand'), 'no draft text is readable at the service');
  assert.equal(record.sizeBytes, Buffer.byteLength(envelope));

  // Computer B: an empty data folder. After the sign-in the page (as the settings view reads it)
  // finds a backup it cannot open yet.
  const b = await computer('b');
  await signIn(b.page);
  await b.page.evaluate(() => window.velmariPage.app.refreshBackupState());
  assert.equal(await b.appState(() => window.velmariPage.app.appState.backupState?.kind), 'locked');
  assert.deepEqual(await b.ipc('drafts_list'), []);

  // A wrong password is refused and leaves nothing behind; the right one restores the change.
  assert.deepEqual(await b.flow('restoreBackup', 'ein-falsches-passwort'), { failed: 'wrong_password' });
  assert.deepEqual(await b.ipc('drafts_list'), []);
  assert.equal((await b.ipc('backup_status', { accountId })).configured, false);
  const restored = await b.flow('restoreBackup', PASSWORD);
  assert.equal(restored.done?.merged?.drafts, 1, JSON.stringify(restored));
  await until('the page on B to show the restored draft', () =>
    b.appState(() => window.velmariPage.app.appState.drafts.some((d) => d.draft?.text === 'Geheimer zweiter Stand')));
  const drafts = await b.ipc('drafts_list');
  assert.equal(drafts.length, 1);
  assert.equal(drafts[0].draft.text, 'Geheimer zweiter Stand');
  assert.deepEqual(await b.ipc('backup_status', { accountId }), {
    configured: true, revision: 2, fingerprint: (await a.ipc('backup_status', { accountId })).fingerprint,
  });
  await b.page.screenshot({ path: join(ARTIFACTS, 'backup-e2e-b.png') });
  assert.deepEqual([...a.errors, ...b.errors], []);
});
