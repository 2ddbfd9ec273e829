// The encrypted backup end to end, from the page: the real web user interface in Chromium
// (playwright-core), served by velmari-testhost (the real native core, local build variant) against
// the local stand-in of the service. A new user signs in on computer A, sets up a backup password
// through the page's own backup flows, an assistant changes the draft over the bridge and the
// page's background synchronisation uploads it; the stand-in holds only the sealed envelope.
// Computer B, with an empty data folder, refuses a wrong password and restores with the right one,
// and its page shows the changed draft. Then computer A's database is damaged, and its backup
// brings the draft back there too.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's origins and
// the bridge are fixed ports). Needs VELMARI_TESTHOST and VELMARI_SOURCE_DIR.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, mkdirSync, openSync, readdirSync, readFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { API as API_ORIGIN, SOURCE, STORAGE_KEY, scenario, signIn, until, useStandinAndBrowser } from '../../../webui/tests/e2e/harness.mjs';

const ARTIFACTS = join(SOURCE, 'ci-artifacts');
const API = `${API_ORIGIN}/v1`;
const BRIDGE = 'http://127.0.0.1:47811/v1';
const BRIDGE_SECRET = 'b'.repeat(64);
const EMAIL = 'backup@example.org';
const PASSWORD = 'ein-langes-passwort';
const DRAFT_ID = '6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70';

async function call(base, method, path, { body, headers = {} } = {}) {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { ...(body !== undefined ? { 'content-type': 'application/json' } : {}), ...headers },
    body: body !== undefined ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  return { status: res.status, value: text ? JSON.parse(text) : null };
}

// What the page and the service get to on their own: asked every 250 ms, for up to 90 s.
const eventually = (what, probe) => until(what, probe, { ms: 90000, every: 250 });

useStandinAndBrowser();
const opened = [];

// One computer: a fresh test host and data folder with the application's page on it, signed in as
// the user. `ipc` calls a command and throws on a failure; `flow` runs a backup flow of the page
// (`velmariPage.backup`) on the page's own signed-in context, a failure coming back as
// {failed: code}.
async function computer(options) {
  const s = await scenario(options);
  opened.push(s);
  await signIn(s.page, EMAIL);
  const ipc = async (command, args = {}) => {
    const r = await s.ipc(command, args);
    if (r.status !== 200) throw new Error(`${command}: ${r.status} ${JSON.stringify(r.value)}`);
    return r.value;
  };
  const flow = (name, ...args) =>
    s.page.evaluate(async ([n, a]) => {
      const { app, backup } = window.velmariPage;
      try {
        return { done: await backup[n](app.backupContext(), ...a) };
      } catch (e) {
        return { failed: e?.code ?? String(e) };
      }
    }, [name, args]);
  const appState = (pick) => s.page.evaluate(pick, null);
  return { ...s, ipc, flow, appState };
}

function draft(text, updatedAt) {
  return {
    id: DRAFT_ID, channelIds: ['11111111-1111-4111-8111-111111111111'], text, media: [], variants: [],
    sendTime: null, origin: { kind: 'self' }, createdAt: '2025-01-01T09:00:00.000Z', updatedAt,
  };
}

async function backupRoad() {
  // Computer A: a new user signs in, has one draft and sets up the backup password.
  mkdirSync(ARTIFACTS, { recursive: true });
  const a = await computer({ env: { VELMARI_TESTHOST_BRIDGE_SECRET: BRIDGE_SECRET } });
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
  const listed = await eventually('the bridge to know the account', async () => {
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
  await eventually('the page to show the changed draft', () =>
    a.appState(() => window.velmariPage.app.appState.drafts.some((d) => d.draft?.text === 'Geheimer zweiter Stand')));
  const token = JSON.parse(await a.ipc('secret_get', { key: STORAGE_KEY })).access_token;
  const service = { authorization: `Bearer ${token}`, 'x-velmari-client': 'desktop' };
  const record = await eventually('the background synchronisation to upload revision 2', async () => {
    const r = await call(API, 'GET', '/backup', { headers: service });
    return r.status === 200 && r.value.backup?.revision === 2 && r.value.backup;
  });
  await eventually('the page to show revision 2', () =>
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
  const b = await computer({ reset: false });
  await b.page.evaluate(() => window.velmariPage.app.refreshBackupState());
  assert.equal(await b.appState(() => window.velmariPage.app.appState.backupState?.kind), 'locked');
  assert.deepEqual(await b.ipc('drafts_list'), []);

  // A wrong password is refused and leaves nothing behind; the right one restores the change.
  assert.deepEqual(await b.flow('restoreBackup', 'ein-falsches-passwort'), { failed: 'wrong_password' });
  assert.deepEqual(await b.ipc('drafts_list'), []);
  assert.equal((await b.ipc('backup_status', { accountId })).configured, false);
  const restored = await b.flow('restoreBackup', PASSWORD);
  assert.equal(restored.done?.merged?.drafts, 1, JSON.stringify(restored));
  await eventually('the page on B to show the restored draft', () =>
    b.appState(() => window.velmariPage.app.appState.drafts.some((d) => d.draft?.text === 'Geheimer zweiter Stand')));
  const drafts = await b.ipc('drafts_list');
  assert.equal(drafts.length, 1);
  assert.equal(drafts[0].draft.text, 'Geheimer zweiter Stand');
  assert.deepEqual(await b.ipc('backup_status', { accountId }), {
    configured: true, revision: 2, fingerprint: (await a.ipc('backup_status', { accountId })).fingerprint,
  });
  await b.page.screenshot({ path: join(ARTIFACTS, 'backup-e2e-b.png') });

  // Computer A's database is damaged (four bytes of its header overwritten while the profile is
  // closed): the open refuses it, leaves the file as it is and says the way back; the settings
  // then find a backup to open with the password, and the restore brings the draft back onto a
  // new database with the damaged file kept beside it.
  const account = join(a.dir, 'data', 'accounts', accountId);
  await a.ipc('profile_close');
  const fd = openSync(join(account, 'velmari.db'), 'r+');
  writeSync(fd, Buffer.from([0xde, 0xad, 0xbe, 0xef]), 0, 4, 2);
  closeSync(fd);
  const damaged = readFileSync(join(account, 'velmari.db'));
  const refused = await a.ipc('profile_open', { accountId }).then(() => null, (e) => e.message);
  assert.match(refused ?? '', /Datenbank beschädigt: .*Einstellungen › Sicherung › Passwort eingeben/, refused);
  assert.deepEqual(readFileSync(join(account, 'velmari.db')), damaged);
  await a.page.evaluate(() => window.velmariPage.app.refreshBackupState());
  assert.equal(await a.appState(() => window.velmariPage.app.appState.backupState?.kind), 'locked');
  const recovered = await a.flow('restoreBackup', PASSWORD);
  assert.equal(recovered.done?.merged?.drafts, 1, JSON.stringify(recovered));
  const back = await a.ipc('drafts_list');
  assert.equal(back.length, 1);
  assert.equal(back[0].draft.text, 'Geheimer zweiter Stand');
  const kept = readdirSync(account).filter((name) => /^velmari-beschaedigt-.*\.db$/.test(name));
  assert.equal(kept.length, 1, readdirSync(account).join(', '));
  assert.deepEqual(readFileSync(join(account, kept[0])), damaged);
  await eventually('the page on A to show the restored draft', () =>
    a.appState(() => window.velmariPage.app.appState.drafts.some((d) => d.draft?.text === 'Geheimer zweiter Stand')));
  await a.page.screenshot({ path: join(ARTIFACTS, 'backup-e2e-a-restored.png') });
  assert.deepEqual([...a.errors, ...b.errors], []);
}

test('a backup set up on one computer, changed and synchronised, restores into an empty data folder and onto a damaged one', { timeout: 420000 }, async () => {
  try {
    await backupRoad();
  } finally {
    for (const s of opened) await s.close();
  }
});
