import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { BackupError, createBackupPort } from './backupPort.js';
import {
  BACKUP_BUSY_RETRY_MS, BACKUP_BUSY_MINUTES, backupErrorText, createBackupBackground, pendingDiscards, restoreBackup, setUpBackup,
  syncBackup, turnOffBackup, changeBackupPassword,
} from './backupSync.js';
import { appTexts } from '../texts/index.js';
import { createSessionGuard } from '../app/sessionGuard.js';

const de = appTexts.de.backup;

const ACCOUNT = '0f8c2a51-7d3e-4b6a-9c1d-2e5f7a8b9c0d';
const fp = (items) => [...items].sort().join('|').padEnd(64, '.').slice(0, 64);

// The shell side: local data is a set of entries; a seal's fingerprint names the set, an envelope
// carries it with the password it was sealed under.
function fakeShell() {
  const shell = {
    data: new Set(['a']), active: null, pending: null, revision: null, fingerprint: null,
    calls: [], failures: {},
  };
  const fail = (name) => {
    const f = shell.failures[name];
    if (f) { if (!f.keep) delete shell.failures[name]; throw f.error; }
  };
  const commands = {
    backup_status: () => ({ configured: shell.active !== null, revision: shell.revision, fingerprint: shell.fingerprint }),
    backup_stage: ({ password }) => {
      if (password.length < 10) throw { code: 'password_too_short', message: 'Passwort zu kurz (mindestens 10 Zeichen)' };
      shell.pending = password;
      return null;
    },
    backup_seal: ({ pending }) => {
      const key = pending ? shell.pending : shell.active;
      if (!key) throw { code: 'password_needed', message: 'Passwort der Sicherung nötig' };
      return { envelope: JSON.stringify({ key, items: [...shell.data] }), fingerprint: fp(shell.data) };
    },
    backup_merge: ({ envelope }) => {
      const e = JSON.parse(envelope);
      if (e.key !== shell.active && e.key !== shell.pending) throw { code: 'password_needed', message: 'Passwort der Sicherung nötig' };
      if (e.key === shell.pending) { shell.active = shell.pending; shell.pending = null; }
      const before = shell.data.size;
      for (const i of e.items) shell.data.add(i);
      return { drafts: shell.data.size - before, deleted: 0, stats: 0, skipped: e.skipped ?? 0, fingerprint: fp(e.items) };
    },
    backup_restore: ({ password, envelope }) => {
      const e = JSON.parse(envelope);
      if (e.key !== password) throw { code: 'wrong_password', message: 'Passwort passt nicht zur Sicherung' };
      shell.active = password;
      const before = shell.data.size;
      for (const i of e.items) shell.data.add(i);
      return { drafts: shell.data.size - before, deleted: 0, stats: 0, skipped: e.skipped ?? 0, fingerprint: fp(e.items) };
    },
    backup_mark: ({ revision, fingerprint }) => { shell.revision = revision; shell.fingerprint = fingerprint ?? null; return null; },
    backup_activate: ({ revision, fingerprint }) => {
      shell.active = shell.pending; shell.pending = null; shell.revision = revision; shell.fingerprint = fingerprint; return null;
    },
    backup_discard: () => { shell.pending = null; return null; },
    backup_forget: () => { shell.active = null; shell.pending = null; shell.revision = null; shell.fingerprint = null; return null; },
  };
  shell.invoke = async (name, args) => {
    shell.calls.push(name);
    fail(name);
    return commands[name](args);
  };
  return shell;
}

// The service: one backup with a revision guard on completing an upload, a rate limit on creating
// one, and failures to inject per call.
function fakeService() {
  const svc = { backup: null, uploads: new Map(), next: 1, requests: [], failures: {}, rateLimited: false, discarded: [] };
  const fail = (name) => {
    const f = svc.failures[name];
    if (f) { if (f.times !== undefined && --f.times <= 0) delete svc.failures[name]; throw f.error; }
  };
  const apiError = (code) => Object.assign(new Error(code), { name: 'ApiClientError', code, status: 409, details: null });
  svc.api = {
    backup: async () => {
      fail('backup');
      return svc.backup && { revision: svc.backup.revision, sizeBytes: svc.backup.body.length, updatedAt: '2025-01-01T00:00:00Z', downloadUrl: `https://files.test/backup/${svc.backup.revision}` };
    },
    createBackupUpload: async (req) => {
      svc.requests.push(req);
      fail('createBackupUpload');
      if (svc.rateLimited) throw apiError('rate_limited');
      for (const id of req.discardUploadIds ?? []) svc.uploads.delete(id);
      const uploadId = `00000000-0000-4000-8000-${String(svc.next++).padStart(12, '0')}`;
      svc.uploads.set(uploadId, { base: req.baseRevision, body: null });
      return { uploadId, uploadUrl: `https://files.test/put/${uploadId}` };
    },
    completeBackupUpload: async (id) => {
      fail('completeBackupUpload');
      const u = svc.uploads.get(id);
      if (u.base !== (svc.backup ? svc.backup.revision : null)) throw apiError('version_conflict');
      svc.backup = { revision: (svc.backup?.revision ?? 0) + 1, body: u.body };
      svc.uploads.delete(id);
      return { revision: svc.backup.revision, sizeBytes: u.body.length, updatedAt: '2025-01-01T00:00:00Z' };
    },
    discardBackupUpload: async (id) => { fail('discardBackupUpload'); svc.discarded.push(id); svc.uploads.delete(id); },
    deleteBackup: async () => { svc.backup = null; },
  };
  svc.fetch = async (url, init = {}) => {
    fail('fetch');
    if (init.method === 'PUT') {
      const id = url.split('/').pop();
      svc.uploads.get(id).body = new TextDecoder().decode(init.body);
      return new Response(null, { status: 200 });
    }
    return new Response(svc.backup.body, { status: 200 });
  };
  return svc;
}

function world() {
  const shell = fakeShell();
  const svc = fakeService();
  const core = createBackupPort(shell.invoke);
  const context = { api: svc.api, core, accountId: ACCOUNT, fetch: svc.fetch };
  return { shell, svc, core, context };
}

// Another device that uploads `items` under `key` directly to the service.
function otherDeviceUploads(svc, key, items) {
  svc.backup = { revision: (svc.backup?.revision ?? 0) + 1, body: JSON.stringify({ key, items }) };
}

describe('the backup port', () => {
  test('shell failures with backup codes become BackupError, others pass unchanged', async () => {
    const failing = (error) => createBackupPort(async () => { throw error; });
    await expect(failing({ code: 'wrong_password', message: 'x' }).restore('p', ACCOUNT, 'e')).rejects.toMatchObject({ name: 'BackupError', code: 'wrong_password' });
    await expect(failing({ code: 'library_full', message: 'y' }).status(ACCOUNT)).rejects.toEqual({ code: 'library_full', message: 'y' });
  });
  const answers = [
    { name: 'a revision of 0', op: (p) => p.status(ACCOUNT), answer: { configured: true, revision: 0, fingerprint: null } },
    { name: 'a short fingerprint', op: (p) => p.seal(ACCOUNT), answer: { envelope: 'e', fingerprint: 'ab' } },
    { name: 'a negative count', op: (p) => p.merge(ACCOUNT, 'e'), answer: { drafts: -1, deleted: 0, stats: 0, skipped: 0, fingerprint: 'f'.repeat(64) } },
  ];
  for (const c of answers) {
    test(`an answer that fails its schema throws: ${c.name}`, async () => {
      await expect(c.op(createBackupPort(async () => c.answer))).rejects.toThrow();
    });
  }
});

describe('synchronisation with the service', () => {
  test('first backup of a new account: sealed, uploaded without a base, marked', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    const result = await syncBackup(w.context);
    expect(result).toMatchObject({ uploaded: true, merged: null, turnedOff: false, remote: { revision: 1 } });
    expect(w.svc.requests[0].baseRevision).toBeNull();
    expect(w.svc.requests[0]).not.toHaveProperty('discardUploadIds');
    expect(w.shell.revision).toBe(1);
    expect(w.shell.fingerprint).toBe(fp(['a']));
  });

  test('no change since the last sync uploads nothing', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    await syncBackup(w.context);
    const second = await syncBackup(w.context);
    expect(second.uploaded).toBe(false);
    expect(w.svc.requests).toHaveLength(1);
  });

  test("another device's revision is merged, then uploaded only when the local data held more", async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    await syncBackup(w.context);
    otherDeviceUploads(w.svc, 'passwort-123', ['a', 'b']);
    const merged = await syncBackup(w.context);
    expect(merged).toMatchObject({ uploaded: false, merged: { drafts: 1 } });
    expect(w.shell.revision).toBe(2);
    otherDeviceUploads(w.svc, 'passwort-123', ['c']);
    const more = await syncBackup(w.context);
    expect(more).toMatchObject({ uploaded: true, remote: { revision: 4 } });
    expect(w.svc.requests.at(-1).baseRevision).toBe(3);
  });

  test('three version conflicts in a row end in the conflict state', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    const conflict = Object.assign(new Error('version_conflict'), { code: 'version_conflict' });
    w.svc.failures.completeBackupUpload = { error: conflict, times: 3 };
    await expect(syncBackup(w.context)).rejects.toMatchObject({ name: 'BackupError', code: 'conflict' });
    expect(w.svc.requests).toHaveLength(3);
    expect(w.svc.discarded).toHaveLength(3);
  });

  test('a failed PUT discards the upload; a failed discard goes into the next request', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    w.svc.failures.fetch = { error: new TypeError(''), times: 1 };
    w.svc.failures.discardBackupUpload = { error: new Error('offline'), times: 1 };
    await expect(syncBackup(w.context)).rejects.toMatchObject({ name: 'ApiClientError', code: 'network', message: 'Netzwerkfehler' });
    const lost = pendingDiscards(w.core);
    expect(lost).toHaveLength(1);
    await syncBackup(w.context);
    expect(w.svc.requests[1].discardUploadIds).toEqual(lost);
    expect(pendingDiscards(w.core)).toEqual([]);
  });

  test('the backup turned off on another device forgets the keys and marks', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    await syncBackup(w.context);
    w.svc.backup = null;
    expect(await syncBackup(w.context)).toEqual({ remote: null, merged: null, uploaded: false, turnedOff: true });
    expect(w.shell.active).toBeNull();
    expect(w.shell.revision).toBeNull();
  });

  test('a password changed elsewhere answers password_needed; restore brings this device back', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    await syncBackup(w.context);
    otherDeviceUploads(w.svc, 'neues-passwort-1', ['a', 'x', 'y']);
    await expect(syncBackup(w.context)).rejects.toMatchObject({ code: 'password_needed' });
    await expect(restoreBackup(w.context, 'falsches-passwort')).rejects.toMatchObject({ code: 'wrong_password' });
    expect(w.shell.revision).toBe(1);
    const restored = await restoreBackup(w.context, 'neues-passwort-1');
    expect(restored.merged.drafts).toBe(2);
    expect(w.shell.active).toBe('neues-passwort-1');
    expect(w.shell.revision).toBe(2);
  });
});

describe('set-up, password change and turning off', () => {
  test('a failed set-up discards the staged key and keeps the active one', async () => {
    const w = world();
    w.shell.active = 'altes-passwort';
    w.svc.failures.fetch = { error: new TypeError('offline'), times: 1 };
    await expect(setUpBackup(w.context, 'neues-passwort', null)).rejects.toMatchObject({ code: 'network', message: 'offline' });
    expect(w.shell.pending).toBeNull();
    expect(w.shell.active).toBe('altes-passwort');
    expect(w.shell.calls.at(-1)).toBe('backup_discard');
  });

  test('a moved revision refuses the set-up as changed, and a short password stops at once', async () => {
    const w = world();
    otherDeviceUploads(w.svc, 'fremd-passwort', ['z']);
    await expect(setUpBackup(w.context, 'neues-passwort', null)).rejects.toMatchObject({ code: 'changed' });
    expect(w.shell.pending).toBeNull();
    await expect(setUpBackup(w.context, 'kurz', 1)).rejects.toMatchObject({ code: 'password_too_short' });
    expect(w.svc.requests).toHaveLength(0);
  });

  test('set-up over a locked backup replaces it and activates the new key', async () => {
    const w = world();
    otherDeviceUploads(w.svc, 'fremd-passwort', ['z']);
    const result = await setUpBackup(w.context, 'neues-passwort', 1);
    expect(result).toMatchObject({ uploaded: true, remote: { revision: 2 } });
    expect(w.shell.active).toBe('neues-passwort');
    expect(w.shell.revision).toBe(2);
    const changed = await changeBackupPassword(w.context, 'noch-ein-passwort');
    expect(changed.remote.revision).toBe(3);
    expect(w.shell.active).toBe('noch-ein-passwort');
    await turnOffBackup(w.context);
    expect(w.svc.backup).toBeNull();
    expect(w.shell.active).toBeNull();
  });

  test('the flows of one port run one after another', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    const order = [];
    const a = syncBackup(w.context).then(() => order.push('sync'));
    const b = turnOffBackup(w.context).then(() => order.push('off'));
    await Promise.all([a, b]);
    expect(order).toEqual(['sync', 'off']);
  });
});

describe('the background sync', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function background(w) {
    const state = { backupState: null, backupPasswordNeeded: false, backupUnavailable: false };
    let session = 1;
    let signedIn = true;
    let running = null;
    const scope = {
      current: () => { const s = session; return () => s === session; },
      single: (run) => () => {
        if (!signedIn) return Promise.resolve();
        if (running) return running;
        running = run().finally(() => { running = null; });
        return running;
      },
    };
    const toasts = [];
    const logged = [];
    const bg = createBackupBackground({
      state,
      getContext: () => (signedIn ? w.context : null),
      session: scope,
      toast: (text, bad) => toasts.push([text, bad]),
      texts: () => appTexts.de,
      log: { error: (e) => logged.push(e) },
    });
    return { bg, state, toasts, logged, newSession: () => { session += 1; }, signOut: () => { signedIn = false; } };
  }

  test('ten edits give one sync 30 s after the last', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    const b = background(w);
    for (let i = 0; i < 10; i += 1) {
      b.bg.scheduleBackupSync();
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(w.svc.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(28999);
    expect(w.svc.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runOnlyPendingTimersAsync();
    expect(w.svc.requests).toHaveLength(1);
    expect(b.state.backupState).toMatchObject({ kind: 'on', remote: { revision: 1 } });
  });

  test('busy postpones the next sync by 660,000 ms, replacing the 30 s wait', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    w.svc.rateLimited = true;
    const b = background(w);
    b.bg.scheduleBackupSync();
    await vi.advanceTimersByTimeAsync(30000);
    expect(w.svc.requests).toHaveLength(1);
    expect(b.logged[0]).toMatchObject({ code: 'busy' });
    w.svc.rateLimited = false;
    await vi.advanceTimersByTimeAsync(BACKUP_BUSY_RETRY_MS - 1);
    expect(w.svc.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await vi.runOnlyPendingTimersAsync();
    expect(w.svc.requests).toHaveLength(2);
  });

  test('password_needed raises the flag and a bad toast; turned off elsewhere toasts', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    otherDeviceUploads(w.svc, 'neues-passwort-1', ['q']);
    const b = background(w);
    await b.bg.autoSyncBackup();
    expect(b.state.backupPasswordNeeded).toBe(true);
    expect(b.toasts).toEqual([[de.passwordNeeded, true]]);
    w.shell.revision = 1;
    w.svc.backup = null;
    await b.bg.autoSyncBackup();
    expect(b.toasts.at(-1)).toEqual([de.turnedOffElsewhere, false]);
    expect(b.state.backupPasswordNeeded).toBe(false);
    expect(b.state.backupState).toEqual({ kind: 'off' });
  });

  test('nothing runs without a key or after sign-out', async () => {
    const w = world();
    const b = background(w);
    await b.bg.autoSyncBackup();
    expect(w.shell.calls).toEqual(['backup_status']);
    w.shell.active = 'passwort-123';
    b.signOut();
    b.bg.scheduleBackupSync();
    await vi.advanceTimersByTimeAsync(30000);
    expect(w.svc.requests).toHaveLength(0);
  });

  test('the result of a stale session is dropped', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    otherDeviceUploads(w.svc, 'passwort-123', ['a', 'b']);
    w.svc.backup.body = JSON.stringify({ key: 'passwort-123', items: ['a', 'b'], skipped: 2 });
    const b = background(w);
    const run = b.bg.autoSyncBackup();
    b.newSession();
    await run;
    expect(b.toasts).toEqual([]);
    expect(b.state.backupState).toBeNull();
    const fresh = b.bg.autoSyncBackup();
    await fresh;
    expect(b.state.backupState).toMatchObject({ kind: 'on' });
  });

  test('skipped entries of a merge are toasted as bad; reset clears the state', async () => {
    const w = world();
    w.shell.active = 'passwort-123';
    otherDeviceUploads(w.svc, 'passwort-123', ['a', 'b']);
    w.svc.backup.body = JSON.stringify({ key: 'passwort-123', items: ['a', 'b'], skipped: 2 });
    const b = background(w);
    await b.bg.autoSyncBackup();
    expect(b.toasts).toEqual([[de.skipped(2), true]]);
    b.bg.scheduleBackupSync();
    b.bg.resetBackupSync();
    expect(b.state).toEqual({ backupState: null, backupPasswordNeeded: false, backupUnavailable: false });
    const before = w.shell.calls.length;
    await vi.advanceTimersByTimeAsync(30000);
    expect(w.shell.calls.length).toBe(before);
  });

  test('refresh without a signed-in account marks the state unavailable', async () => {
    const w = world();
    const b = background(w);
    b.signOut();
    await b.bg.refreshBackupState();
    expect(b.state).toMatchObject({ backupState: null, backupUnavailable: true });
  });
});

test('the texts of the failure codes', () => {
  const cases = [
    ['wrong_password', null, de.wrongPassword], ['password_too_short', null, de.passwordShort(10)],
    ['password_needed', null, de.passwordNeeded], ['conflict', null, de.conflict],
    ['busy', BACKUP_BUSY_MINUTES, de.busy(11)], ['busy', null, de.busyLater],
    ['changed', null, de.changed], ['invalid', null, de.unreadable],
    ['not_found', null, null], ['store', null, null], ['secret', null, null],
  ];
  for (const [code, minutes, want] of cases) expect(backupErrorText(appTexts.de, code, minutes)).toBe(want);
  expect(de.restored(5) + '. ' + de.skipped(2)).toBe('5 Entwürfe übernommen. 2 Einträge der Sicherung ließen sich nicht lesen und wurden übersprungen.');
});

test('the spine drives the background through run, schedule and stop', async () => {
  vi.useFakeTimers();
  try {
    const w = world();
    w.shell.active = 'passwort-123';
    const state = { backupState: null, backupPasswordNeeded: false, backupUnavailable: false };
    const guard = createSessionGuard();
    guard.begin();
    const bg = createBackupBackground({ state, getContext: () => w.context, session: guard, toast: () => {}, texts: () => appTexts.de });
    bg.schedule();
    await vi.advanceTimersByTimeAsync(30000);
    await vi.runOnlyPendingTimersAsync();
    expect(w.svc.requests).toHaveLength(1);
    await bg.run();
    expect(state.backupState).toMatchObject({ kind: 'on', remote: { revision: 1 } });
    bg.schedule();
    guard.end();
    bg.stop();
    await vi.advanceTimersByTimeAsync(30000);
    expect(w.svc.requests).toHaveLength(1);
    expect(state.backupState).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});

test('BackupError carries its code', () => {
  const e = new BackupError('busy', 'Zu viele laufende Sicherungen');
  expect(e).toBeInstanceOf(Error);
  expect([e.name, e.code, e.message]).toEqual(['BackupError', 'busy', 'Zu viele laufende Sicherungen']);
});
