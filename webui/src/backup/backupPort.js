// The backup port: the shell's nine backup commands, each answer checked by its schema, and the
// shell's failures with a backup code turned into BackupError. The port takes the shell's command
// call as its transport (`createBackupPort(invoke)`), so tests hand it a fake.
import { z } from 'zod';

export class BackupError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'BackupError';
    this.code = code;
  }
}

export const BACKUP_ERROR_CODES = Object.freeze([
  'wrong_password', 'password_needed', 'password_too_short', 'invalid',
  'conflict', 'changed', 'not_found', 'busy', 'store', 'secret',
]);

const Fingerprint = z.string().length(64);
const Count = z.int().min(0).max(Number.MAX_SAFE_INTEGER);

export const BackupStatus = z.object({
  configured: z.boolean(),
  revision: z.int().positive().max(Number.MAX_SAFE_INTEGER).nullable(),
  fingerprint: z.string().nullable(),
});
export const SealedBackup = z.object({ envelope: z.string().min(1), fingerprint: Fingerprint });
export const MergeSummary = z.object({
  drafts: Count, deleted: Count, stats: Count, skipped: Count, fingerprint: Fingerprint,
});
const Nothing = z.null();

function isShellFailure(e) {
  return e !== null && typeof e === 'object' && typeof e.message === 'string' &&
    BACKUP_ERROR_CODES.includes(e.code);
}

export function createBackupPort(invoke) {
  const call = async (command, args, schema) => {
    let answer;
    try {
      answer = await invoke(command, args);
    } catch (e) {
      if (isShellFailure(e)) throw new BackupError(e.code, e.message);
      throw e;
    }
    return schema.parse(answer ?? null);
  };
  return {
    status: (accountId) => call('backup_status', { accountId }, BackupStatus),
    stage: (password, accountId) => call('backup_stage', { password, accountId }, Nothing),
    seal: (accountId, pending = false) => call('backup_seal', { accountId, pending }, SealedBackup),
    merge: (accountId, envelope) => call('backup_merge', { accountId, envelope }, MergeSummary),
    restore: (password, accountId, envelope) =>
      call('backup_restore', { password, accountId, envelope }, MergeSummary),
    mark: (revision, fingerprint) => call('backup_mark', { revision, fingerprint }, Nothing),
    activate: (accountId, revision, fingerprint) =>
      call('backup_activate', { accountId, revision, fingerprint }, Nothing),
    discard: () => call('backup_discard', {}, Nothing),
    forget: () => call('backup_forget', {}, Nothing),
  };
}
