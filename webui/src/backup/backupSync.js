// Backup synchronisation: keeps the one encrypted backup per account on the service in step with
// the local store. The shell does all cryptography and database work (the backup port); this
// module decides when to run it and moves envelope texts between the shell and the service.
//
// Invariants: the flows of one port run strictly one after another (`runBackupSerial`); an upload
// is always based on the revision the local data was last merged with, so the service's revision
// guard refuses an upload that would lose another device's data; a staged key that did not become
// active is discarded; a failed upload is discarded at once, and when that fails too its id is
// handed to the next upload request.
import { BACKUP_QUOTA, BACKUP_UPLOAD_WINDOW_MS, transferTimeoutMs } from '@velmari/contract';
import { ApiClientError } from '../api/client.js';
import { BackupError } from './backupPort.js';

export const SYNC_ROUNDS = 3;
export const BACKUP_SYNC_DELAY_MS = 30000;
export const BACKUP_BUSY_RETRY_MS = BACKUP_UPLOAD_WINDOW_MS; // 660,000 ms
export const BACKUP_BUSY_MINUTES = Math.ceil(BACKUP_BUSY_RETRY_MS / 60000);

const chains = new WeakMap();
const remembered = new WeakMap();

// A failure of a transfer to or from the storage address, as the service client reports its own.
export function transferError(code, message, status = null) {
  return new ApiClientError(code, message, status, null);
}

// Runs `operation` after every earlier operation of the same port has ended, failed or not.
export function runBackupSerial(port, operation) {
  const previous = chains.get(port) ?? Promise.resolve();
  const run = previous.then(() => operation());
  chains.set(port, run.catch(() => {}));
  return run;
}

function rememberedUploads(port) {
  let set = remembered.get(port);
  if (!set) remembered.set(port, (set = new Set()));
  return set;
}

// The upload ids of failed uploads whose discarding failed too (the port's memory, for tests).
export function pendingDiscards(port) {
  return [...rememberedUploads(port)];
}

const recordCopy = (r) => (r ? { revision: r.revision, sizeBytes: r.sizeBytes, updatedAt: r.updatedAt } : null);
const counts = (m) => ({ drafts: m.drafts, deleted: m.deleted, stats: m.stats, skipped: m.skipped });

async function withTransferLimit(context, bytes, send) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), transferTimeoutMs(bytes));
  try {
    return await send(controller.signal);
  } finally {
    clearTimeout(timer);
  }
}

export async function downloadBackup(context, record) {
  let response;
  try {
    response = await withTransferLimit(context, record.sizeBytes, (signal) => context.fetch(record.downloadUrl, { signal }));
  } catch (e) {
    throw transferError('network', e?.message || 'Netzwerkfehler');
  }
  if (!response.ok) {
    throw transferError('internal', `Sicherung laden: HTTP ${response.status}`, response.status);
  }
  try {
    return await response.text();
  } catch (e) {
    throw transferError('network', e?.message || 'Netzwerkfehler');
  }
}

export async function uploadBackup(context, envelope, baseRevision) {
  const bytes = new TextEncoder().encode(envelope);
  const discards = rememberedUploads(context.core);
  const request = { sizeBytes: bytes.byteLength, baseRevision };
  const ids = [...discards].slice(-BACKUP_QUOTA.unconfirmedUploads);
  if (ids.length > 0) request.discardUploadIds = ids;
  let ticket;
  try {
    ticket = await context.api.createBackupUpload(request);
  } catch (e) {
    if (e?.code === 'rate_limited') {
      discards.clear();
      throw new BackupError('busy', 'Zu viele laufende Sicherungen');
    }
    throw e;
  }
  discards.clear();
  try {
    let response;
    try {
      response = await withTransferLimit(context, bytes.byteLength, (signal) =>
        context.fetch(ticket.uploadUrl, {
          method: 'PUT', body: bytes, headers: { 'content-type': 'application/octet-stream' }, signal,
        }));
    } catch (e) {
      throw transferError('network', e?.message || 'Netzwerkfehler');
    }
    if (!response.ok) {
      throw transferError('internal', `Sicherung hochladen: HTTP ${response.status}`, response.status);
    }
    return await context.api.completeBackupUpload(ticket.uploadId);
  } catch (failure) {
    try {
      await context.api.discardBackupUpload(ticket.uploadId);
    } catch {
      discards.add(ticket.uploadId);
    }
    throw failure;
  }
}

// The sync loop itself, for the flows that run it inside their own serial slot.
async function syncRounds(context) {
  const { api, core, accountId } = context;
  for (let round = 0; round < SYNC_ROUNDS; round += 1) {
    let local = await core.status(accountId);
    const remote = await api.backup();
    if (remote === null && local.revision !== null) {
      await core.forget();
      return { remote: null, merged: null, uploaded: false, turnedOff: true };
    }
    let merged = null;
    if (remote !== null && remote.revision !== local.revision) {
      const envelope = await downloadBackup(context, remote);
      const summary = await core.merge(accountId, envelope);
      await core.mark(remote.revision, summary.fingerprint);
      merged = counts(summary);
      local = { revision: remote.revision, fingerprint: summary.fingerprint };
    }
    const sealed = await core.seal(accountId);
    if (remote !== null && remote.revision === local.revision && sealed.fingerprint === local.fingerprint) {
      return { remote: recordCopy(remote), merged, uploaded: false, turnedOff: false };
    }
    try {
      const record = await uploadBackup(context, sealed.envelope, remote ? remote.revision : null);
      await core.mark(record.revision, sealed.fingerprint);
      return { remote: recordCopy(record), merged, uploaded: true, turnedOff: false };
    } catch (e) {
      if (e?.code === 'version_conflict') continue;
      throw e;
    }
  }
  throw new BackupError('conflict', 'Ein anderes Gerät sichert gerade; später erneut versuchen');
}

async function setUpSteps(context, password, expectedRevision) {
  const { api, core, accountId } = context;
  await core.stage(password, accountId);
  let activating = false;
  try {
    const remote = await api.backup();
    if ((remote ? remote.revision : null) !== expectedRevision) {
      throw new BackupError('changed', 'Die Sicherung hat sich inzwischen geändert');
    }
    const sealed = await core.seal(accountId, true);
    let record;
    try {
      record = await uploadBackup(context, sealed.envelope, expectedRevision);
    } catch (e) {
      if (e?.code === 'version_conflict') throw new BackupError('changed', 'Die Sicherung hat sich inzwischen geändert');
      throw e;
    }
    activating = true;
    await core.activate(accountId, record.revision, sealed.fingerprint);
    return { remote: recordCopy(record), merged: null, uploaded: true, turnedOff: false };
  } catch (e) {
    if (!activating) {
      // The staged key goes; an active key stays in use. A failed discard does not hide the cause.
      await core.discard().catch(() => {});
    }
    throw e;
  }
}

export function syncBackup(context) {
  return runBackupSerial(context.core, () => syncRounds(context));
}

export function setUpBackup(context, password, expectedRevision) {
  return runBackupSerial(context.core, () => setUpSteps(context, password, expectedRevision));
}

export function changeBackupPassword(context, password) {
  return runBackupSerial(context.core, async () => {
    const synced = await syncRounds(context);
    if (synced.turnedOff) throw new BackupError('changed', 'Die Sicherung wurde auf einem anderen Gerät abgeschaltet');
    return setUpSteps(context, password, synced.remote ? synced.remote.revision : null);
  });
}

export function restoreBackup(context, password) {
  return runBackupSerial(context.core, async () => {
    const remote = await context.api.backup();
    if (remote === null) throw new BackupError('not_found', 'Keine Sicherung auf dem Server');
    const envelope = await downloadBackup(context, remote);
    const summary = await context.core.restore(password, context.accountId, envelope);
    await context.core.mark(remote.revision, summary.fingerprint);
    const synced = await syncRounds(context);
    return { ...synced, merged: counts(summary) };
  });
}

export function turnOffBackup(context) {
  return runBackupSerial(context.core, async () => {
    await context.api.deleteBackup();
    await context.core.forget();
  });
}

export function forgetBackupKeys(port) {
  return runBackupSerial(port, () => port.forget());
}

// The backup state for the settings view; reads only, does not queue behind the flows.
export async function readBackupState(context) {
  const [local, remote] = await Promise.all([context.core.status(context.accountId), context.api.backup()]);
  if (local.configured) return { kind: 'on', remote: recordCopy(remote) };
  if (remote === null) return { kind: 'off' };
  return { kind: 'locked', remote: recordCopy(remote) };
}

// The text of a backup failure's code from the app half of the text table (`t`), or null for the
// codes that have none (not_found, store, secret). `busyMinutes` null gives the text without a
// waiting time.
export function backupErrorText(t, code, busyMinutes = null) {
  switch (code) {
    case 'wrong_password': return t.backup.wrongPassword;
    case 'password_too_short': return t.backup.passwordShort(10);
    case 'password_needed': return t.backup.passwordNeeded;
    case 'conflict': return t.backup.conflict;
    case 'busy': return busyMinutes === null ? t.backup.busyLater : t.backup.busy(busyMinutes);
    case 'changed': return t.backup.changed;
    case 'invalid': return t.backup.unreadable;
    default: return null;
  }
}

// The background side, over the application state: `state` holds backupState,
// backupPasswordNeeded and backupUnavailable; `getContext` gives the signed-in context or null;
// `session` is the session scope ({current, single}); `toast(text, bad)` shows a notice; `texts`
// gives the app half of the text table in the user's language (`textsFor(l).app`).
export function createBackupBackground({ state, getContext, session, toast, texts, log = console }) {
  let timer = null;

  async function refreshBackupState() {
    const context = getContext();
    if (!context) {
      state.backupState = null;
      state.backupUnavailable = true;
      return;
    }
    const still = session.current();
    try {
      const next = await readBackupState(context);
      if (!still()) return;
      state.backupState = next;
      state.backupUnavailable = false;
    } catch (e) {
      if (still()) state.backupUnavailable = state.backupState === null;
      throw e;
    }
  }

  function scheduleBackupSync(delay = BACKUP_SYNC_DELAY_MS) {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      autoSyncBackup();
    }, delay);
  }

  const autoSyncBackup = session.single(async () => {
    const context = getContext();
    if (!context) return;
    const still = session.current();
    try {
      const local = await context.core.status(context.accountId);
      if (!still() || !local.configured) return;
      const result = await syncBackup(context);
      if (!still()) return;
      const t = texts();
      if (result.turnedOff) toast(t.backup.turnedOffElsewhere, false);
      if (result.merged && result.merged.skipped > 0) toast(t.backup.skipped(result.merged.skipped), true);
      state.backupPasswordNeeded = false;
    } catch (e) {
      if (!still()) return;
      if (e?.code === 'password_needed') {
        state.backupPasswordNeeded = true;
        toast(texts().backup.passwordNeeded, true);
      } else {
        log.error(e);
      }
      if (e?.code === 'busy') scheduleBackupSync(BACKUP_BUSY_RETRY_MS);
    }
    if (still()) {
      await refreshBackupState().catch((e) => log.error(e));
    }
  });

  function resetBackupSync() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    state.backupState = null;
    state.backupPasswordNeeded = false;
    state.backupUnavailable = false;
  }

  // run, schedule and stop are the names under which the application's spine drives the module.
  return {
    refreshBackupState, autoSyncBackup, scheduleBackupSync, resetBackupSync,
    run: autoSyncBackup, schedule: () => scheduleBackupSync(), stop: resetBackupSync,
  };
}
