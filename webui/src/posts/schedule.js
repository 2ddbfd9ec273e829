// Scheduling: a local draft becomes the service's posts, one per chosen channel, all created by
// one request. Before that request every medium of the draft is uploaded to the service's storage
// once (create, PUT to the pre-signed address, complete); an upload of the same content made
// shortly before is reused. After the service has accepted the posts their ids are written into
// the local draft. The reverse step withdraws a scheduled draft's open posts before saving it.
//
// Invariants: uploads of one scheduling run one after another; nothing is retried except the one
// extra pass after the service refused a reused upload and the fall-back from a stale unconfirmed
// upload to a fresh one; the request's `clientRef` (draft id @ updatedAt) makes sending the same
// saved draft again create nothing twice, so a retry after a failed local record is safe.
import {
  Draft,
  draftClientRef,
  logoWanted,
  RETENTION,
  sendTimeIsPast,
  SIGNED_UPLOAD_URL_TTL_SEC,
  transferTimeoutMs,
} from '@velmari/contract';
import { ApiClientError, withTimeout } from '../api/client.js';
import { LogoError } from '../media/logo.js';
import { openPosts } from './groups.js';

export const CONFIRMED_REUSE_MS = (RETENTION.unattached_media.maxAge.days * 86_400_000) / 2;
export const UNCONFIRMED_REUSE_MS = (SIGNED_UPLOAD_URL_TTL_SEC * 1000) / 2;

const REPLACEABLE = new Set(['awaiting_approval', 'scheduled', 'failed']);
const BRANDABLE = new Set(['image/jpeg', 'image/png']);

// The upload-reuse cache of one signed-in user; `for` (owner) hands out the owner's cache and
// replaces the held one when the owner changes, so at most one owner's entries exist.
export function createUploadReuse(now = () => Date.now()) {
  let owner = null;
  let cache = null;
  const make = () => {
    const entries = new Map();
    const lifetime = (entry) => (entry.confirmed ? CONFIRMED_REUSE_MS : UNCONFIRMED_REUSE_MS);
    return {
      now,
      get(key) {
        const at = now();
        for (const [k, entry] of entries) if (at - entry.createdAtMs >= lifetime(entry)) entries.delete(k);
        return entries.get(key);
      },
      set(key, entry) {
        entries.set(key, entry);
      },
      forget(mediaIds) {
        const drop = new Set(mediaIds);
        for (const [k, entry] of entries) if (drop.has(entry.mediaId)) entries.delete(k);
      },
    };
  };
  return {
    for(next) {
      if (cache === null || owner !== next) {
        owner = next;
        cache = make();
      }
      return cache;
    },
  };
}

// The one holder of the web user interface.
export const uploadReuse = createUploadReuse();

const networkFailure = (cause) =>
  new ApiClientError('network', cause instanceof Error && cause.message ? cause.message : String(cause), null, null);

function sendError(code, message) {
  return new ApiClientError(code, message, null, null);
}

export function checkNothingInFlight(posts) {
  if (openPosts(posts).some((p) => p.state === 'publishing' || p.state === 'unclear')) {
    throw sendError('state_conflict', 'Ein Beitrag des Entwurfs sendet gerade oder sein Ausgang ist unklar');
  }
}

async function sha256Hex(blob) {
  const digest = await crypto.subtle.digest('SHA-256', await blob.arrayBuffer());
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function uploadFacts(facts, sizeBytes) {
  const request = { kind: facts.kind, mimeType: facts.mimeType, sizeBytes };
  if (facts.widthPx !== undefined) request.widthPx = facts.widthPx;
  if (facts.heightPx !== undefined) request.heightPx = facts.heightPx;
  if (facts.durationSec !== undefined) request.durationSec = facts.durationSec;
  return request;
}

// PUT of the bytes under the transfer time limit for their size; a throw becomes `network`,
// otherwise the storage's answer goes back unchanged.
async function storeBytes(context, uploadUrl, blob, mimeType) {
  const send = context.fetch ?? ((...args) => globalThis.fetch(...args));
  try {
    return await withTimeout(transferTimeoutMs(blob.size), (signal) =>
      send(uploadUrl, { method: 'PUT', headers: { 'content-type': mimeType }, body: blob, signal }),
    );
  } catch (error) {
    throw networkFailure(error);
  }
}

const storageFailure = (res) => new ApiClientError('network', `Upload: ${res.status}`, res.status, null);
const okStatus = (res) => res.status >= 200 && res.status <= 299;

async function confirm(context, cache, entry) {
  try {
    await context.api.completeUpload(entry.mediaId);
  } catch (error) {
    if (error instanceof ApiClientError && error.code === 'not_found') cache.forget([entry.mediaId]);
    throw error;
  }
  entry.confirmed = true;
}

// medium: a DraftMedia; burn: (blob, medium) -> Promise<Blob> or null. Answers {mediaId, reused}.
export async function uploadMedium(context, medium, burn) {
  const cache = context.uploads;
  let blob;
  try {
    blob = await context.readMedia(medium);
  } catch (error) {
    throw networkFailure(error);
  }
  const { facts } = medium;
  const branded = burn !== null && burn !== undefined && facts.kind === 'image' && BRANDABLE.has(facts.mimeType);
  if (branded) blob = await burn(blob, medium);

  const key =
    !branded && context.fingerprint
      ? `${facts.mimeType}:file:${await context.fingerprint(medium)}`
      : `${facts.mimeType}:sha256:${await sha256Hex(blob)}`;

  const known = cache.get(key);
  if (known?.confirmed) return { mediaId: known.mediaId, reused: true };
  if (known) {
    const res = await storeBytes(context, known.uploadUrl, blob, facts.mimeType);
    try {
      await confirm(context, cache, known);
      return { mediaId: known.mediaId, reused: true };
    } catch (error) {
      const stale =
        error instanceof ApiClientError &&
        (error.code === 'not_found' || (error.code === 'media_not_ready' && (res.status === 400 || res.status === 403)));
      if (!stale) throw okStatus(res) ? error : storageFailure(res);
    }
  }

  const slot = await context.api.createUpload(uploadFacts(facts, blob.size));
  const entry = { mediaId: slot.mediaId, uploadUrl: slot.uploadUrl, createdAtMs: cache.now(), confirmed: false };
  cache.set(key, entry);
  const res = await storeBytes(context, slot.uploadUrl, blob, facts.mimeType);
  if (!okStatus(res)) throw storageFailure(res);
  await confirm(context, cache, entry);
  return { mediaId: slot.mediaId, reused: false };
}

function mediaRef(item, uploaded) {
  const mediaId = uploaded.get(item.id);
  if (mediaId === undefined) throw new Error(`Medium ${item.id} nicht hochgeladen`);
  const ref = { mediaId };
  if (item.altText !== undefined) ref.altText = item.altText;
  if (item.title !== undefined) ref.title = item.title;
  if (item.aiGenerated === true) ref.aiGenerated = true;
  return ref;
}

export function buildScheduleRequest(draft, sendTime, uploaded, replaceable = [], assistantApp) {
  const request = { clientRef: draftClientRef(draft.id, draft.updatedAt) };
  if (replaceable.length > 0) request.replaces = replaceable.map((p) => ({ id: p.id, version: p.version }));
  if (assistantApp !== undefined && assistantApp !== null) request.assistantApp = assistantApp;
  request.sendTime = sendTime;
  request.channelIds = [...draft.channelIds];
  request.text = draft.text;
  request.media = draft.media.map((m) => mediaRef(m, uploaded));
  request.variants = draft.variants.map((v) => {
    const out = { ...v };
    if (v.media !== undefined) out.media = v.media.map((m) => mediaRef(m, uploaded));
    return out;
  });
  if (draft.firstComment) request.firstComment = draft.firstComment;
  return request;
}

function mediaToUpload(draft) {
  const seen = new Map();
  for (const item of [...draft.media, ...draft.variants.flatMap((v) => v.media ?? [])]) {
    if (!seen.has(item.id)) seen.set(item.id, item);
  }
  return [...seen.values()];
}

// The burn-in for one scheduling: the logo images are read once, when the first medium needs them.
function brandingFor(context, draft) {
  const logo = context.logo;
  if (!logo || !logoWanted(draft, logo.settings)) return null;
  const burnIn = context.brand;
  let images = null;
  return async (blob, medium) => {
    try {
      images ??= (async () => ({ light: await logo.image('light'), dark: await logo.image('dark') }))();
      const { light, dark } = await images;
      return await burnIn(blob, light, dark, logo.settings, medium.facts.mimeType);
    } catch (error) {
      throw error instanceof LogoError ? error : new LogoError(error instanceof Error ? error.message : String(error));
    }
  };
}

// The send time at the moment of sending: a time of "now" that has grown old during the uploads
// is taken anew, so that the service never counts it as past.
function currentSendTime(context, sendTime) {
  if (!context.immediate) return sendTime;
  const now = (context.now ?? Date.now)();
  return sendTimeIsPast(Date.parse(sendTime.at), now) ? { ...sendTime, at: new Date(now).toISOString() } : sendTime;
}

// context: {api, store, readMedia(medium) -> Blob, fingerprint?(medium), logo {settings, image(variant)} | null,
//           uploads (a cache of uploadReuse), fetch?, brand?, immediate? (the time is "now"), now?}
export async function scheduleDraft(context, draft, sendTime, posts = [], assistantApp = undefined) {
  checkNothingInFlight(posts);
  const published = posts.filter((p) => p.state === 'published');
  if (published.some((p) => draft.channelIds.includes(p.channelId))) {
    throw sendError('draft_already_scheduled', 'Der Entwurf ist auf einem gewählten Kanal schon erschienen');
  }
  const media = mediaToUpload(draft);
  const burn = brandingFor(context, draft);
  const replaceable = posts.filter((p) => REPLACEABLE.has(p.state));

  let created = null;
  let uploadedIds = [];
  for (let pass = 1; created === null; pass += 1) {
    const uploaded = new Map();
    const reused = new Set();
    for (const item of media) {
      const answer = await uploadMedium(context, item, burn);
      uploaded.set(item.id, answer.mediaId);
      if (answer.reused) reused.add(answer.mediaId);
    }
    try {
      const request = buildScheduleRequest(draft, currentSendTime(context, sendTime), uploaded, replaceable, assistantApp);
      created = await context.api.schedulePosts(request);
      uploadedIds = [...uploaded.values()];
    } catch (error) {
      const refused = error instanceof ApiClientError && (error.code === 'not_found' || error.code === 'media_not_ready');
      const mediaId = error?.details?.mediaId;
      if (pass === 1 && refused && mediaId !== undefined && reused.has(mediaId)) {
        context.uploads.forget([mediaId]);
        continue;
      }
      throw error;
    }
  }
  context.uploads.forget(uploadedIds);
  await context.store.markDraftScheduled(draft.id, [...published.map((p) => p.id), ...created.map((p) => p.id)]);
  return created;
}

export async function unscheduleOpenPosts(api, draftId, posts) {
  await api.unscheduleDraft(
    draftId,
    openPosts(posts).map((p) => ({ id: p.id, version: p.version })),
  );
}

// context: {api, save(draft), onUnscheduled()}. Answers false, doing nothing, for a value that is
// not a valid draft.
export async function unscheduleAndSave(context, value, posts = []) {
  const read = Draft.safeParse(value);
  if (!read.success) return false;
  if (openPosts(posts).length > 0) {
    checkNothingInFlight(posts);
    await unscheduleOpenPosts(context.api, read.data.id, posts);
    context.onUnscheduled?.();
  }
  await context.save(read.data);
  return true;
}
