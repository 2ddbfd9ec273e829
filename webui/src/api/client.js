// The service client: one method per request of the online service's /v1 interface. Every answer
// is read through the contract's schema before a caller sees it, and every failure is an
// `ApiClientError` {code, status, details}; the client never retries and never signs anyone out.
//
// Invariants: the access token is asked for anew before each request (a refreshed token is used by
// the next one); identifiers in paths are percent-encoded, and the two names placed as they are
// (connection provider, assistant tool) are first checked against the contract's lists, so no
// caller-supplied text can reshape a path; only the backup requests run under a deadline.
import { z } from 'zod';
import {
  API_PREFIX,
  AccountSettings,
  ApiError,
  ApprovePostsResponse,
  AccountStats,
  BackupInfo,
  BackupState,
  BackupUploadResponse,
  CLIENT_HEADER,
  CalendarEntries,
  CalendarFeedCreated,
  CalendarSettings,
  CanvaAsset,
  CanvaConnection,
  CanvaDesignCreated,
  CanvaDesignList,
  CanvaExportStarted,
  CanvaExportState,
  ChannelList,
  ConnectRedeemResponse,
  ConnectStartResponse,
  MCP_TOOLS,
  Me,
  MediaInfo,
  MediaUploadResponse,
  NoticeList,
  PostList,
  PostStats,
  Provider,
  REQUEST_TIMEOUT_MS,
  RedirectResponse,
  ScheduledPost,
  StockSearchResponse,
} from '@velmari/contract';

export class ApiClientError extends Error {
  constructor(code, message, status = null, details = null) {
    super(message);
    this.name = 'ApiClientError';
    this.code = code;
    this.status = status;
    this.details = details;
  }
}

const NETWORK_TEXT = 'Netzwerkfehler';

function networkError(cause, status = null) {
  const message = cause && typeof cause.message === 'string' && cause.message !== '' ? cause.message : NETWORK_TEXT;
  return new ApiClientError('network', message, status, null);
}

// The error of a failed answer: the service's own error body when it is one, else the status alone.
function statusError(status, text) {
  let value;
  try {
    value = text === '' ? undefined : JSON.parse(text);
  } catch {
    value = undefined;
  }
  const body = ApiError.safeParse(value);
  if (body.success) {
    return new ApiClientError(body.data.error.code, body.data.error.message, status, body.data.error);
  }
  return new ApiClientError(status === 401 ? 'unauthorized' : 'internal', `HTTP ${status}`, status, null);
}

// Runs `work(signal)` under a deadline of `ms`: the signal aborts with a "TimeoutError" when the
// deadline passes, and the timer is cleared when the work ends either way.
export async function withTimeout(ms, work) {
  const controller = new AbortController();
  const timer = setTimeout(() => {
    const error = new Error(`Keine Antwort nach ${ms} ms`);
    error.name = 'TimeoutError';
    controller.abort(error);
  }, ms);
  try {
    return await work(controller.signal);
  } finally {
    clearTimeout(timer);
  }
}

// Resolves with the work's result, or rejects with the signal's reason as soon as it aborts: a body
// that is still arriving when the deadline passes counts as no answer.
function untilAborted(signal, work) {
  if (!signal) return work;
  if (signal.aborted) return Promise.reject(signal.reason);
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

const pathId = (id) => encodeURIComponent(String(id));

// The bytes of a response body, or null when it holds more than maxBytes: a length header above it
// answers null before anything is read, and reading stops as soon as the body passes it.
export async function readCapped(res, maxBytes) {
  const declared = Number(res.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > maxBytes) {
    await res.body?.cancel().catch(() => {});
    return null;
  }
  if (!res.body) {
    const whole = new Uint8Array(await res.arrayBuffer());
    return whole.length > maxBytes ? null : whole;
  }
  const reader = res.body.getReader();
  const parts = [];
  let total = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.length;
    if (total > maxBytes) {
      await reader.cancel().catch(() => {});
      return null;
    }
    parts.push(value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function checkedName(schema, value, what) {
  const read = schema.safeParse(value);
  if (!read.success) throw new ApiClientError('invalid_request', `${what} unbekannt: ${String(value)}`, null, null);
  return read.data;
}

// Schemas that return one member of the answer.
const member = (schema, key) => ({ schema, pick: (value) => value[key] });

// Options: baseUrl, client (the client kind), accessToken (async, a token or null), fetch
// (optional). `deadlineMs` puts every JSON request under that deadline (see `withDeadline`).
export function createApiClient(options = {}) {
  const { baseUrl, client, accessToken, fetch: fetchImpl, deadlineMs = null } = options;
  const base = String(baseUrl).replace(/\/+$/, '');
  const send = fetchImpl ?? ((...args) => globalThis.fetch(...args));

  function url(path, query) {
    const params = new URLSearchParams();
    for (const [key, value] of Object.entries(query ?? {})) {
      if (value === undefined || value === null) continue;
      if (Array.isArray(value)) for (const item of value) params.append(key, String(item));
      else params.append(key, String(value));
    }
    const search = params.toString();
    return `${base}${API_PREFIX}${path}${search ? `?${search}` : ''}`;
  }

  async function authHeaders() {
    const token = await accessToken();
    const headers = { [CLIENT_HEADER]: client };
    if (token != null) headers.authorization = `Bearer ${token}`;
    return headers;
  }

  // One JSON request. `answer` is a schema, {schema, pick}, or null for "read but do not check";
  // `received(value)` is told the parsed
  // answer of a successful status before its check, and the check waits for what it gives back.
  async function json(method, path, options = {}) {
    if (deadlineMs !== null && !options.signal) {
      return withTimeout(deadlineMs, (signal) => json(method, path, { ...options, signal }));
    }
    const { query, body, answer = null, signal, received } = options;
    const target = url(path, query);
    const headers = { accept: 'application/json', ...(await authHeaders()) };
    const init = { method, headers };
    if (body !== undefined) {
      headers['content-type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    if (signal) init.signal = signal;

    let res;
    try {
      res = await untilAborted(signal, send(target, init));
    } catch (error) {
      throw networkError(error);
    }
    const ok = res.status >= 200 && res.status <= 299;
    let text;
    try {
      text = await untilAborted(signal, res.text());
    } catch (error) {
      if (ok) throw networkError(error);
      text = '';
    }
    if (!ok) throw statusError(res.status, text);
    if (answer === null) return undefined;

    let value;
    try {
      value = text === '' ? undefined : JSON.parse(text);
    } catch {
      value = undefined;
    }
    if (received) await received(value);
    const { schema, pick } = answer.schema ? answer : { schema: answer, pick: (v) => v };
    const read = schema.safeParse(value);
    if (!read.success) {
      throw new ApiClientError('invalid_response', `${method} ${path}: ${z.prettifyError(read.error)}`, res.status, null);
    }
    return pick(read.data);
  }

  const timed = (method, path, options = {}) =>
    withTimeout(REQUEST_TIMEOUT_MS, (signal) => json(method, path, { ...options, signal }));

  // A raw request: the answer is handed back as it came (2xx) or mapped like a JSON failure.
  async function raw(method, path, { body, contentType, signal } = {}) {
    const headers = await authHeaders();
    const init = { method, headers };
    if (body !== undefined) {
      init.body = body;
      const type = contentType ?? body?.type;
      if (type) headers['content-type'] = type;
    }
    if (signal) init.signal = signal;
    let res;
    try {
      res = await send(url(path), init);
    } catch (error) {
      throw networkError(error);
    }
    if (res.status >= 200 && res.status <= 299) return res;
    let text;
    try {
      text = await res.text();
    } catch {
      text = '';
    }
    throw statusError(res.status, text);
  }

  // The body as a blob; with maxBytes, a body above it fails with "too_large" before it is read
  // whole (by its length header, else while it arrives).
  async function download(path, signal, maxBytes) {
    const res = await raw('GET', path, { signal });
    try {
      if (maxBytes === undefined) return await res.blob();
      const bytes = await readCapped(res, maxBytes);
      if (bytes === null) throw new ApiClientError('too_large', `GET ${path}: über ${maxBytes} Bytes`, res.status, null);
      return new Blob([bytes], { type: res.headers.get('content-type') ?? '' });
    } catch (error) {
      if (error instanceof ApiClientError) throw error;
      throw networkError(error, res.status);
    }
  }

  return {
    // Account and terms
    me: () => json('GET', '/me', { answer: Me }),
    updateSettings: (patch) => json('PATCH', '/me/settings', { body: patch, answer: AccountSettings }),
    acceptTerms: (version) => json('POST', '/me/terms', { body: { version } }),
    deleteAccount: () => json('DELETE', '/me', { body: {} }),
    notices: () => json('GET', '/notices', { answer: member(NoticeList, 'notices') }),
    contact: (request) => json('POST', '/contact', { body: request }),

    // Channels and connections
    channels: () => json('GET', '/channels', { answer: member(ChannelList, 'channels') }),
    addChannels: (request) =>
      json('POST', '/channels', { body: request, answer: member(ChannelList, 'channels') }),
    removeChannel: (id) => json('DELETE', `/channels/${pathId(id)}`),
    startConnect: async (provider, clientKind) => {
      const name = checkedName(Provider, provider, 'Anbieter');
      return json('POST', `/connections/${name}/start`, {
        body: { client: clientKind },
        answer: member(ConnectStartResponse, 'authorizeUrl'),
      });
    },
    redeemConnect: (code) => json('POST', '/connections/redeem', { body: { code }, answer: ConnectRedeemResponse }),
    channelStats: (id) => json('GET', `/channels/${pathId(id)}/stats`, { answer: AccountStats }),

    // Posts. `ahead` is for the pager: {received} (see `json`), so that the page that follows can
    // be asked beside the check of this one.
    posts: (query = {}, ahead = {}) =>
      json('GET', '/posts', {
        received: ahead.received,
        query: {
          from: query.from,
          to: query.to,
          state: query.state,
          channelId: query.channelId,
          updatedSince: query.updatedSince,
          limit: query.limit,
        },
        answer: member(PostList, 'posts'),
      }),
    post: (id) => json('GET', `/posts/${pathId(id)}`, { answer: ScheduledPost }),
    schedulePosts: (request) => json('POST', '/posts', { body: request, answer: member(PostList, 'posts') }),
    updatePost: (id, request) => json('PATCH', `/posts/${pathId(id)}`, { body: request, answer: ScheduledPost }),
    approvePosts: (postIds) => json('POST', '/posts/approve', { body: { postIds }, answer: ApprovePostsResponse }),
    cancelPost: (id, version) => json('POST', `/posts/${pathId(id)}/cancel`, { body: { version }, answer: ScheduledPost }),
    removePost: (id, version) => json('POST', `/posts/${pathId(id)}/remove`, { body: { version } }),
    retryPost: (id, version) => json('POST', `/posts/${pathId(id)}/retry`, { body: { version }, answer: ScheduledPost }),
    resolvePost: (id, request) => json('POST', `/posts/${pathId(id)}/resolve`, { body: request, answer: ScheduledPost }),
    unscheduleDraft: (draftId, posts) => json('POST', `/drafts/${pathId(draftId)}/unschedule`, { body: { posts } }),
    postStats: (id) => json('GET', `/posts/${pathId(id)}/stats`, { answer: PostStats }),
    assistantTool: async (name, app, input) => {
      const tool = Object.hasOwn(MCP_TOOLS, name) ? MCP_TOOLS[name] : null;
      if (!tool) throw new ApiClientError('invalid_request', `Werkzeug unbekannt: ${String(name)}`, null, null);
      return json('POST', `/assistant/${tool.name}`, { body: { app, input }, answer: tool.output });
    },

    // Media uploads
    createUpload: (request) => json('POST', '/media', { body: request, answer: MediaUploadResponse }),
    completeUpload: (mediaId) => json('POST', `/media/${pathId(mediaId)}/complete`, { answer: MediaInfo }),
    mediaDownloadUrl: (mediaId) =>
      json('GET', `/media/${pathId(mediaId)}/download`, { answer: member(RedirectResponse, 'url') }),

    // Stock photos
    stockPhotos: (search = {}) =>
      json('GET', '/stock/photos', {
        query: { query: search.query, page: search.page, orientation: search.orientation, locale: search.locale },
        answer: StockSearchResponse,
      }),

    // Calendar
    calendarSettings: () => json('GET', '/calendar', { answer: CalendarSettings }),
    calendarEntries: () => json('GET', '/calendar/entries', { answer: CalendarEntries }),
    updateCalendarReminder: (reminder) => json('PATCH', '/calendar', { body: { reminder }, answer: CalendarSettings }),
    createCalendarFeed: () => json('POST', '/calendar/feed', { body: {}, answer: CalendarFeedCreated }),
    deleteCalendarFeed: () => json('DELETE', '/calendar/feed', { answer: CalendarSettings }),
    enableAppleCalendar: () => json('POST', '/calendar/apple', { body: {}, answer: CalendarSettings }),
    disableAppleCalendar: () => json('DELETE', '/calendar/apple', { answer: CalendarSettings }),
    startGoogleCalendarConnect: (clientKind) =>
      json('POST', '/calendar/google/start', { body: { client: clientKind }, answer: member(ConnectStartResponse, 'authorizeUrl') }),
    redeemGoogleCalendarConnect: (code) => json('POST', '/calendar/google/redeem', { body: { code }, answer: CalendarSettings }),
    disconnectGoogleCalendar: () => json('DELETE', '/calendar/google', { answer: CalendarSettings }),

    // Design tool
    canvaConnection: () => json('GET', '/canva/connection', { answer: CanvaConnection }),
    startCanvaConnect: (clientKind) =>
      json('POST', '/canva/connection/start', { body: { client: clientKind }, answer: member(ConnectStartResponse, 'authorizeUrl') }),
    redeemCanvaConnect: (code) => json('POST', '/canva/connection/redeem', { body: { code }, answer: CanvaConnection }),
    disconnectCanva: () => json('DELETE', '/canva/connection'),
    canvaDesigns: (continuation) => json('GET', '/canva/designs', { query: { continuation }, answer: CanvaDesignList }),
    canvaThumbnail: (designId, signal) => download(`/canva/designs/${pathId(designId)}/thumbnail`, signal),
    uploadCanvaSeed: async (image) => {
      const res = await raw('POST', '/canva/assets', { body: image });
      let value;
      try {
        value = JSON.parse(await res.text());
      } catch {
        value = undefined;
      }
      const read = CanvaAsset.safeParse(value);
      if (!read.success) {
        throw new ApiClientError('invalid_response', `POST /canva/assets: ${z.prettifyError(read.error)}`, 200, null);
      }
      return read.data.assetId;
    },
    createCanvaDesign: (kind, assetId) =>
      json('POST', '/canva/designs', { body: assetId ? { kind, assetId } : { kind }, answer: CanvaDesignCreated }),
    startCanvaExport: (designId, kind) =>
      json('POST', '/canva/exports', { body: { designId, kind }, answer: member(CanvaExportStarted, 'jobId') }),
    canvaExportState: (jobId) => json('GET', `/canva/exports/${pathId(jobId)}`, { answer: CanvaExportState }),
    canvaExportFile: (jobId, index, signal, maxBytes) =>
      download(`/canva/exports/${pathId(jobId)}/files/${pathId(String(index))}`, signal, maxBytes),

    // Encrypted backup: each under the request deadline
    backup: () => timed('GET', '/backup', { answer: member(BackupState, 'backup') }),
    createBackupUpload: (request) => timed('POST', '/backup/uploads', { body: request, answer: BackupUploadResponse }),
    completeBackupUpload: (uploadId) => timed('POST', `/backup/uploads/${pathId(uploadId)}/complete`, { answer: BackupInfo }),
    discardBackupUpload: (uploadId) => timed('DELETE', `/backup/uploads/${pathId(uploadId)}`),
    deleteBackup: () => timed('DELETE', '/backup'),

    // The same client with every JSON request under a deadline of `ms`: a request that never
    // answers fails as `network` instead of holding its caller for good.
    withDeadline: (ms) => createApiClient({ ...options, deadlineMs: ms }),
  };
}
