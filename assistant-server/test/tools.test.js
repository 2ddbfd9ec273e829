// The tools through a real protocol client on an in-memory transport, against a fake bridge:
// the registry, every tool's input refusals, the send time, the revised draft of update_draft,
// the previews of the library listing, and the missing secret's exit.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { InMemoryTransport } from "@modelcontextprotocol/sdk/inMemory.js";
import { Draft, LOCAL_MCP_TOOLS, checkCompositionRequest } from "@velmari/contract";
import { z } from "zod";
import { BridgeFailure, createBridge } from "../src/bridge.js";
import { LAUNCH_COMMAND, MISSING_SECRET_LINE, launch, main, settings } from "../src/main.js";
import { ANSWER_WITHIN_MS, LONE_SURROGATE_ISSUE, assistantInput, createLocalServer, toolResult } from "../src/server.js";
import { appName, issueText, sendTime } from "../src/tools.js";

const CH = "11111111-1111-4111-8111-111111111111";
const CH2 = "22222222-2222-4222-8222-222222222222";
const D = "0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b";
const NOW = new Date("2026-06-01T10:00:00.000Z");
const channelOf = (id) => ({
  id, platform: "linkedin", channel: { kind: "linkedin_member", memberId: "ada-1" },
  name: "Ada", status: "active", accessValidUntil: "2027-01-01T00:00:00Z",
});
// The account the bridge holds: the channels CH and CH2.
const ACCOUNT = { channels: [channelOf(CH), channelOf(CH2)], timeZone: "Europe/Berlin" };

function storedDraft(extra = {}) {
  return {
    id: D,
    channelIds: [CH],
    text: "Hallo",
    media: [],
    variants: [],
    sendTime: null,
    origin: { kind: "self" },
    createdAt: "2026-05-01T10:00:00.000Z",
    updatedAt: "2026-05-01T10:00:00.000Z",
    ...extra,
  };
}

// A fake bridge that records calls and answers from `routes` ("GET /v1/account" → body or failure).
function fakeBridge(routes) {
  const calls = [];
  const answer = async (method, path, body, schema) => {
    calls.push({ method, path, body });
    const key = `${method} ${path.split("?")[0]}`;
    const found = routes[key];
    if (found === undefined) throw new BridgeFailure("app_outdated", "no route " + key);
    const value = typeof found === "function" ? found(body) : found;
    if (value instanceof BridgeFailure) throw value;
    return schema.parse(value);
  };
  return {
    calls,
    get: (path, schema) => answer("GET", path, undefined, schema),
    post: (path, body, schema) => answer("POST", path, body, schema),
    put: (path, body, schema) => answer("PUT", path, body, schema),
  };
}

async function connect(bridge, clientName = "Claude", deadline = undefined) {
  const logged = [];
  const server = createLocalServer({
    bridge,
    now: () => NOW,
    newId: () => "9b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b",
    clientName: () => clientName,
    version: "1.2.3",
    log: (e) => logged.push(e),
    deadline,
  });
  const [a, b] = InMemoryTransport.createLinkedPair();
  await server.connect(a);
  const client = new Client({ name: "test", version: "1" });
  await client.connect(b);
  return { client, logged };
}

const text = (result) => result.content[0].text;

test("the registry's 19 tools in order with their hints", async () => {
  const { client } = await connect(fakeBridge({}));
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), Object.keys(LOCAL_MCP_TOOLS));
  assert.equal(tools.length, 19);
  const schedule = tools.find((t) => t.name === "schedule_draft");
  assert.deepEqual(schedule.annotations, {
    title: "Schedule a draft",
    readOnlyHint: false,
    destructiveHint: false,
    idempotentHint: false,
    openWorldHint: true,
  });
});

test("every tool refuses input that fails its whole schema", async (t) => {
  const { client } = await connect(fakeBridge({}));
  const ref = { draftId: D, updatedAt: "2026-05-01T10:00:00.000Z" };
  const cases = [
    ["create_draft", { text: 5 }, null],
    ["create_draft", { text: "x", channelIds: [CH], variants: [{ channelId: CH2 }] }, "variants"],
    ["create_draft", { text: "x", channelIds: [CH, CH] }, null],
    ["update_draft", { ...ref, timeZone: "Europe/Berlin" }, "timeZone only applies together with localTime"],
    ["update_draft", { ...ref, localTime: null, timeZone: "Europe/Berlin" }, "timeZone only applies together with localTime"],
    ["update_draft", { draftId: "x", updatedAt: "now" }, null],
    ["delete_draft", { draftId: D }, null],
    ["add_draft_media", ref, "give exactly one of filePath and libraryImageId"],
    ["add_draft_media", { ...ref, filePath: "/a", libraryImageId: CH }, "give exactly one of filePath and libraryImageId"],
    ["remove_draft_media", { ...ref, mediaId: "m" }, null],
    ["list_library_images", { limit: 25 }, null],
    ["list_library_images", { offset: -1 }, null],
    ["add_library_image", { filePath: "" }, null],
    ["remove_library_image", {}, null],
    ["schedule_draft", { ...ref, timeZone: "Europe/Berlin" }, "timeZone only applies together with localTime"],
    ["list_posts", { states: ["nonsense"] }, null],
    ["update_post", { postId: CH, version: 0 }, null],
    ["cancel_post", { postId: CH }, null],
    ["remove_post", { version: 1 }, null],
    ["approve_posts", { postIds: [] }, null],
    ["retry_post", { postId: "x", version: 1 }, null],
    ["get_post_stats", {}, null],
    ["get_channel_stats", { channelId: 5 }, null],
  ];
  for (const [name, args, issue] of cases) {
    await t.test(`${name} ${JSON.stringify(args)}`, async () => {
      const result = await client.callTool({ name, arguments: args });
      assert.equal(result.isError, true);
      // The protocol library's own refusal, before any handler runs.
      assert.match(text(result), new RegExp(`Input validation error: Invalid arguments for tool ${name}:`));
      if (issue) assert.ok(text(result).includes(issue), text(result));
    });
  }
});

test("send times: gaps, the past, and the offset of the zone", () => {
  assert.equal(sendTime(undefined, "Europe/Berlin", NOW), null);
  assert.deepEqual(sendTime("2026-11-02T09:00", "Europe/Berlin", NOW), {
    at: "2026-11-02T09:00:00+01:00",
    timeZone: "Europe/Berlin",
  });
  const refusals = [
    ["2027-03-28T02:30", "Europe/Berlin", "2027-03-28T02:30 does not exist in Europe/Berlin (clock change)"],
    ["2026-06-01T11:59", "Europe/Berlin", "2026-06-01T11:59 in Europe/Berlin is in the past"],
    ["2026-06-01T12:00", "Europe/Berlin", "2026-06-01T12:00 in Europe/Berlin is in the past"],
    ["2026-13-01T10:00", "Europe/Berlin", "invalid time 2026-13-01T10:00 in Europe/Berlin"],
  ];
  for (const [local, zone, message] of refusals) {
    assert.throws(() => sendTime(local, zone, NOW), (e) => e.code === "invalid_request" && e.message === message, local);
  }
  assert.equal(appName(undefined), "AI");
  assert.equal(appName("   "), "AI");
  assert.equal(appName(` ${"x".repeat(150)} `), "x".repeat(100));
});

test("create_draft reads the account's zone and saves an assistant draft", async () => {
  const bridge = fakeBridge({
    "GET /v1/account": { channels: [], timeZone: "Europe/Berlin" },
    "POST /v1/drafts": (body) => body,
  });
  const { client } = await connect(bridge, null);
  const result = await client.callTool({ name: "create_draft", arguments: { text: "Neu", localTime: "2026-11-02T09:00" } });
  assert.equal(result.isError, undefined, text(result));
  const draft = result.structuredContent.draft;
  assert.deepEqual(draft.origin, { kind: "assistant", app: "AI" });
  assert.deepEqual(draft.sendTime, { at: "2026-11-02T09:00:00+01:00", timeZone: "Europe/Berlin" });
  assert.equal(draft.createdAt, "2026-06-01T10:00:00.000Z");
  assert.equal(draft.updatedAt, draft.createdAt);
  assert.deepEqual(bridge.calls.map((c) => `${c.method} ${c.path}`), ["GET /v1/account", "POST /v1/drafts"]);
});

test("update_draft revises the stored draft and keeps a channel's own media", async (t) => {
  const media = [{ id: "aaaaaaaa-1111-4111-8111-111111111111", fileName: "a.jpg", facts: { kind: "image", mimeType: "image/jpeg", sizeBytes: 1, widthPx: 1, heightPx: 1 } }];
  const stored = storedDraft({
    channelIds: [CH, CH2],
    variants: [{ channelId: CH, media }],
    sendTime: { at: "2026-07-01T09:00:00+02:00", timeZone: "Europe/Berlin" },
  });
  const cases = [
    ["text and time", { text: "Neu", localTime: "2026-07-02T09:00" }, (d) => {
      assert.equal(d.text, "Neu");
      assert.deepEqual(d.sendTime, { at: "2026-07-02T09:00:00+02:00", timeZone: "Europe/Berlin" });
      assert.deepEqual(d.variants, stored.variants);
    }],
    ["time removed", { localTime: null }, (d) => assert.equal(d.sendTime, null)],
    ["variant carries the stored media", { variants: [{ channelId: CH, text: "eigen" }] }, (d) => {
      assert.deepEqual(d.variants, [{ channelId: CH, text: "eigen", media }]);
    }],
  ];
  for (const [name, change, check] of cases) {
    await t.test(name, async () => {
      const bridge = fakeBridge({ "GET /v1/drafts": { drafts: [stored] }, "PUT /v1/drafts": (body) => ({ draft: body.draft }) });
      const { client } = await connect(bridge);
      const result = await client.callTool({
        name: "update_draft",
        arguments: { draftId: D, updatedAt: stored.updatedAt, ...change },
      });
      assert.equal(result.isError, undefined, text(result));
      const sent = bridge.calls.at(-1);
      assert.equal(sent.body.expectedUpdatedAt, stored.updatedAt);
      assert.equal(sent.body.draft.updatedAt, "2026-06-01T10:00:00.000Z");
      assert.deepEqual(sent.body.draft.media, []);
      check(sent.body.draft);
    });
  }
  const refusals = [
    ["a channel with own media dropped", stored, { variants: [] },
     `invalid_request: ${CH} have their own media choice (own media or none at all); keep these channels in channelIds and their variants in variants (only the user can remove them, in the app)`],
    ["scheduled meanwhile", null, { text: "x" }, `not_found: no unscheduled draft ${D}: it was scheduled or deleted; call list_drafts`],
    ["unreadable", { id: D, broken: true }, { text: "x" }, `not_found: draft ${D} could not be read by this tool; it stays saved in velmari, do not recreate it`],
    ["variant for an unchosen channel", storedDraft(), { variants: [{ channelId: CH2 }] }, "invalid_request: variants.0.channelId: a variant for a channel that is not in channelIds"],
  ];
  for (const [name, listed, change, message] of refusals) {
    await t.test(name, async () => {
      const bridge = fakeBridge({ "GET /v1/drafts": { drafts: listed ? [listed] : [] } });
      const { client } = await connect(bridge);
      const result = await client.callTool({ name: "update_draft", arguments: { draftId: D, updatedAt: stored.updatedAt, ...change } });
      assert.equal(result.isError, true);
      assert.equal(text(result), message);
      assert.equal(bridge.calls.filter((c) => c.method === "PUT").length, 0);
    });
  }
  await t.test("no zone anywhere: the account's", async () => {
    const bridge = fakeBridge({
      "GET /v1/drafts": { drafts: [storedDraft()] },
      "GET /v1/account": { channels: [], timeZone: "America/New_York" },
      "PUT /v1/drafts": (body) => ({ draft: body.draft }),
    });
    const { client } = await connect(bridge);
    const result = await client.callTool({ name: "update_draft", arguments: { draftId: D, updatedAt: stored.updatedAt, localTime: "2026-07-02T09:00" } });
    assert.deepEqual(result.structuredContent.draft.sendTime, { at: "2026-07-02T09:00:00-04:00", timeZone: "America/New_York" });
  });
});

// The real bridge client, its answers given by `answers` ("GET /v1/drafts" → [status, body text]).
function answeringBridge(answers) {
  return createBridge({
    port: 1,
    secret: "s",
    launch: async () => assert.fail("launched"),
    fetch: async (url, { method }) => {
      const [status, body] = answers[`${method} ${new URL(url).pathname}`];
      return new Response(body, { status });
    },
  });
}

test("the bridge's answers are read through their schemas and refused when they do not fit", async (t) => {
  const unexpected = "internal: velmari answered in an unexpected format";
  const good = JSON.stringify({ ...storedDraft(), extra: 1 });
  const other = JSON.stringify(storedDraft({ id: CH2, text: "Zwei" }));
  const ref = { draftId: D, updatedAt: storedDraft().updatedAt };
  const cases = [
    ["drafts not a list", "list_drafts", {}, { "GET /v1/drafts": [200, '{"drafts":5}'] }, unexpected],
    ["drafts not JSON", "list_drafts", {}, { "GET /v1/drafts": [200, '{"drafts":['] }, unexpected],
    [
      "one draft unreadable",
      "list_drafts",
      {},
      { "GET /v1/drafts": [200, `{"drafts":[${good},{"id":"${D}"},${other}]}`] },
      { drafts: [storedDraft(), storedDraft({ id: CH2, text: "Zwei" })], unreadable: 1 },
    ],
    [
      "a stored draft off the contract",
      "update_draft",
      { ...ref, text: "Neu" },
      { "GET /v1/drafts": [200, `{"drafts":[${good}]}`], "PUT /v1/drafts": [200, '{"draft":{"id":"x"}}'] },
      "internal: velmari answered that this was done, but its answer could not be read; check list_drafts to see the result before trying again",
    ],
    ["a service answer off its schema", "get_post_stats", { postId: CH }, { "POST /v1/act/tool": [200, '{"stats":{"views":"many"}}'] }, unexpected],
  ];
  for (const [name, tool, args, answers, expected] of cases) {
    await t.test(name, async () => {
      const { client } = await connect(answeringBridge(answers));
      const result = await client.callTool({ name: tool, arguments: args });
      if (typeof expected === "string") {
        assert.deepEqual([result.isError, text(result)], [true, expected]);
      } else {
        assert.deepEqual(result.structuredContent, expected);
        assert.equal(text(result), JSON.stringify(expected));
      }
    });
  }

  // The protocol library reads every tool's structured content through its output schema: a
  // bridge client that lets a wrong value through gets it refused there, whichever tool it is.
  const lax = (value) => ({ get: async () => value, post: async () => value, put: async () => value });
  const broken = [
    ["list_channels", {}, { channels: [{ id: "nope" }], timeZone: "UTC" }],
    ["remove_library_image", { imageId: CH }, { removed: "ja" }],
    ["delete_draft", ref, { deleted: "ja" }],
    ["remove_draft_media", { ...ref, mediaId: CH }, { draft: { id: D } }],
    ["list_posts", {}, { posts: [{ id: "x" }] }],
    ["get_channel_stats", { channelId: CH }, { stats: null }],
  ];
  for (const [tool, args, answer] of broken) {
    await t.test(`an output that breaks its schema: ${tool}`, async () => {
      const { client } = await connect(lax(answer));
      const result = await client.callTool({ name: tool, arguments: args });
      assert.equal(result.isError, true);
      assert.match(text(result), new RegExp(`^MCP error -32602: Output validation error: Invalid structured content for tool ${tool}`));
    });
  }
});

test("the listing's text is JSON.stringify's of its drafts whatever the bridge's text holds", async (t) => {
  const media = (facts) => ({ id: CH2, fileName: "bild.jpg", facts });
  const video = (durationSec) => media({ kind: "video", mimeType: "video/mp4", sizeBytes: 9007199254740991, widthPx: 1, heightPx: 1, durationSec });
  const comment = (text) => ({ text, channelIds: [CH], delayMinutes: 0 });
  // Each case is the text of one stored draft as the bridge could write it.
  const cases = [
    ["plain", JSON.stringify(storedDraft())],
    ["non-ASCII as it stands", JSON.stringify(storedDraft({ text: "Grüße \u{1F600} \u2028\u2029 \u007f" }))],
    ["numbers", JSON.stringify(storedDraft({ media: [video(0.1 + 0.2), video(5e-324), video(1e21), video(12.5)] }))],
    ["members in the bridge's order", JSON.stringify(Object.fromEntries(Object.entries(storedDraft({ firstComment: comment("Erster") })).sort()))],
    ["escapes", JSON.stringify(storedDraft({ text: '"zitiert" \\ Zeile\nzwei \u0001\u001f', firstComment: comment("a\\b") }))],
    ["non-ASCII written as escapes", JSON.stringify(storedDraft()).replace('"Hallo"', '"Gr\\u00fc\\u00dfe \\ud83d\\ude00 \\/"')],
    ["a lone surrogate written as an escape", JSON.stringify(storedDraft()).replace('"Hallo"', '"a\\ud800b"')],
    ["a text the check trims", JSON.stringify(storedDraft({ firstComment: comment("  Erster  ") }))],
    ["a default the check adds", JSON.stringify(storedDraft()).replace(',"variants":[]', "")],
    ["members the check drops", JSON.stringify({ ...storedDraft(), extra: "\u{1F600}" })],
  ];
  for (const [name, stored] of cases) {
    await t.test(name, async () => {
      const second = JSON.stringify(storedDraft({ id: CH2 }));
      const { client } = await connect(answeringBridge({ "GET /v1/drafts": [200, `{"drafts":[${stored},${second}]}`] }));
      const result = await client.callTool({ name: "list_drafts", arguments: {} });
      const drafts = [Draft.parse(JSON.parse(stored)), Draft.parse(JSON.parse(second))];
      assert.deepEqual(result.structuredContent, { drafts, unreadable: 0 });
      assert.equal(text(result), JSON.stringify({ drafts, unreadable: 0 }));
    });
  }
});

test("relayed tools, previews and failures", async () => {
  const image = (n, thumb) => ({
    image: {
      id: `${n}b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b`,
      name: `Bild ${n}`,
      fileName: `${n}0000000-0000-4000-8000-000000000000.jpg`,
      thumbFileName: `${n}1111111-0000-4000-8000-000000000000.jpg`,
      facts: { kind: "image", mimeType: "image/jpeg", sizeBytes: 10, widthPx: 40, heightPx: 30 },
      addedAt: "2026-05-01T10:00:00.000Z",
      usedAt: null,
    },
    thumbJpegBase64: thumb,
  });
  const bridge = fakeBridge({
    "GET /v1/library": { images: [image(1, "AAAA"), image(2, null), { image: { broken: 1 }, thumbJpegBase64: "BBBB" }], total: 30 },
    "POST /v1/act/schedule_draft": { posts: [] },
    "POST /v1/act/tool": new BridgeFailure("approval_in_app", "approve in the app"),
    "POST /v1/act/delete_draft": () => {
      throw new Error("boom");
    },
  });
  const { client, logged } = await connect(bridge);
  const listed = await client.callTool({ name: "list_library_images", arguments: {} });
  assert.equal(bridge.calls[0].path, "/v1/library?offset=0&limit=12");
  assert.equal(listed.structuredContent.total, 30);
  assert.equal(listed.structuredContent.images.length, 2);
  assert.deepEqual(listed.content.slice(1), [
    { type: "text", text: `Preview of library image "Bild 1" (id 1b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b):` },
    { type: "image", data: "AAAA", mimeType: "image/jpeg" },
  ]);
  assert.equal(JSON.parse(text(listed)).toolImages, undefined);

  await client.callTool({ name: "schedule_draft", arguments: { draftId: D, updatedAt: "2026-05-01T10:00:00Z" } });
  assert.deepEqual(bridge.calls.at(-1).body, { app: "Claude", draftId: D, expectedUpdatedAt: "2026-05-01T10:00:00Z", sendTime: null });
  assert.equal(bridge.calls.length, 2); // no draft or account read without localTime

  const approved = await client.callTool({ name: "approve_posts", arguments: { postIds: [CH] } });
  assert.equal(text(approved), "approval_in_app: approve in the app");
  assert.deepEqual(bridge.calls.at(-1).body, { app: "Claude", name: "approve_posts", input: { postIds: [CH] } });

  const relative = await client.callTool({ name: "add_draft_media", arguments: { draftId: D, updatedAt: "2026-05-01T10:00:00Z", filePath: "photo.jpg" } });
  assert.equal(text(relative), "invalid_request: filePath must be an absolute path: photo.jpg");

  const unexpected = await client.callTool({ name: "delete_draft", arguments: { draftId: D, updatedAt: "2026-05-01T10:00:00Z" } });
  assert.equal(text(unexpected), "internal: unexpected error");
  assert.equal(logged[0].message, "boom");
});

test("the composition rules' issues reach the assistant in English, the schemas unchanged", async () => {
  // Every rule of the contract at once: each of its texts has the assistant's words.
  const issues = [];
  checkCompositionRequest(
    {
      channelIds: [CH, CH],
      variants: [
        { channelId: CH2, reshares: [{ channelId: CH, delayMinutes: 0 }, { channelId: CH, delayMinutes: 0 }] },
        { channelId: CH2 },
      ],
      firstComment: { text: "x", channelIds: [CH2], delayMinutes: 0 },
    },
    issues,
  );
  assert.equal(new Set(issues.map((i) => i.message)).size, 6);
  for (const issue of issues) assert.notEqual(issueText(issue), issue.message, issue.message);
  // The rule names the text, not the wording: a message alone stays as it is.
  assert.equal(issueText({ path: [], message: issues[0].message }), issues[0].message);

  for (const tool of Object.values(LOCAL_MCP_TOOLS)) {
    assert.deepEqual(z.toJSONSchema(assistantInput(tool.input), { io: "input" }), z.toJSONSchema(tool.input, { io: "input" }), tool.name);
  }

  const { client } = await connect(fakeBridge({ "GET /v1/account": ACCOUNT, "POST /v1/drafts": (body) => ({ draft: body.draft }) }));
  const cases = [
    [
      "a reshare through the post's own channel",
      { channelIds: [CH, CH2], variants: [{ channelId: CH, reshares: [{ channelId: CH2, delayMinutes: 0 }] }] },
      ["a reshare through a channel of this post; only other channels can reshare it at variants[0].reshares[0].channelId"],
    ],
    ["a channel twice", { channelIds: [CH, CH] }, ["a channel is chosen twice at channelIds"]],
    // The shape's own issue is told once, beside the rule's.
    ["a bad zone and a channel twice", { channelIds: [CH, CH], timeZone: "Mars/Base" }, ["unknown IANA time zone at timeZone", "a channel is chosen twice at channelIds"]],
  ];
  for (const [name, input, lines] of cases) {
    const result = await client.callTool({ name: "create_draft", arguments: { text: "Hallo", timeZone: "UTC", ...input } });
    assert.equal(result.isError, true, name);
    assert.equal(text(result), `MCP error -32602: Input validation error: Invalid arguments for tool create_draft: ${lines.join("\n")}`, name);
  }
  const good = await client.callTool({ name: "create_draft", arguments: { text: "Hallo", timeZone: "UTC", channelIds: [CH] } });
  assert.equal(good.isError, undefined, text(good));
});

test("an answer too large for one message: the list's items that fit and a note, or the object once", () => {
  const draft = (id, size) => storedDraft({ id, text: "\u{1F600}".repeat(size), updatedAt: `2026-05-0${id.at(-1)}T10:00:00.000Z` });
  const ids = [1, 2, 3, 4].map((n) => `0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0${n}`);
  const drafts = [draft(ids[0], 100), draft(ids[1], 4000), draft(ids[2], 100), draft(ids[3], 100)];
  const bytes = (value) => Buffer.byteLength(JSON.stringify(value));
  const limit = 20000;

  const small = toolResult({ drafts: drafts.slice(2), unreadable: 0 }, limit);
  assert.deepEqual(JSON.parse(small.content[0].text), small.structuredContent);
  assert.equal(small.content.length, 1);

  // 4,000 emoji are 16,000 bytes, twice over the limit: that draft is left out, the others stay
  // in their order.
  const paged = toolResult({ drafts, unreadable: 1 }, limit);
  assert.ok(bytes(paged) <= limit);
  assert.deepEqual(paged.structuredContent.drafts.map((d) => d.id), [ids[0], ids[2], ids[3]]);
  assert.equal(paged.structuredContent.unreadable, 1);
  assert.deepEqual(JSON.parse(paged.content[0].text), paged.structuredContent);
  assert.equal(
    paged.content[1].text,
    `1 of 4 drafts are left out of this answer to keep it within ${limit} bytes; they exist and must not be created again. ` +
      `Left out, in their order: ${ids[1]} (updatedAt 2026-05-02T10:00:00.000Z)`,
  );

  // One draft that fits once: the structured content holds it, the text names it.
  const once = toolResult({ draft: drafts[1] }, limit);
  assert.ok(bytes(once) <= limit);
  assert.deepEqual(once.structuredContent, { draft: drafts[1] });
  assert.equal(
    once.content[0].text,
    `This answer is too large to repeat as text within ${limit} bytes; its structured content holds it. It is draft ${ids[1]}, updatedAt 2026-05-02T10:00:00.000Z.`,
  );

  // Not even once: an error that says the change was made.
  const none = toolResult({ draft: drafts[1] }, 10000);
  assert.equal(none.isError, true);
  assert.equal(
    none.content[0].text,
    `internal: the answer is larger than 10000 bytes; the change was made: draft ${ids[1]}, updatedAt 2026-05-02T10:00:00.000Z; do not make it again`,
  );
});

test("a full answer is sent whole up to the last byte of the bound, whatever its characters cost", () => {
  const bytes = (value) => Buffer.byteLength(JSON.stringify(value));
  const withPreviews = (output, previews) => Object.defineProperty(output, "toolImages", { value: previews, enumerable: false });
  const cases = [
    ["plain", { drafts: [storedDraft({ text: "Hallo ".repeat(500) })], unreadable: 0 }],
    ["quotes and backslashes", { drafts: [storedDraft({ text: '"\\'.repeat(700) })], unreadable: 0 }],
    ["control characters", { drafts: [storedDraft({ text: "\u0001\u001f\n".repeat(700) })], unreadable: 0 }],
    ["emoji, separators and a lone surrogate", { drafts: [storedDraft({ text: "\u{1F600}\u2028\ud800".repeat(700) })], unreadable: 0 }],
    ["previews", withPreviews({ images: [{ id: CH, name: 'Bild "1"' }], total: 1 }, [{ id: CH, name: 'Bild "1"', data: "QUJD".repeat(900) }])],
  ];
  for (const [name, output] of cases) {
    const full = toolResult(output, Infinity);
    const exact = bytes(full);
    assert.deepEqual(toolResult(output, exact), full, name);
    assert.notDeepEqual(toolResult(output, exact - 1), full, name);
  }
});

test("a text with a lone surrogate is refused by the input check, naming its field", async () => {
  const bridge = fakeBridge({});
  const { client } = await connect(bridge);
  const ref = { draftId: D, updatedAt: "2026-05-01T10:00:00.000Z" };
  const broken = "halb \ud83d kaputt";
  const cases = [
    ["create_draft", { text: broken }, ["text"]],
    ["create_draft", { text: "ganz \u{1F600}", channelIds: [CH], variants: [{ channelId: CH, text: "\ude00 hinten" }] }, ["variants[0].text"]],
    ["create_draft", { text: broken, channelIds: [CH], firstComment: { text: `${broken}!`, channelIds: [CH], delayMinutes: 0 } }, ["text", "firstComment.text"]],
    ["update_draft", { ...ref, text: `vorn \ud800` }, ["text"]],
    ["add_draft_media", { ...ref, filePath: "/tmp/a.jpg", altText: broken }, ["altText"]],
    ["update_post", { postId: CH, version: 1, text: broken }, ["text"]],
  ];
  for (const [name, args, paths] of cases) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, true, name);
    const lines = paths.map((path) => `${LONE_SURROGATE_ISSUE} at ${path}`);
    assert.equal(text(result), `MCP error -32602: Input validation error: Invalid arguments for tool ${name}: ${lines.join("\n")}`, name);
  }
  assert.equal(bridge.calls.length, 0);
  // Whole characters pass, emoji included.
  const ok = fakeBridge({ "POST /v1/drafts": (body) => body });
  const { client: other } = await connect(ok);
  const good = await other.callTool({ name: "create_draft", arguments: { text: "ganz \u{1F600}", timeZone: "UTC" } });
  assert.equal(good.isError, undefined, text(good));
});

test("channel ids that are not the account's are refused, naming them, before anything is saved or listed", async () => {
  const X = "99999999-9999-4999-8999-999999999999";
  const Y = "88888888-8888-4888-8888-888888888888";
  const ref = { draftId: D, updatedAt: storedDraft().updatedAt };
  const cases = [
    ["create_draft", { text: "x", channelIds: [CH, X] }, `invalid_request: channel ${X} is not connected to this account; use ids from list_channels`],
    ["create_draft", { text: "x", timeZone: "UTC", channelIds: [Y, CH2, X] }, `invalid_request: channels ${Y}, ${X} are not connected to this account; use ids from list_channels`],
    ["update_draft", { ...ref, channelIds: [X] }, `invalid_request: channel ${X} is not connected to this account; use ids from list_channels`],
    ["create_draft", { text: "x", channelIds: [CH, CH2] }, null],
    ["update_draft", { ...ref, channelIds: [CH2] }, null],
    // A revision that leaves the channels as they are does not read the account.
    ["update_draft", { ...ref, text: "Neu" }, null],
    // A listing of an unknown channel's posts would be empty, as if the channel had none.
    ["list_posts", { channelId: X }, `invalid_request: channel ${X} is not connected to this account; use ids from list_channels`],
    ["list_posts", { channelId: CH2, states: ["scheduled"] }, null],
    ["list_posts", { states: ["scheduled"] }, null],
  ];
  for (const [name, args, refusal] of cases) {
    const bridge = fakeBridge({
      "GET /v1/account": ACCOUNT,
      "GET /v1/drafts": { drafts: [storedDraft()] },
      "POST /v1/drafts": (body) => body,
      "PUT /v1/drafts": (body) => ({ draft: body.draft }),
      "POST /v1/act/tool": { posts: [] },
    });
    const { client } = await connect(bridge);
    const result = await client.callTool({ name, arguments: args });
    const writes = bridge.calls.filter((c) => c.method !== "GET").length;
    const reads = bridge.calls.filter((c) => c.path === "/v1/account").length;
    if (refusal === null) {
      assert.equal(result.isError, undefined, text(result));
      assert.equal(writes, 1, name);
      assert.equal(reads, args.channelIds === undefined && args.channelId === undefined ? 0 : 1, JSON.stringify(args));
    } else {
      assert.deepEqual([result.isError, text(result), writes], [true, refusal, 0], JSON.stringify(args));
    }
  }
});

test("a call velmari does not answer in time is answered anyway, saying what is known", async () => {
  // The deadline's timer is ours: it passes when the test says so.
  const timers = [];
  const deadline = (ms) => {
    let pass;
    const promise = new Promise((resolve) => (pass = resolve));
    timers.push({ ms, pass, cancelled: false });
    const timer = timers.at(-1);
    return { promise, cancel: () => (timer.cancelled = true) };
  };
  const never = new Promise(() => {});
  const bridge = { calls: [], get: () => never, post: () => never, put: () => never };
  const { client } = await connect(bridge, "Claude", deadline);
  const ref = { draftId: D, updatedAt: "2026-05-01T10:00:00.000Z" };
  const unknown = (check) =>
    `timeout: velmari has not answered within 55 s, so it is not known whether this was done, and it may still be done; check ${check} before trying again`;
  const cases = [
    ["list_drafts", {}, "timeout: velmari has not answered within 55 s; nothing was changed; try again in a moment"],
    ["create_draft", { text: "x", timeZone: "UTC" }, unknown("list_drafts")],
    ["delete_draft", ref, unknown("list_drafts")],
    ["schedule_draft", ref, unknown("list_drafts and list_posts")],
    ["add_library_image", { filePath: "/tmp/a.png" }, unknown("list_library_images")],
    ["update_post", { postId: CH, version: 1, text: "y" }, unknown("list_drafts and list_posts")],
  ];
  for (const [name, args, expected] of cases) {
    const call = client.callTool({ name, arguments: args });
    while (timers.length === 0) await new Promise((resolve) => setImmediate(resolve));
    const timer = timers.shift();
    assert.equal(timer.ms, ANSWER_WITHIN_MS);
    timer.pass();
    const result = await call;
    assert.deepEqual([result.isError, text(result)], [true, expected], name);
  }
  // An answer in time stops its timer.
  const quick = await connect(fakeBridge({ "GET /v1/account": ACCOUNT }), "Claude", deadline);
  const listed = await quick.client.callTool({ name: "list_channels", arguments: {} });
  assert.equal(listed.isError, undefined);
  assert.equal(timers.shift().cancelled, true);
});

test("a change velmari answered with success in a body that cannot be read is said to be made", async () => {
  // The real bridge client over a fetch whose changes answer 2xx with a body cut short.
  const bridge = createBridge({
    port: 1,
    secret: "s",
    launch: async () => true,
    fetch: async (url, init) => {
      const path = new URL(url).pathname;
      if (init.method === "GET" && path === "/v1/account") return new Response(JSON.stringify(ACCOUNT));
      if (init.method === "GET" && path === "/v1/drafts" && new URL(url).search === "") {
        return new Response(JSON.stringify({ drafts: [storedDraft()] }));
      }
      return new Response('{"draft":{"id":"', { status: init.method === "GET" ? 200 : 201 });
    },
  });
  const { client } = await connect(bridge);
  const made = (check) =>
    `internal: velmari answered that this was done, but its answer could not be read; check ${check} to see the result before trying again`;
  const ref = { draftId: D, updatedAt: "2026-05-01T10:00:00.000Z" };
  const cases = [
    ["create_draft", { text: "x", timeZone: "UTC", channelIds: [CH] }, made("list_drafts")],
    ["update_draft", { ...ref, text: "y" }, made("list_drafts")],
    ["delete_draft", ref, made("list_drafts")],
    ["remove_library_image", { imageId: D }, made("list_library_images")],
    // A read that cannot be read changed nothing.
    ["list_library_images", {}, "internal: velmari answered in an unexpected format"],
  ];
  for (const [name, args, expected] of cases) {
    const result = await client.callTool({ name, arguments: args });
    assert.deepEqual([result.isError, text(result)], [true, expected], name);
  }
});

test("a missing secret ends the program with status 2", async () => {
  for (const env of [{}, { VELMARI_BRIDGE_SECRET: "" }]) {
    let written = "";
    let status = null;
    await main({ env, stderr: { write: (s) => (written += s) }, exit: (s) => (status = s) });
    assert.equal(status, 2);
    assert.equal(written, MISSING_SECRET_LINE);
  }
  assert.equal(settings({}).port, 47811);
  assert.equal(settings({ VELMARI_BRIDGE_PORT: "1234" }).port, 1234);
});

test("the launch opens velmari's deep link and says whether it could", async () => {
  assert.deepEqual(LAUNCH_COMMAND, ["xdg-open", ["velmari://open"]]);
  const cases = [
    ["started", (command, args, options, done) => done(null), true, ""],
    ["no handler of the link", (command, args, options, done) => done(new Error("Command failed: xdg-open velmari://open")), false,
     "velmari-mcp: start failed: Command failed: xdg-open velmari://open\n"],
    ["no opener at all", () => {
      throw new Error("spawn xdg-open ENOENT");
    }, false, "velmari-mcp: start failed: spawn xdg-open ENOENT\n"],
  ];
  for (const [name, run, started, line] of cases) {
    let written = "";
    const ran = [];
    const result = await launch({ run: (...a) => (ran.push(a.slice(0, 3)), run(...a)), stderr: { write: (t) => (written += t) } });
    assert.deepEqual([result, written], [started, line], name);
    assert.deepEqual(ran, [["xdg-open", ["velmari://open"], { shell: false }]], name);
  }
});
