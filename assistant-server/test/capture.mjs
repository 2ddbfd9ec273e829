// A record of what the tool server writes for a fixed sequence of protocol lines: the server
// (its entry file given) runs as its own process on pipes, against a fake bridge on node:http in
// this process (a listener of this user, so the server's check of the other end passes) whose
// answers are fixed for each step. Every line of standard output is kept byte for byte, with the
// bridge requests each step caused, the program's standard error and its exit status.
//
// Usage: node capture.mjs <entry.js> [--slow] [--foreign] > record.txt
//   --slow     adds a start that works but never listens (20 s of waiting)
//   --foreign  adds a listener of the user nobody on the port (needs root and setpriv)
//
// Invariants: the same entry gives the same record on every run. What is inherently variable is
// normalised and nothing else: a port number after 127.0.0.1 in a line ("127.0.0.1:<port>"), and
// in a draft the server sends to be saved, the new draft's id and its time stamps, which it takes
// from its own clock and random source ("<new id>", "<now>"); the fake bridge saves such a draft
// with a fixed id and fixed times, as the real bridge saves what it is sent. A record line longer
// than LONG_LINE bytes is kept as its length, SHA-256 and first bytes. The send times that must lie
// in the future lie in 2035.
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, closeSync, mkdirSync, mkdtempSync, openSync, writeFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export const LONG_LINE = 256 * 1024;
const SECRET = "cd".repeat(32);
const STEP_LIMIT_MS = 60000;

const CH1 = "11111111-1111-4111-8111-111111111111";
const CH2 = "22222222-2222-4222-8222-222222222222";
const CHX = "99999999-9999-4999-8999-999999999999";
const D1 = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a01";
const D2 = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a02";
const D3 = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a03";
const DBIG = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9abc";
const M1 = "aaaaaaaa-1111-4111-8111-111111111111";
const M2 = "aaaaaaaa-2222-4222-8222-222222222222";
const IMG1 = "bbbbbbbb-1111-4111-8111-111111111111";
const IMG2 = "bbbbbbbb-2222-4222-8222-222222222222";
const P1 = "cccccccc-1111-4111-8111-111111111111";
const P2 = "cccccccc-2222-4222-8222-222222222222";
// What the fake bridge gives a draft it saves.
const SAVED_ID = "dddddddd-1111-4111-8111-111111111111";
const CREATED_AT = "2026-06-01T10:00:00.000Z";
const UPDATED_AT = "2026-06-01T10:00:01.000Z";
const STORED_AT = "2026-05-01T10:00:00.000Z";
const EMOJI = "\u{1F600}";

const channel = (id, name, platform = "linkedin") => ({
  id,
  platform,
  channel: { kind: "linkedin_member", memberId: `m-${id.slice(0, 4)}` },
  name,
  status: "active",
  accessValidUntil: "2027-01-01T00:00:00Z",
});
const ACCOUNT = { channels: [channel(CH1, "Ada Lovelace"), channel(CH2, "Zoë \u2028 Ümlaut \"GmbH\"")], timeZone: "Europe/Berlin" };

const draft = (id, extra = {}) => ({
  id,
  channelIds: [CH1],
  text: "Hallo",
  media: [],
  variants: [],
  sendTime: null,
  origin: { kind: "self" },
  createdAt: STORED_AT,
  updatedAt: STORED_AT,
  ...extra,
});
const video = (id, durationSec) => ({
  id,
  fileName: "clip.mp4",
  facts: { kind: "video", mimeType: "video/mp4", sizeBytes: 9007199254740991, widthPx: 1920, heightPx: 1080, durationSec },
});
const image = (id) => ({ id, fileName: "bild.jpg", facts: { kind: "image", mimeType: "image/jpeg", sizeBytes: 2048, widthPx: 40, heightPx: 30 } });

// Drafts whose answer text holds no escape (non-ASCII and separators as they stand).
const PLAIN_DRAFTS = [
  draft(D1),
  draft(D2, {
    channelIds: [CH1, CH2],
    text: `Grüße ${EMOJI} \u2028\u2029 \u007f Ende`,
    variants: [{ channelId: CH2, text: "Eigene Fassung ünd so" }],
    firstComment: { text: "Erster Kommentar", channelIds: [CH1], delayMinutes: 0 },
    sendTime: { at: "2035-11-05T09:00:00+01:00", timeZone: "Europe/Berlin" },
    origin: { kind: "assistant", app: "Claude" },
  }),
];
// Drafts whose answer text holds no escape either, but whose values the check changes or orders
// anew: numbers of every form, members in the bridge's own order, a member the check drops, a
// default it adds, a text it trims.
const comment = (text) => ({ text, channelIds: [CH1], delayMinutes: 0 });
const REREAD_LISTING = `{"drafts":[${[
  JSON.stringify(draft(D1, { media: [video(M1, 0.1 + 0.2), video(M2, 5e-324)] })),
  JSON.stringify(Object.fromEntries(Object.entries(draft(D2, { media: [video(M1, 1e21)], firstComment: comment("Erster") })).sort())),
  JSON.stringify({ ...draft(D3, { media: [video(M2, 12.5)] }), extra: EMOJI }),
  JSON.stringify(draft(DBIG, { firstComment: comment("  getrimmt  ") })),
  JSON.stringify(draft(SAVED_ID)).replace(',"variants":[]', ""),
].join(",")}]}`;
// Drafts whose answer text needs escapes: quotation marks, backslashes, control characters,
// non-ASCII and a lone surrogate written as escapes, and one entry that is no draft.
const ESCAPED_LISTING = `{"drafts":[${[
  JSON.stringify(draft(D1, { text: '"zitiert" \\ Zeile\nzwei \t \u0001\u001f', firstComment: comment("a\\b") })),
  JSON.stringify(draft(D2)).replace('"Hallo"', '"Gr\\u00fc\\u00dfe \\ud83d\\ude00 \\/ \\u2028"'),
  JSON.stringify(draft(D3)).replace('"Hallo"', '"a\\ud800b"'),
  JSON.stringify({ id: DBIG, broken: true }),
].join(",")}]}`;

// Drafts at the contract's size limits: together over one message's bound.
const extraChannel = (i) => `eeeeeeee-1111-4111-8111-${String(i).padStart(12, "0")}`;
function large(id, variants, n) {
  const channelIds = [CH1, CH2, ...Array.from({ length: variants - 2 }, (_, i) => extraChannel(i))];
  return draft(id, {
    channelIds,
    text: EMOJI.repeat(70000),
    variants: channelIds.map((c) => ({ channelId: c, text: `${n}${EMOJI.repeat(69999)}` })),
    updatedAt: `2026-05-0${n}T10:00:00.000Z`,
  });
}
const LARGE_DRAFTS = [large(D1, 5, 1), large(D2, 5, 2), large(D3, 5, 3)];
const LARGEST = large(DBIG, 20, 4);

const post = (id, extra = {}) => ({
  id,
  channelId: CH1,
  state: "scheduled",
  version: 3,
  localTime: "2035-11-05T09:00",
  timeZone: "Europe/Berlin",
  text: "Gepostet \u2028 ✓",
  mediaIds: [M1],
  platformUrl: null,
  lastError: null,
  followUps: [{ kind: "first_comment", channelId: CH1, state: "waiting", platformUrl: null }],
  ...extra,
});
const FAILED_POST = post(P2, { state: "failed", lastError: { code: "rate_limited", at: "2026-05-02T08:00:00Z" } });
const libraryImage = (id, name) => ({
  id,
  fileName: `${id}.jpg`,
  thumbFileName: `${id.replace(/^[0-9a-f]{8}/, "ffffffff")}.jpg`,
  facts: { kind: "image", mimeType: "image/jpeg", sizeBytes: 10, widthPx: 40, heightPx: 30 },
  name,
  addedAt: "2026-05-01T10:00:00.000Z",
  usedAt: null,
});

// Answers of the fake bridge: a value as JSON with a status, a raw text, or a function of the
// request (req, body text, res) that answers itself.
const json = (value, status = 200) => ({ status, text: JSON.stringify(value) });
const raw = (status, text) => ({ status, text });
const bridgeError = (status, error, message) => json({ error, message }, status);
// The first request is answered by `first` (a function), every later one by `then`.
const onceThen = (first, then) => {
  let used = false;
  return (req, body, res) => {
    const route = used ? then : first;
    used = true;
    return reply(route, req, body, res);
  };
};
const hangUp = (req, body, res) => res.socket.destroy();
const cutShort = (text) => (req, body, res) => {
  res.socket.write(`HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: ${Buffer.byteLength(text) + 100}\r\n\r\n${text}`);
  setTimeout(() => res.socket.destroy(), 20);
};
// A draft the server sends is saved as it is, with the store's id and times.
const savedDraft = (req, body, res) => {
  const sent = JSON.parse(body).draft;
  if (req.method === "POST") Object.assign(sent, { id: SAVED_ID, createdAt: CREATED_AT, updatedAt: CREATED_AT });
  else sent.updatedAt = UPDATED_AT;
  reply(json({ draft: sent }), req, body, res);
};

function reply(route, req, body, res) {
  if (typeof route === "function") {
    route(req, body, res);
    return;
  }
  res.writeHead(route.status, { "content-type": "application/json" });
  res.end(route.text);
}

const BASE_ROUTES = {
  "GET /v1/account": json(ACCOUNT),
  "GET /v1/drafts": json({ drafts: PLAIN_DRAFTS }),
  "POST /v1/drafts": savedDraft,
  "PUT /v1/drafts": savedDraft,
};

const ref = (id = D1, updatedAt = STORED_AT) => ({ draftId: id, updatedAt });
const call = (name, args) => ({ method: "tools/call", params: args === undefined ? { name } : { name, arguments: args } });
const tool = (name, args, routes = {}) => ({ name: `${name} ${JSON.stringify(args)}`, request: call(name, args), routes });
const relayed = (name, args, output) => tool(name, args, { "POST /v1/act/tool": json(output) });

const INITIALIZE = {
  name: "initialize",
  request: { method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "capture", version: "1" } } },
};
const INITIALIZED = { name: "notifications/initialized", line: JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) };

// The steps against a running bridge: every tool once with an input that succeeds, then the
// refusals of the bridge, of the input check and of the bound of one message. Made anew for each
// run, since some answers of the bridge change after their first request.
const bridgeSteps = () => [
  INITIALIZE,
  INITIALIZED,
  { name: "tools/list", request: { method: "tools/list" } },

  tool("list_channels", {}),
  tool("list_drafts", {}),
  tool("list_drafts", {}, { "GET /v1/drafts": raw(200, REREAD_LISTING) }),
  tool("list_drafts", {}, { "GET /v1/drafts": raw(200, ESCAPED_LISTING) }),
  tool("create_draft", {
    channelIds: [CH1, CH2],
    text: `Neu ${EMOJI} "zitiert"`,
    localTime: "2035-11-05T09:00",
    variants: [{ channelId: CH2, text: "Für Zoë" }],
    firstComment: { text: "Link folgt", channelIds: [CH1], delayMinutes: 0 },
  }),
  tool("create_draft", { text: "Ohne Kanal", timeZone: "America/New_York", localTime: "2035-07-01T08:30" }),
  tool("update_draft", { ...ref(), text: "Überarbeitet", localTime: "2035-11-06T10:00" }),
  tool("update_draft", { ...ref(D2), channelIds: [CH1, CH2], localTime: null, firstComment: null }),
  tool("delete_draft", ref(), { "POST /v1/act/delete_draft": json({ deleted: true }) }),
  tool("add_draft_media", { ...ref(), filePath: "/home/ada/Bilder/bild.jpg", altText: "Ein Bild", aiGenerated: false }, {
    "POST /v1/act/add_draft_media": json({ draft: draft(D1, { media: [image(M1)], updatedAt: UPDATED_AT }) }),
  }),
  tool("add_draft_media", { ...ref(), libraryImageId: IMG1, channelId: CH1 }, {
    "POST /v1/act/add_library_media": json({ draft: draft(D1, { media: [image(M2)], updatedAt: UPDATED_AT }) }),
  }),
  tool("remove_draft_media", { ...ref(), mediaId: M1 }, { "POST /v1/act/remove_draft_media": json({ draft: draft(D1, { updatedAt: UPDATED_AT }) }) }),
  tool("list_library_images", { offset: 0, limit: 3 }, {
    "GET /v1/library?offset=0&limit=3": json({
      images: [
        { image: libraryImage(IMG1, 'Bild "eins" ✓'), thumbJpegBase64: "/9j/4AAQSkZJRg==" },
        { image: libraryImage(IMG2, "Bild zwei"), thumbJpegBase64: null },
        { image: { broken: 1 }, thumbJpegBase64: "AAAA" },
      ],
      total: 30,
    }),
  }),
  tool("add_library_image", { filePath: "/home/ada/Bilder/neu.png", name: "Neu" }, {
    "POST /v1/act/add_library_image": json({ image: libraryImage(IMG2, "Neu") }),
  }),
  tool("remove_library_image", { imageId: IMG1 }, { "POST /v1/act/remove_library_image": json({ removed: true }) }),
  tool("schedule_draft", ref(D2), { "POST /v1/act/schedule_draft": json({ posts: [post(P1), post(P2, { channelId: CH2, state: "awaiting_approval" })] }) }),
  tool("schedule_draft", { ...ref(D2), localTime: "2035-11-07T18:45" }, { "POST /v1/act/schedule_draft": json({ posts: [post(P1)] }) }),
  relayed("list_posts", { fromLocalTime: "2035-11-01T00:00", states: ["scheduled", "failed"] }, { posts: [post(P1), FAILED_POST] }),
  relayed("update_post", { postId: P1, version: 3, text: "Neu", poll: null, collaborators: [] }, { post: post(P1, { version: 4, text: "Neu" }) }),
  relayed("cancel_post", { postId: P1, version: 4 }, { post: post(P1, { version: 5, state: "cancelled", text: null, mediaIds: [] }) }),
  relayed("remove_post", { postId: P1, version: 5 }, { removed: true }),
  relayed("approve_posts", { postIds: [P1, P2] }, { approved: [P1], skipped: [P2] }),
  relayed("retry_post", { postId: P2, version: 1 }, { post: post(P2, { version: 2 }) }),
  relayed("get_post_stats", { postId: P1 }, {
    stats: { views: 1200, reach: null, reactions: 0, comments: 3, shares: null, saves: null, clicks: 9007199254740991, fetchedAt: "2026-05-03T10:00:00Z" },
  }),
  relayed("get_channel_stats", { channelId: CH1 }, { stats: { followers: 42, fetchedAt: "2026-05-03T10:00:00.123+02:00" } }),

  // The bridge's refusals and answers that are none.
  tool("update_draft", { ...ref(), text: "x" }, { "PUT /v1/drafts": bridgeError(409, "conflict", "the draft is open in velmari or changed since") }),
  tool("add_library_image", { filePath: "/a.png" }, { "POST /v1/act/add_library_image": bridgeError(404, "not_found", "unknown path") }),
  tool("delete_draft", ref(D3), { "POST /v1/act/delete_draft": bridgeError(404, "not_found", "no draft with this id; call list_drafts") }),
  tool("schedule_draft", ref(D2), {
    "POST /v1/act/schedule_draft": bridgeError(422, "content_invalid", "Instagram needs an image or a video; the time was saved, the draft's updatedAt is now 2026-06-01T10:00:01.000Z"),
  }),
  tool("approve_posts", { postIds: [P1] }, { "POST /v1/act/tool": raw(200, "") }),
  tool("approve_posts", { postIds: [P1] }, { "POST /v1/act/tool": bridgeError(403, "approval_in_app", "the user approves only in the app") }),
  tool("list_channels", {}, { "GET /v1/account": raw(500, "<html>kaputt</html>") }),
  tool("list_channels", {}, { "GET /v1/account": raw(401, "") }),
  tool("list_channels", {}, { "GET /v1/account": bridgeError(400, "teapot", "x") }),
  tool("list_channels", {}, { "GET /v1/account": json({ channels: [] }) }),
  tool("list_drafts", {}, { "GET /v1/drafts": raw(200, '{"drafts":[') }),
  tool("get_post_stats", { postId: P1 }, { "POST /v1/act/tool": json({ stats: { views: "many" } }) }),
  tool("list_channels", {}, { "GET /v1/account": onceThen(hangUp, json(ACCOUNT)) }),
  tool("list_drafts", {}, { "GET /v1/drafts": onceThen(cutShort('{"drafts":[{"id":'), json({ drafts: PLAIN_DRAFTS })) }),
  tool("create_draft", { text: "x", timeZone: "UTC" }, { "POST /v1/drafts": onceThen(cutShort('{"draft":{"id":'), savedDraft) }),
  // A call the client gives up on while the bridge is still at it: no answer comes.
  {
    name: "list_channels, cancelled while the bridge answers",
    request: call("list_channels", {}),
    cancel: true,
    routes: { "GET /v1/account": (req, body, res) => setTimeout(() => reply(json(ACCOUNT), req, body, res), 200) },
  },

  // The server's own refusals.
  tool("update_draft", { ...ref(D3), text: "x" }),
  tool("update_draft", { ...ref(D1), text: "x" }, { "GET /v1/drafts": json({ drafts: [{ id: D1, broken: true }] }) }),
  tool("update_draft", { ...ref(D2), variants: [] }, {
    "GET /v1/drafts": json({ drafts: [draft(D2, { channelIds: [CH1, CH2], variants: [{ channelId: CH2, media: [image(M1)] }] })] }),
  }),
  tool("update_draft", { ...ref(), variants: [{ channelId: CH2 }] }),
  tool("add_draft_media", { ...ref(), filePath: "bild.jpg" }),
  tool("create_draft", { text: "x", localTime: "2020-01-01T09:00" }),
  tool("create_draft", { text: "x", localTime: "2035-03-25T02:30" }),
  tool("schedule_draft", { ...ref(D2), localTime: "2035-13-01T10:00" }),

  // The input check.
  tool("create_draft", { text: 5 }),
  tool("create_draft", { text: "x", channelIds: [CH1, CH1] }),
  tool("create_draft", { text: "x", channelIds: [CH1, CH1], timeZone: "Mars/Base" }),
  tool("create_draft", { text: "x", channelIds: [CH1], variants: [{ channelId: CH1, reshares: [{ channelId: CH1, delayMinutes: 0 }] }] }),
  tool("update_draft", { ...ref(), timeZone: "Europe/Berlin" }),
  tool("update_draft", { draftId: "x", updatedAt: "now" }),
  tool("add_draft_media", { ...ref(), filePath: "/a", libraryImageId: IMG1 }),
  tool("list_library_images", { limit: 25 }),
  tool("approve_posts", { postIds: [] }),
  tool("list_posts", { states: ["nonsense"] }),
  tool("get_channel_stats", { channelId: 5 }),
  tool("list_drafts", "alle"),
  tool("list_drafts", { extra: 1 }),
  { name: "list_drafts without arguments", request: call("list_drafts") },
  tool("no_such_tool", {}),
  { name: "an unknown method", request: { method: "resources/list" } },
  { name: "a line that is not JSON", line: "{kaputt" },
  { name: "a request without jsonrpc", line: JSON.stringify({ id: 9001, method: "ping" }) },

  // Texts with a lone surrogate, channel ids that are not the account's.
  tool("create_draft", { text: "halb \ud83d kaputt" }),
  tool("update_draft", { ...ref(), text: "vorn \ud800", firstComment: { text: "\ude00 hinten", channelIds: [CH1], delayMinutes: 0 } }),
  tool("create_draft", { text: "x", channelIds: [CH1, CHX] }),
  tool("update_draft", { ...ref(), channelIds: [CHX] }),

  // Answers over one message's bound.
  tool("list_drafts", {}, { "GET /v1/drafts": json({ drafts: LARGE_DRAFTS }) }),
  tool("update_draft", { ...ref(DBIG, LARGEST.updatedAt), localTime: null }, { "GET /v1/drafts": json({ drafts: [LARGEST] }) }),
  tool("list_channels", {}),
];

// A record line: the text as it stands, or its length, hash and head when it is long.
function recordLine(prefix, text) {
  const bytes = Buffer.byteLength(text, "utf8");
  if (bytes <= LONG_LINE) return `${prefix} ${text}`;
  const sha = createHash("sha256").update(text, "utf8").digest("hex");
  return `${prefix}# ${bytes} bytes, sha256 ${sha}, from ${text.slice(0, 120)}`;
}

const normalisePort = (text) => text.replace(/127\.0\.0\.1:\d+/g, "127.0.0.1:<port>");

// What the bridge was sent, with the new draft's id and times of the server's own making.
function requestLine(method, url, body) {
  let shown = body;
  if (url === "/v1/drafts" && (method === "POST" || method === "PUT") && body !== "") {
    try {
      const sent = JSON.parse(body);
      if (method === "POST") {
        for (const key of ["id", "createdAt", "updatedAt"]) if (key in sent.draft) sent.draft[key] = key === "id" ? "<new id>" : "<now>";
      } else if ("updatedAt" in sent.draft) {
        sent.draft.updatedAt = "<now>";
      }
      shown = JSON.stringify(sent);
    } catch {
      // shown as it came
    }
  }
  return recordLine("=", `${method} ${url}${shown === "" ? "" : ` ${shown}`}`);
}

// The fake bridge: answers by the routes of the current step, records what it was asked.
async function startBridge() {
  const state = { routes: BASE_ROUTES, requests: [] };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      state.requests.push(requestLine(req.method, req.url, body));
      const route =
        req.headers.authorization !== `Bearer ${SECRET}`
          ? raw(401, "")
          : (state.routes[`${req.method} ${req.url}`] ?? bridgeError(404, "not_found", "unknown path"));
      reply(route, req, body, res);
    });
  });
  server.keepAliveTimeout = 60000;
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { state, server, port: server.address().port };
}

// A port on which nothing listens.
async function closedPort() {
  const probe = createNetServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// A folder with an xdg-open that ends with `status`: the launch worked, or it failed at once.
function opener(dir, status) {
  const bin = join(dir, `opener-${status}`);
  mkdirSync(bin, { recursive: true });
  const file = join(bin, "xdg-open");
  writeFileSync(file, `#!/bin/sh\nexit ${status}\n`);
  chmodSync(file, 0o755);
  return bin;
}

// The server as a process: its lines of standard output as they come, its standard error, its end.
function startServer(entry, { port, bin, stdin = "pipe" }) {
  const env = {
    PATH: `${bin}:/usr/bin:/bin`,
    VELMARI_BRIDGE_SECRET: SECRET,
    VELMARI_BRIDGE_PORT: String(port),
    VELMARI_CLIENT_NAME: "Claude",
    VELMARI_VERSION: "1.2.3",
  };
  const child = spawn(process.execPath, [entry], { env, stdio: [stdin, "pipe", "pipe"] });
  const lines = [];
  let pending = Buffer.alloc(0);
  let stderr = "";
  const waiters = new Set();
  const wake = () => {
    for (const w of waiters) w();
  };
  child.stdout.on("data", (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let end = pending.indexOf(0x0a); end >= 0; end = pending.indexOf(0x0a)) {
      const bytes = pending.subarray(0, end);
      const text = bytes.toString("utf8");
      lines.push(Buffer.from(text, "utf8").equals(bytes) ? text : `<not UTF-8: ${bytes.toString("base64")}>`);
      pending = pending.subarray(end + 1);
    }
    wake();
  });
  child.stderr.on("data", (c) => (stderr += c));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));
  exited.then(wake);
  let ended = false;
  exited.then(() => (ended = true));

  // The lines up to and including the answer with `id`.
  async function until(id) {
    const limit = Date.now() + STEP_LIMIT_MS;
    for (;;) {
      const at = lines.findIndex((line) => {
        try {
          return JSON.parse(line).id === id;
        } catch {
          return false;
        }
      });
      if (at >= 0) return lines.splice(0, at + 1);
      if (ended || Date.now() > limit) return [...lines.splice(0), `<no answer with id ${JSON.stringify(id)}${ended ? ": the program ended" : ""}>`];
      await new Promise((resolve) => {
        waiters.add(resolve);
        setTimeout(resolve, 200);
      }).finally(() => waiters.clear());
    }
  }
  async function end() {
    child.stdin?.end();
    const timer = setTimeout(() => child.kill("SIGKILL"), STEP_LIMIT_MS);
    const status = await exited;
    clearTimeout(timer);
    return { rest: lines.splice(0), trailing: pending.length > 0 ? pending.toString("utf8") : null, stderr, status };
  }
  return { child, until, end, write: (text) => child.stdin.write(text) };
}

// Runs `steps` against one server; the record's lines.
async function run(entry, { title, port, bin, bridge, steps }) {
  const out = [`## ${title}`];
  const server = startServer(entry, { port, bin });
  let nextId = 1;
  for (const step of steps) {
    out.push(`# ${step.name}`);
    if (bridge) {
      bridge.state.routes = { ...BASE_ROUTES, ...step.routes };
      bridge.state.requests = [];
    }
    // A line without an answer of its own is followed by a ping, so that whatever it causes is
    // written before the next step.
    const id = nextId++;
    const line = step.line ?? JSON.stringify({ jsonrpc: "2.0", id, ...step.request });
    out.push(recordLine(">", line));
    server.write(`${line}\n`);
    if (step.cancel) {
      const cancel = JSON.stringify({ jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId: id, reason: "gave up" } });
      out.push(recordLine(">", cancel));
      server.write(`${cancel}\n`);
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
    let answerId = id;
    if (step.line !== undefined || step.cancel) {
      answerId = `ping ${id}`;
      const ping = JSON.stringify({ jsonrpc: "2.0", id: answerId, method: "ping" });
      out.push(recordLine(">", ping));
      server.write(`${ping}\n`);
    }
    for (const got of await server.until(answerId)) out.push(recordLine("<", normalisePort(got)));
    if (bridge) out.push(...bridge.state.requests);
  }
  const { rest, trailing, stderr, status } = await server.end();
  out.push("# standard input closed");
  for (const got of rest) out.push(recordLine("<", normalisePort(got)));
  if (trailing !== null) out.push(recordLine("<| no line feed:", trailing));
  for (const line of stderr.split("\n").filter((l) => l !== "")) out.push(recordLine("!", normalisePort(line)));
  out.push(`# exit ${status}`);
  return out;
}

// A message over the transport's bound, read from a file so that it arrives in whole chunks.
async function oversizeInput(entry, { dir, port, bin }) {
  const input = join(dir, "oversize");
  const init = JSON.stringify({ jsonrpc: "2.0", id: 1, ...INITIALIZE.request });
  writeFileSync(input, `${init}\n{"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"x":"${"x".repeat(11 * 1024 * 1024)}"}}`);
  const fd = openSync(input, "r");
  try {
    const server = startServer(entry, { port, bin, stdin: fd });
    const { rest, stderr, status } = await server.end();
    const out = ["## a message over the transport's bound", "> initialize, then 11 MiB without a line feed"];
    for (const got of rest) out.push(recordLine("<", got));
    for (const line of stderr.split("\n").filter((l) => l !== "")) out.push(recordLine("!", line));
    out.push(`# exit ${status}`);
    return out;
  } finally {
    closeSync(fd);
  }
}

// A listener of the user nobody that answers like a bridge, on a port of its own; it tells on its
// standard output what it was sent (whether the secret came with it).
async function foreignListener(port) {
  const script = `
    require("http").createServer((q, s) => {
      let body = "";
      q.on("data", (c) => (body += c));
      q.on("end", () => {
        console.log(\`= \${q.method} \${q.url} to another user's program, \${q.headers.authorization ? "with" : "without"} the secret\`);
        s.writeHead(200, { "content-type": "application/json" });
        s.end(q.method === "GET" ? JSON.stringify({ drafts: [] }) : body);
      });
    }).listen(${port}, "127.0.0.1", () => console.log("listening"));`;
  const child = spawn("setpriv", ["--reuid=nobody", "--regid=nogroup", "--clear-groups", process.execPath, "-e", script], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const told = [];
  await new Promise((resolve, reject) => {
    child.stdout.once("data", resolve);
    child.once("exit", (code) => reject(new Error(`the listener of nobody ended with ${code}`)));
  });
  child.stdout.on("data", (c) => told.push(...String(c).split("\n").filter((l) => l !== "")));
  return { child, told };
}

const ONE_CALL = [INITIALIZE, INITIALIZED, tool("list_drafts", {}), tool("create_draft", { text: "x", timeZone: "UTC" })];

// The whole record of the server at `entry`, as text.
export async function capture(entry, { slow = false, foreign = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), "velmari-capture-"));
  const bridge = await startBridge();
  try {
    const started = opener(dir, 0);
    const failing = opener(dir, 3);
    const out = [];
    out.push(...(await run(entry, { title: "against the bridge", port: bridge.port, bin: started, bridge, steps: bridgeSteps() })));
    out.push(...(await run(entry, { title: "nothing on the port, the start fails", port: await closedPort(), bin: failing, steps: ONE_CALL })));
    if (slow) {
      out.push(...(await run(entry, { title: "nothing on the port, the start works", port: await closedPort(), bin: started, steps: ONE_CALL })));
    }
    if (foreign) {
      const port = await closedPort();
      const listener = await foreignListener(port);
      try {
        out.push(...(await run(entry, { title: "another user's program on the port", port, bin: started, steps: ONE_CALL })));
        out.push(...listener.told);
      } finally {
        listener.child.kill();
      }
    }
    out.push(...(await oversizeInput(entry, { dir, port: bridge.port, bin: started })));
    return `${out.join("\n")}\n`;
  } finally {
    bridge.server.closeAllConnections();
    bridge.server.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [entry, ...flags] = process.argv.slice(2);
  if (entry === undefined) {
    process.stderr.write("usage: node capture.mjs <entry.js> [--slow] [--foreign]\n");
    process.exit(2);
  }
  process.stdout.write(await capture(entry, { slow: flags.includes("--slow"), foreign: flags.includes("--foreign") }));
}
