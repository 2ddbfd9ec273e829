// The web user interface's half of the data export: everything the service knows about the
// account (account, channels, every post) and every medium those posts use, handed to the shell,
// which adds the local data and writes the archive into the Downloads folder.
//
// Media are never held whole: each download streams through one buffer of 8 MiB into
// `data_export_stage`, one chunk after the other, each awaited. The staged files are thrown away
// before a run and again when it fails; the shell removes them itself after every write.
import { DataExportServer, MEDIA_FILE_EXTENSIONS } from '@velmari/contract';

import { fetchPostsSince } from '../app/refresh.js';

// Every post the service has for the account.
export const EXPORT_POSTS_FROM = '1970-01-01T00:00:00.000Z';
// The chunk size of the staging, the same as the media uploads'.
export const EXPORT_CHUNK_BYTES = 8_388_608;

export class DataExportError extends Error {
  constructor(message) {
    super(message);
    this.name = 'DataExportError';
  }
}

// The ids of every medium and cover the posts use, without repeats, in the default sort order.
export function postMediaIds(posts) {
  const ids = new Set();
  for (const post of posts) {
    for (const item of post?.content?.media ?? []) {
      ids.add(item.mediaId);
      if (item.coverMediaId != null) ids.add(item.coverMediaId);
    }
  }
  return [...ids].sort();
}

// The stored file's extension for a download's content type (parameters and blanks ignored).
export function mediaExtension(contentType) {
  const type = String(contentType ?? '').split(';')[0].trim();
  const extension = MEDIA_FILE_EXTENSIONS[type];
  if (extension === undefined) throw new DataExportError(`Medium mit unbekanntem Typ: ${type}`);
  return extension;
}

// One chunk of a staged file at its byte offset.
export async function stageExportChunk(invokeRaw, file, offset, bytes) {
  await invokeRaw('data_export_stage', bytes, { 'x-file': file, 'x-offset': String(offset) });
}

// Downloads one medium and stages it in chunks of exactly 8 MiB (the last one shorter; an empty
// medium as one empty chunk). Gives {mediaId, file}.
export async function stageServerMedium(context, mediaId) {
  const url = await context.api.mediaDownloadUrl(mediaId);
  const doFetch = context.fetch ?? globalThis.fetch.bind(globalThis);
  const response = await doFetch(url);
  if (!response.ok || !response.body) throw new DataExportError(`Medium ${mediaId}: HTTP ${response.status}`);
  const file = `server/${mediaId}.${mediaExtension(response.headers.get('content-type'))}`;

  const buffer = new Uint8Array(EXPORT_CHUNK_BYTES);
  let offset = 0;
  let filled = 0;
  let sent = false;
  const reader = response.body.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      let piece = value;
      while (piece.length > 0) {
        const take = Math.min(piece.length, buffer.length - filled);
        buffer.set(piece.subarray(0, take), filled);
        filled += take;
        piece = piece.subarray(take);
        if (filled === buffer.length) {
          await stageExportChunk(context.invokeRaw, file, offset, buffer.slice());
          offset += filled;
          filled = 0;
          sent = true;
        }
      }
    }
  } finally {
    reader.releaseLock();
  }
  if (filled > 0 || !sent) await stageExportChunk(context.invokeRaw, file, offset, buffer.slice(0, filled));
  return { mediaId, file };
}

async function gatherAndWrite(context, accountId) {
  const [me, channels, posts] = await Promise.all([
    context.api.me(),
    context.api.channels(),
    fetchPostsSince(context.api, EXPORT_POSTS_FROM),
  ]);
  const serverMedia = [];
  for (const mediaId of postMediaIds(posts)) serverMedia.push(await stageServerMedium(context, mediaId));
  const server = DataExportServer.parse({
    account: { email: me.email, settings: me.settings, license: me.license, trialEndsAt: me.trialEndsAt },
    channels,
    posts,
    serverMedia,
  });
  const path = await context.invoke('data_export_write', { accountId, server });
  if (typeof path !== 'string') throw new DataExportError('Kern gab keinen Pfad zurück');
  return path;
}

// The whole flow: discard, gather, stage, check, write. Gives the archive's path; rejects with
// the first failure, after throwing the staged files away once more.
export async function exportData(context, accountId) {
  await context.invoke('data_export_discard', {});
  try {
    return await gatherAndWrite(context, accountId);
  } catch (failure) {
    await context.invoke('data_export_discard', {}).catch(() => {});
    throw failure;
  }
}

// Exports, then asks the file manager to show the archive (its failure is ignored).
export async function exportAndReveal(context, accountId) {
  const path = await exportData(context, accountId);
  await context.invoke('plugin:opener|reveal_item_in_dir', { paths: [path] }).catch(() => {});
  return path;
}

// The settings' export action, under the screen's action runner with the busy key "export":
// nothing while no account is loaded; otherwise export, reveal, and `toast(path)` on success.
// A failure is the runner's to report.
export function runSettingsExport({ runner, me, context, toast }) {
  return runner.run('export', async () => {
    const account = me();
    if (account == null) return;
    toast(await exportAndReveal(context, account.accountId));
  });
}
