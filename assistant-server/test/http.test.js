// The bridge client's HTTP/1.1: its reader of answers in every framing the bridge or a stand-in
// may use and of answers that are not HTTP, each fed whole, in two pieces at every byte and byte
// by byte; a request head with a line break is never written.
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";
import { AnswerReader, MAX_HEAD_BYTES, httpSend } from "../src/http.js";

const EMOJI = "\u{1F600}";

// Feeds `pieces`; then the end of the connection when the answer is still incomplete. `reused`
// feeds each piece as a connection reads it: in one buffer, overwritten once the reader had it,
// the answer taken as soon as it is complete; a piece after it ends the connection.
function read(pieces, reused = false) {
  const reader = new AnswerReader();
  const buffer = Buffer.alloc(Math.max(1, ...pieces.map((p) => p.length)));
  let complete = false;
  for (const [i, piece] of pieces.entries()) {
    if (!reused) {
      complete = reader.push(piece);
      continue;
    }
    piece.copy(buffer);
    if (reader.push(buffer.subarray(0, piece.length))) {
      const answer = reader.answer();
      buffer.fill(0x7b);
      return { ...answer, keep: answer.keep && i === pieces.length - 1 };
    }
    reader.own();
    buffer.fill(0x7b);
  }
  if (!complete && !reader.end()) return "incomplete";
  return reader.answer();
}

function splits(bytes) {
  const ways = [[bytes], [...bytes].map((b) => Buffer.from([b]))];
  for (let at = 1; at < bytes.length; at += 1) ways.push([bytes.subarray(0, at), bytes.subarray(at)]);
  return ways;
}

const json = `{"text":"${EMOJI} Grüße"}`;
const length = Buffer.byteLength(json);

test("answers in every framing, in pieces of any size, also in a read buffer used again", () => {
  const cases = [
    ["length", `HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ${length}\r\n\r\n${json}`, { status: 200, text: json, keep: true }],
    ["length, connection close", `HTTP/1.1 409 Conflict\r\nconnection: close\r\ncontent-length: 2\r\n\r\n{}`, { status: 409, text: "{}", keep: false }],
    ["HTTP/1.0", `HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n{}`, { status: 200, text: "{}", keep: false }],
    ["HTTP/1.0 kept", `HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\n{}`, { status: 200, text: "{}", keep: true }],
    [
      "chunked, with an extension and a trailer",
      `HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\n${json.slice(0, 5)}\r\n${Buffer.byteLength(json.slice(5)).toString(16)}\r\n${json.slice(5)}\r\n0\r\nX-Sum: 1\r\n\r\n`,
      { status: 200, text: json, keep: true },
    ],
    ["chunked, no trailer", `HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n`, { status: 200, text: "{}", keep: true }],
    ["an interim answer first", `HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}`, { status: 201, text: "{}", keep: true }],
    ["no content", `HTTP/1.1 204 No Content\r\n\r\n`, { status: 204, text: "", keep: true }],
    ["until the end", `HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n${json}`, { status: 200, text: json, keep: false }],
    ["bytes after the answer", `HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}HTTP`, { status: 200, text: "{}", keep: false }],
    ["a body cut short", `HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{}`, "incomplete"],
    ["a head cut short", `HTTP/1.1 200 OK\r\nContent-Len`, "incomplete"],
    ["chunks cut short", `HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n`, "incomplete"],
  ];
  for (const [name, text, expected] of cases) {
    for (const pieces of splits(Buffer.from(text))) {
      assert.deepEqual(read(pieces), expected, `${name} in ${pieces.length} pieces`);
      assert.deepEqual(read(pieces, true), expected, `${name} in ${pieces.length} pieces of one buffer`);
    }
  }
});

test("bytes that are not an answer are refused", () => {
  const cases = [
    ["no status line", "HTTP/2 200\r\n\r\n"],
    ["not HTTP", "<html>\r\n\r\n"],
    ["two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}"],
    ["a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: -2\r\n\r\n{}"],
    ["another transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n{}"],
    ["a header without a name", "HTTP/1.1 200 OK\r\n: x\r\n\r\n"],
    ["a wrong chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"],
    ["a chunk longer than its size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{}\r\n0\r\n\r\n"],
    ["a head without end", `HTTP/1.1 200 OK\r\nX: ${"a".repeat(MAX_HEAD_BYTES)}`],
  ];
  for (const [name, text] of cases) {
    for (const pieces of [[Buffer.from(text)], [Buffer.from(text.slice(0, 12)), Buffer.from(text.slice(12))]]) {
      assert.throws(() => read(pieces), /^AnswerError: velmari's answer cannot be read: /, name);
    }
  }
});

test("a request whose head would hold a line break is not sent", async () => {
  for (const request of [
    { method: "GET", path: "/v1/drafts\r\nx: 1", headers: {} },
    { method: "GET", path: "/v1/drafts", headers: { authorization: "Bearer s\r\n\r\nGET /" } },
  ]) {
    await assert.rejects(httpSend({ port: 1, ...request }), /a line break in the request's head/);
  }
});

test("an answer larger than one read arrives whole, in every framing, on a kept connection", async () => {
  // Text whose multi-byte characters fall on every position, so that reads end inside them.
  const body = JSON.stringify({ drafts: Array.from({ length: 12000 }, (_, i) => `${i} Grüße ${EMOJI} ${"ä".repeat(i % 7)}`) });
  const bytes = Buffer.from(body);
  const framings = [
    (b) => Buffer.concat([Buffer.from(`HTTP/1.1 200 OK\r\ncontent-length: ${b.length}\r\n\r\n`), b]),
    (b) => {
      const parts = [Buffer.from("HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n")];
      for (let at = 0; at < b.length; at += 40000) {
        const chunk = b.subarray(at, at + 40000);
        parts.push(Buffer.from(`${chunk.length.toString(16)}\r\n`), chunk, Buffer.from("\r\n"));
      }
      parts.push(Buffer.from("0\r\n\r\n"));
      return Buffer.concat(parts);
    },
  ];
  let connections = 0;
  let request = 0;
  const server = net.createServer((socket) => {
    connections += 1;
    socket.on("data", async () => {
      const answer = framings[request % framings.length](bytes);
      request += 1;
      // In pieces of odd sizes, each written on a turn of its own.
      for (let at = 0; at < answer.length; at += 70001) {
        socket.write(answer.subarray(at, at + 70001));
        await new Promise((resolve) => setImmediate(resolve));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    for (let i = 0; i < 4; i += 1) {
      const answer = await httpSend({ port: server.address().port, method: "GET", path: "/v1/library", headers: {} });
      assert.equal(answer.status, 200);
      assert.ok(answer.text === body, `answer ${i} differs`);
    }
    assert.equal(connections, 1);
  } finally {
    server.close();
  }
});
