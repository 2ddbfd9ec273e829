// The assistant's relayed actions, carried out here with the modules the user's own clicks use:
// the shell relays each `/v1/act/<action>` of the bridge as a `bridge-call` event {id, action,
// body}; `answerBridgeCall` runs it and gives the reply {status, body} that `listenBridgeCalls`
// sends back with `bridge_reply`. Failures speak the bridge's error body {error, message}, in
// English, for the assistant.
//
// Invariants: `answerBridgeCall` never rejects, every call is answered once, and nothing is kept
// between calls. A draft is changed only when it is not busy here, not scheduled, and still the
// version the assistant read (`expectedUpdatedAt`, compared as text); the store checks that base
// once more when saving.
//
// The call context (built per call by `createCallContext` in ./wiring.js):
//   api        the service client (assistantTool)
//   store      the local-store port (getDraft, saveDraft, deleteDraft, listDrafts, deletePostStats)
//   schedule() the posts module's scheduling context for the signed-in user (throws when nobody is)
//   scheduleDraftPosts(context, draft, sendTime, earlierPosts, app) the posts module's scheduling
//   accountId  the signed-in account or null;  busy  the sorted ids of drafts busy here
//   callFile(callId, fileName) the file attached to the call, as a File
//   library    {importFile(file), find(id), fileOf(image), touch(image), add(file, name), remove(id)}
//   now()      the current time as a Date
import {
  ApiErrorCode,
  BRIDGE_UNKNOWN_PATH,
  BridgeAddLibraryImage,
  BridgeAddLibraryMedia,
  BridgeAddMedia,
  BridgeCall,
  BridgeDraftRef,
  BridgeRemoveLibraryImage,
  BridgeRemoveMedia,
  BridgeScheduleDraft,
  BridgeToolCall,
  Draft,
  toMcpPost,
} from '@velmari/contract';
import { ApiClientError } from '../api/client.js';
import { LibraryError, defaultImageName } from '../media/library.js';
import { serviceRefusalText } from './refusals.js';

export class CallFailure extends Error {
  constructor(status, code, message) {
    super(message);
    this.name = 'CallFailure';
    this.status = status;
    this.code = code;
  }
}

const CHANGED = 'the draft changed since you read it; call list_drafts again';
const SERVICE_CODES = new Set(ApiErrorCode.options);

// The assistant's texts for refusals this application raises itself with a service code (they
// carry no HTTP status; the screens show their own texts by code).
const OWN_SERVICE_TEXTS = {
  unauthorized: 'velmari is not signed in; ask the user to sign in',
  state_conflict: 'a post of this draft is being sent or its outcome is unclear; see list_posts',
  draft_already_scheduled: 'the draft has already appeared on one of its channels; see list_posts',
};

// The assistant's texts for failures of the service client that are no refusal of the service.
const CLIENT_TEXTS = {
  network: 'velmari server not reachable: no connection; check the internet connection and try again',
};
const UNREADABLE_ANSWER = 'velmari server not reachable: its answer could not be read; try again later';

// The assistant's texts for the local store's failures, by code (the store's own messages are the
// native shell's, in German, for the log and the screens).
const STORE_TEXTS = {
  not_found: 'what this names is no longer stored in velmari on this computer; call list_drafts',
  conflict: CHANGED,
  invalid: 'velmari on this computer refused the data as invalid',
  store: 'velmari could not read or write its data on this computer; ask the user to check that velmari works',
  secret: "velmari could not reach this computer's keyring; ask the user to unlock it",
};

// The assistant's texts for the media import's refusals, by code (the import's own messages are
// for the log).
const IMPORT_TEXTS = {
  unsupported_type: 'velmari imports images, MP4 and QuickTime videos and PDF documents only',
  unreadable: 'the file could not be read as the image, video or document it claims to be',
  image_too_large: 'the image cannot be brought within the platforms\' size limits',
  video_too_large: 'the converted video stays larger than the platforms\' size limit',
  convert_failed: 'the video could not be converted into a form the platforms accept',
  codec_missing: 'this computer lacks a codec needed to convert the video',
};

// Every issue as "<path>: <message>", the path's keys and indexes joined by dots.
function issuesText(error) {
  return error.issues.map((issue) => `${issue.path.map(String).join('.')}: ${issue.message}`).join('; ');
}

function checked(schema, value) {
  const read = schema.safeParse(value);
  if (!read.success) throw new CallFailure(400, 'invalid_request', issuesText(read.error));
  return read.data;
}

export const readCallBody = (schema, body) => checked(schema, body);

const isoNow = (ctx) => new Date(ctx.now()).toISOString();

export async function loadDraftForChange(ctx, draftId, expectedUpdatedAt) {
  if (ctx.busy.includes(draftId)) {
    throw new CallFailure(409, 'conflict', 'the user has this draft open in velmari; ask them to close it');
  }
  let record;
  try {
    record = await ctx.store.getDraft(draftId);
  } catch (error) {
    if (error?.name === 'LocalStoreError' && error.code === 'not_found') {
      throw new CallFailure(
        404,
        'not_found',
        `no unscheduled draft ${draftId}: it was scheduled or deleted; call list_drafts`,
      );
    }
    throw error;
  }
  if (record.postIds.length > 0) {
    throw new CallFailure(404, 'not_found', `draft ${draftId} is already scheduled; see list_posts`);
  }
  if (record.draft.updatedAt !== expectedUpdatedAt) throw new CallFailure(409, 'conflict', CHANGED);
  return record.draft;
}

export async function saveChangedDraft(ctx, draft, expectedUpdatedAt) {
  const valid = checked(Draft, draft);
  if (ctx.accountId === null || ctx.accountId === undefined) {
    throw new CallFailure(503, 'app_not_ready', 'velmari is not signed in; ask the user to sign in');
  }
  try {
    await ctx.store.saveDraft(valid, ctx.accountId, expectedUpdatedAt);
  } catch (error) {
    if (error?.name === 'LocalStoreError' && error.code === 'conflict') throw new CallFailure(409, 'conflict', CHANGED);
    throw error;
  }
  return valid;
}

export function requireChannelVariant(draft, body) {
  if (body.channelId === undefined) return;
  if (!draft.variants.some((v) => v.channelId === body.channelId)) {
    throw new CallFailure(
      400,
      'invalid_request',
      `channel ${body.channelId} has no own version in this draft; add a variant with update_draft first`,
    );
  }
}

export async function attachMediaFile(ctx, draft, body, file) {
  requireChannelVariant(draft, body);
  const imported = await ctx.library.importFile(file);
  const item = { id: imported.id, fileName: imported.fileName, facts: imported.facts };
  if (imported.contentCredentials !== undefined) item.contentCredentials = imported.contentCredentials;
  for (const key of ['altText', 'title', 'aiGenerated']) {
    if (body[key] !== undefined) item[key] = body[key];
  }
  const changed =
    body.channelId === undefined
      ? { ...draft, media: [...draft.media, item] }
      : {
          ...draft,
          variants: draft.variants.map((v) =>
            v.channelId === body.channelId ? { ...v, media: [...(v.media ?? []), item] } : v,
          ),
        };
  changed.updatedAt = isoNow(ctx);
  return saveChangedDraft(ctx, changed, body.expectedUpdatedAt);
}

// The last segment of a path, split at "/" and "\".
export const lastSegment = (path) => path.split(/[/\\]/).pop();

// After the service removed a post: the local draft whose only post it was goes, and so do the
// post's stored statistics.
async function forgetRemovedPost(ctx, postId) {
  const { records } = await ctx.store.listDrafts();
  const record = records.find((r) => r.postIds.includes(postId));
  if (record && record.postIds.every((id) => id === postId)) await ctx.store.deleteDraft(record.draft.id);
  await ctx.store.deletePostStats([postId]);
}

const actions = {
  async tool(ctx, raw) {
    const body = readCallBody(BridgeToolCall, raw);
    const answer = await ctx.api.assistantTool(body.name, body.app, body.input);
    if (body.name === 'remove_post') await forgetRemovedPost(ctx, body.input?.postId);
    return answer;
  },

  async schedule_draft(ctx, raw) {
    const body = readCallBody(BridgeScheduleDraft, raw);
    let draft = await loadDraftForChange(ctx, body.draftId, body.expectedUpdatedAt);
    const time = body.sendTime ?? draft.sendTime;
    if (time === null) throw new CallFailure(400, 'invalid_request', 'the draft has no time; pass localTime');
    if (Date.parse(time.at) <= new Date(ctx.now()).getTime()) {
      throw new CallFailure(400, 'invalid_request', 'the time is in the past; pass a future localTime');
    }
    if (draft.channelIds.length === 0) {
      throw new CallFailure(400, 'invalid_request', 'the draft has no channels; set channelIds with update_draft first');
    }
    if (body.sendTime === null) {
      const posts = await ctx.scheduleDraftPosts(ctx.schedule(), draft, time, [], body.app);
      return { posts: posts.map(toMcpPost) };
    }
    draft = await saveChangedDraft(ctx, { ...draft, sendTime: body.sendTime, updatedAt: isoNow(ctx) }, body.expectedUpdatedAt);
    try {
      const posts = await ctx.scheduleDraftPosts(ctx.schedule(), draft, time, [], body.app);
      return { posts: posts.map(toMcpPost) };
    } catch (failure) {
      // The new time stays saved: the assistant's next call must name the draft's new updatedAt.
      const { status, body: refusal } = failureReply(failure, { action: 'schedule_draft' });
      throw new CallFailure(status, refusal.error, `${refusal.message}\n${timeSavedText(draft.updatedAt)}`);
    }
  },

  async delete_draft(ctx, raw) {
    const body = readCallBody(BridgeDraftRef, raw);
    await loadDraftForChange(ctx, body.draftId, body.expectedUpdatedAt);
    await ctx.store.deleteDraft(body.draftId);
    return { deleted: true };
  },

  async add_draft_media(ctx, raw, callId) {
    const body = readCallBody(BridgeAddMedia, raw);
    const draft = await loadDraftForChange(ctx, body.draftId, body.expectedUpdatedAt);
    requireChannelVariant(draft, body);
    const file = await ctx.callFile(callId, lastSegment(body.filePath));
    return { draft: await attachMediaFile(ctx, draft, body, file) };
  },

  async add_library_media(ctx, raw) {
    const body = readCallBody(BridgeAddLibraryMedia, raw);
    const draft = await loadDraftForChange(ctx, body.draftId, body.expectedUpdatedAt);
    requireChannelVariant(draft, body);
    const image = await ctx.library.find(body.libraryImageId);
    const file = await ctx.library.fileOf(image);
    const saved = await attachMediaFile(ctx, draft, body, file);
    // The draft is saved: a failed use mark only leaves the library's order as it was, and
    // answering it as a failure would have the assistant attach the picture a second time.
    await ctx.library.touch(image).catch(() => {});
    return { draft: saved };
  },

  async add_library_image(ctx, raw, callId) {
    const body = readCallBody(BridgeAddLibraryImage, raw);
    const fileName = lastSegment(body.filePath);
    const file = await ctx.callFile(callId, fileName);
    return { image: await ctx.library.add(file, body.name ?? defaultImageName(fileName)) };
  },

  async remove_library_image(ctx, raw) {
    const body = readCallBody(BridgeRemoveLibraryImage, raw);
    // The shell answers whether a stored entry had that id.
    if ((await ctx.library.remove(body.imageId)) !== true) throw new LibraryError('not_found', body.imageId);
    return { removed: true };
  },

  async remove_draft_media(ctx, raw) {
    const body = readCallBody(BridgeRemoveMedia, raw);
    const draft = await loadDraftForChange(ctx, body.draftId, body.expectedUpdatedAt);
    const holds = (list) => (list ?? []).some((m) => m.id === body.mediaId);
    if (!holds(draft.media) && !draft.variants.some((v) => holds(v.media))) {
      throw new CallFailure(404, 'not_found', `no media ${body.mediaId} in this draft`);
    }
    const without = (list) => list.filter((m) => m.id !== body.mediaId);
    const changed = {
      ...draft,
      media: without(draft.media),
      variants: draft.variants.map((v) => (v.media === undefined ? v : { ...v, media: without(v.media) })),
      updatedAt: isoNow(ctx),
    };
    return { draft: await saveChangedDraft(ctx, changed, body.expectedUpdatedAt) };
  },
};

export const timeSavedText = (updatedAt) =>
  `the new time was saved before scheduling, so the draft's updatedAt is now ${updatedAt}; use it in the next call`;

export async function runBridgeAction(ctx, call) {
  const run = Object.hasOwn(actions, call.action) ? actions[call.action] : null;
  if (run === null) throw new CallFailure(404, 'not_found', BRIDGE_UNKNOWN_PATH);
  return run(ctx, call.body, call.id);
}

const errorBody = (error, message) => ({ error, message });

// What a refusal of the service is answered for: the service tool and its input of a `tool` call,
// nothing more for the page's own actions.
function refusedFor(call) {
  if (call?.action !== 'tool' || call.body === null || typeof call.body !== 'object') return {};
  return { tool: call.body.name, input: call.body.input };
}

// The reply for a failure of `call` (its {action, body}; absent when the call's context could not
// be built).
export function failureReply(failure, call) {
  if (failure instanceof CallFailure) {
    return { status: failure.status, body: errorBody(failure.code, failure.message) };
  }
  if (failure?.name === 'LibraryError') {
    return failure.code === 'not_found'
      ? { status: 404, body: errorBody('not_found', failure.message) }
      : { status: 400, body: errorBody('invalid_request', failure.message) };
  }
  if (failure?.name === 'MediaFactsError') {
    return { status: 400, body: errorBody('invalid_request', `${failure.code}: ${IMPORT_TEXTS[failure.code] ?? failure.message}`) };
  }
  if (failure instanceof ApiClientError) {
    if (SERVICE_CODES.has(failure.code)) {
      const details = failure.details && typeof failure.details === 'object' ? failure.details : null;
      const own = failure.status === null || failure.status === undefined ? OWN_SERVICE_TEXTS[failure.code] : undefined;
      let message = own ?? serviceRefusalText(failure.code, details, refusedFor(call));
      if (details) {
        const { code: _code, message: _message, ...rest } = details;
        if (Object.keys(rest).length > 0) message += `\n${JSON.stringify(rest)}`;
      }
      return { status: failure.status ?? 502, body: errorBody(failure.code, message) };
    }
    return { status: 502, body: errorBody('internal', CLIENT_TEXTS[failure.code] ?? UNREADABLE_ANSWER) };
  }
  if (failure?.name === 'LocalStoreError' && Object.hasOwn(STORE_TEXTS, failure.code)) {
    return { status: 500, body: errorBody('internal', STORE_TEXTS[failure.code]) };
  }
  const message = failure instanceof Error ? failure.message : catchAllText(failure);
  return { status: 500, body: errorBody('internal', message) };
}

// A failure that is no exception: the shell's command error {code, message} reads as
// "<code>: <message>", anything else as its JSON or text form.
function catchAllText(failure) {
  if (failure && typeof failure === 'object' && typeof failure.message === 'string') {
    return typeof failure.code === 'string' ? `${failure.code}: ${failure.message}` : failure.message;
  }
  if (typeof failure === 'string') return failure;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

export async function answerBridgeCall(ctx, call) {
  try {
    return { status: 200, body: await runBridgeAction(ctx, call) };
  } catch (failure) {
    return failureReply(failure, call);
  }
}

// Listens to relayed calls; gives the function that stops listening. For each call whose
// payload is a BridgeCall: answer it, send the reply, and after a successful `tool` or
// `schedule_draft` reload everything (the service's side changed). Failures of the reply or the
// reload only reach the log; a payload of another shape gets no reply.
export function listenBridgeCalls({ listen, invoke, context, reload, log = (e) => console.error(e) }) {
  return listen('bridge-call', (event) => {
    const call = BridgeCall.safeParse(event?.payload);
    if (!call.success) return undefined;
    return (async () => {
      let reply;
      try {
        reply = await answerBridgeCall(context(), call.data);
      } catch (failure) {
        reply = failureReply(failure); // the context could not be built
      }
      await invoke('bridge_reply', { id: call.data.id, status: reply.status, body: reply.body });
      if (reply.status < 300 && (call.data.action === 'tool' || call.data.action === 'schedule_draft')) {
        await reload();
      }
    })().catch(log);
  });
}
