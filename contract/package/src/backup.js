// The encrypted backup: the envelope and the plain content the native shell seals and opens,
// the service's records of a stored backup, and the size and time limits of moving one.
//
// Invariants: the kdf bounds limit what opening one envelope may cost and are the same bounds
// the native shell checks; transferTimeoutMs grows by one second per 125000 bytes, rounded up.
import { z } from "zod";
import { Day, Id, PositiveInt, Timestamp } from "./base.js";
import { AccountStats, PostStats } from "./results.js";
import { DraftRecord } from "./schedule.js";

export const BACKUP_MAX_BYTES = 52428800;
export const REQUEST_TIMEOUT_MS = 60000;
export const MIN_TRANSFER_BYTES_PER_SECOND = 125000;

export function transferTimeoutMs(bytes) {
  return REQUEST_TIMEOUT_MS + Math.ceil(bytes / MIN_TRANSFER_BYTES_PER_SECOND) * 1000;
}

export const BACKUP_UPLOAD_WINDOW_RESERVE_MS = 60000;
export const BACKUP_UPLOAD_WINDOW_MS =
  REQUEST_TIMEOUT_MS + transferTimeoutMs(BACKUP_MAX_BYTES) + REQUEST_TIMEOUT_MS + BACKUP_UPLOAD_WINDOW_RESERVE_MS;
export const BACKUP_QUOTA = Object.freeze({ unconfirmedUploads: 3 });

// Members in byte order, the order in which the native shell writes the envelope.
export const BackupEnvelope = z.object({
  cipher: z.literal("xchacha20poly1305"),
  ciphertext: z.base64(),
  format: z.literal(1),
  kdf: z.object({
    algorithm: z.literal("argon2id"),
    iterations: z.int().min(1).max(10),
    memoryKib: z.int().min(8192).max(262144),
    parallelism: z.int().min(1).max(8),
    salt: z.base64(),
    version: z.literal(19),
  }),
  nonce: z.base64(),
});

export const DeletedDraft = z.object({ id: Id, deletedAt: Timestamp });
export const AccountStatsItem = z.object({ channelId: z.string().min(1), day: Day, stats: AccountStats });
export const PostStatsItem = z.object({ postId: z.string().min(1), day: Day, stats: PostStats });

export const backupContentShape = {
  format: z.literal(1),
  exportedAt: Timestamp,
  drafts: z.array(DraftRecord),
  deletedDrafts: z.array(DeletedDraft),
  accountStats: z.array(AccountStatsItem),
  postStats: z.array(PostStatsItem),
};
export const BackupContent = z.object(backupContentShape);

export const BackupInfo = z.object({ revision: PositiveInt, sizeBytes: PositiveInt, updatedAt: Timestamp });
export const BackupState = z.object({ backup: BackupInfo.extend({ downloadUrl: z.url() }).nullable() });

export const BackupUploadRequest = z.object({
  sizeBytes: PositiveInt.max(BACKUP_MAX_BYTES),
  baseRevision: PositiveInt.nullable(),
  discardUploadIds: z.array(Id).max(BACKUP_QUOTA.unconfirmedUploads).optional(),
});

export const BackupUploadResponse = z.object({ uploadId: Id, uploadUrl: z.url() });
