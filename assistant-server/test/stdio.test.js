// The tool server as its own process under the protocol library's stdio client, against a fake
// bridge on node:http: answers with drafts at the contract's size limits stay within what the
// client reads, and an input the transport cannot take ends the program with a reason.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { closeSync, mkdtempSync, openSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { Draft } from "@velmari/contract";

const ENTRY = fileURLToPath(new URL("../src/index.js", import.meta.url));
const SECRET = "ab".repeat(32);
const EMOJI = "\u{1F600}"; // one code point, four bytes of UTF-8

const id = (n) => `0b6f8a9e-3c1d-4e2f-9a7b-${String(n).padStart(12, "0")}`;
const channel = (n) => `11111111-1111-4111-8111-${String(n).padStart(12, "0")}`;
const medium = (n) => ({
  id: `aaaaaaaa-1111-4111-8111-${String(n).padStart(12, "0")}`,
  fileName: EMOJI.repeat(255),
  facts: { kind: "image", mimeType: "image/jpeg", sizeBytes: 1, widthPx: 1, heightPx: 1 },
  altText: EMOJI.repeat(1000),
});

// A draft with `variants` channel versions, every text at the limit of 70,000 code points; with
// 20 variants and all media lists full it is the largest draft the contract takes (about 7 MB of JSON).
function draft(n, variants, media = 0) {
  const channelIds = Array.from({ length: Math.max(variants, 1) }, (_, i) => channel(i + 1));
  return {
    id: id(n),
    channelIds,
    text: EMOJI.repeat(70000),
    media: Array.from({ length: media }, (_, i) => medium(n * 1000 + i)),
    variants: channelIds.slice(0, variants).map((c, i) => ({
      channelId: c,
      text: EMOJI.repeat(70000),
      media: Array.from({ length: media }, (_, k) => medium(n * 1000 + (i + 1) * 10 + k)),
    })),
    firstComment: { text: EMOJI.repeat(2000), channelIds: [channelIds[0]], delayMinutes: 0 },
    sendTime: null,
    origin: { kind: "assistant", app: "Claude" },
    createdAt: "2026-05-01T10:00:00.000Z",
    updatedAt: `2026-05-01T10:00:0${n}.000Z`,
  };
}

let bridge;
let port;
let drafts = [];
let draftReads = 0;
before(async () => {
  bridge = createServer((req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      const answer = (value) => {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify(value));
      };
      if (req.headers.authorization !== `Bearer ${SECRET}`) return res.writeHead(401).end();
      if (req.method === "GET" && req.url === "/v1/drafts") {
        draftReads += 1;
        return answer({ drafts });
      }
      if (req.method === "GET" && req.url === "/v1/account") return answer({ channels: [], timeZone: "UTC" });
      if (req.method === "PUT" && req.url === "/v1/drafts") return answer({ draft: JSON.parse(body).draft });
      res.writeHead(404, { "content-type": "application/json" });
      res.end(JSON.stringify({ error: "not_found", message: "unknown path" }));
    });
  });
  await new Promise((resolve) => bridge.listen(0, "127.0.0.1", resolve));
  port = bridge.address().port;
});
after(() => bridge.close());

const serverEnv = () => ({ PATH: process.env.PATH, VELMARI_BRIDGE_SECRET: SECRET, VELMARI_BRIDGE_PORT: String(port), VELMARI_CLIENT_NAME: "Claude" });

test("list_drafts with drafts at the contract's size limits is read over stdio, and the connection stays", async () => {
  const largest = draft(1, 20, 10);
  const mid = [2, 3, 4].map((n) => draft(n, 5));
  const small = { ...draft(5, 0), text: "kurz", firstComment: undefined };
  delete small.firstComment;
  drafts = [largest, mid[0], mid[1], small, mid[2]];
  for (const d of drafts) assert.ok(Draft.safeParse(d).success, d.id);
  const sizes = drafts.map((d) => Buffer.byteLength(JSON.stringify(d)));
  assert.ok(sizes[0] > 6_500_000 && sizes[1] > 1_600_000, String(sizes));

  const transport = new StdioClientTransport({ command: process.execPath, args: [ENTRY], env: serverEnv(), stderr: "pipe" });
  let stderr = "";
  transport.stderr.on("data", (c) => (stderr += c));
  let closed = false;
  const client = new Client({ name: "test", version: "1" });
  client.onclose = () => (closed = true);
  await client.connect(transport);
  try {
    // Twice over, the largest draft passes any one message; so would the third of the middle
    // ones after the first two. They are named, the others come in full and in their order.
    const listed = await client.callTool({ name: "list_drafts", arguments: {} });
    assert.equal(listed.isError, undefined, listed.content?.[0]?.text);
    assert.deepEqual(listed.structuredContent.drafts.map((d) => d.id), [mid[0].id, mid[1].id, small.id]);
    assert.deepEqual(listed.structuredContent.drafts, [mid[0], mid[1], small]);
    assert.deepEqual(JSON.parse(listed.content[0].text), listed.structuredContent);
    assert.match(listed.content[1].text, /^2 of 5 drafts are left out of this answer/);
    assert.ok(listed.content[1].text.endsWith(`${largest.id} (updatedAt ${largest.updatedAt}), ${mid[2].id} (updatedAt ${mid[2].updatedAt})`));

    // The largest draft once more after a change: sent once, as structured content.
    const updated = await client.callTool({
      name: "update_draft",
      arguments: { draftId: largest.id, updatedAt: largest.updatedAt, localTime: null },
    });
    assert.equal(updated.isError, undefined, updated.content?.[0]?.text);
    assert.equal(updated.structuredContent.draft.id, largest.id);
    assert.equal(updated.structuredContent.draft.text, largest.text);
    assert.match(updated.content[0].text, new RegExp(`^This answer is too large to repeat as text .* It is draft ${largest.id}, updatedAt `));

    // Still connected.
    const channels = await client.callTool({ name: "list_channels", arguments: {} });
    assert.deepEqual(channels.structuredContent.channels, []);
    assert.equal(closed, false);
    assert.equal(stderr, "");
  } finally {
    await client.close();
  }
});

test("each listing call reads the bridge once, whatever its line's pieces, and a refused call not at all", async () => {
  drafts = [draft(1, 0), draft(2, 1)].map((d) => ({ ...d, text: "Grüße", variants: [], firstComment: undefined }));
  for (const d of drafts) delete d.firstComment;
  drafts[1].channelIds = [channel(1)];
  const child = spawn(process.execPath, [ENTRY], { env: serverEnv(), stdio: ["pipe", "pipe", "pipe"] });
  const lines = [];
  let pending = "";
  const waiters = [];
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    for (let end = pending.indexOf("\n"); end >= 0; end = pending.indexOf("\n")) {
      lines.push(pending.slice(0, end));
      pending = pending.slice(end + 1);
      waiters.shift()?.();
    }
  });
  const answers = async (count) => {
    while (lines.length < count) await new Promise((resolve) => waiters.push(resolve));
    return lines.splice(0, count).map((line) => JSON.parse(line));
  };
  const call = (id, args) => JSON.stringify({ jsonrpc: "2.0", id, method: "tools/call", params: { name: "list_drafts", ...args } });
  const listing = JSON.stringify({ drafts, unreadable: 0 });
  try {
    child.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "t", version: "1" } } })}\n`);
    await answers(1);
    child.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" })}\n`);
    const cases = [
      ["one call", [`${call(1, { arguments: {} })}\n`], 1, 1],
      ["no arguments and an id of text", [`${call("zwei")}\n`], 1, 1],
      ["members the input does not name", [`${call(3, { arguments: { extra: 1 } })}\n`], 1, 1],
      ["two calls in one piece", [`${call(4)}\n${call(5)}\n`], 2, 2],
      ["a call in two pieces", [call(6).slice(0, 20), `${call(6).slice(20)}\n`], 1, 1],
      ["a long line", [`${call(8, { arguments: { pad: "x".repeat(5000) } })}\n`], 1, 1],
      ["arguments that are not an object", [`${call(7, { arguments: "alle" })}\n`], 1, 0],
    ];
    for (const [name, pieces, count, reads] of cases) {
      const before = draftReads;
      for (const piece of pieces) {
        child.stdin.write(piece);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      const got = await answers(count);
      assert.equal(draftReads - before, reads, name);
      for (const answer of got) {
        if (reads === 0) {
          assert.ok(answer.error !== undefined || answer.result?.isError, name);
          continue;
        }
        assert.equal(answer.result.isError, undefined, name);
        assert.equal(answer.result.content[0].text, listing, name);
      }
    }
  } finally {
    child.kill();
  }
});

test("a message over the transport's bound ends the program with a reason and status 1", async () => {
  // From a file, so that the program reads it in whole chunks.
  const dir = mkdtempSync(join(tmpdir(), "velmari-stdio-"));
  const input = join(dir, "input");
  writeFileSync(input, `{"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"x":"${"x".repeat(11 * 1024 * 1024)}"}}`);
  const fd = openSync(input, "r");
  try {
    const child = spawn(process.execPath, [ENTRY], { env: serverEnv(), stdio: [fd, "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (c) => (stderr += c));
    const code = await new Promise((resolve) => child.on("exit", resolve));
    assert.equal(code, 1);
    assert.match(stderr, /^velmari-mcp: ReadBuffer exceeded maximum size of 10485760 bytes\n/);
    assert.match(stderr, /velmari-mcp: the connection to the assistant app closed after: ReadBuffer exceeded maximum size/);
  } finally {
    closeSync(fd);
    rmSync(dir, { recursive: true, force: true });
  }
});
