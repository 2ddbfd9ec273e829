// The bridge client: the error mapping, launch and retry on a fake clock, and a transport with
// no time limit of its own.
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import { test } from "node:test";
import { BridgeAccount, BridgeDraft } from "@velmari/contract";
import { APP_OUTDATED_MESSAGE, BridgeFailure, KEEP_IDLE_MS, createBridge, httpSend } from "../src/bridge.js";

const account = { channels: [], timeZone: "Europe/Berlin" };

function answering(status, text) {
  return createBridge({ port: 1, secret: "s", launch: async () => {}, send: async () => ({ status, text }) });
}

async function failure(promise) {
  try {
    await promise;
  } catch (error) {
    assert.ok(error instanceof BridgeFailure, String(error));
    return { code: error.code, message: error.message };
  }
  assert.fail("no failure");
}

test("answers are mapped to results and failures", async (t) => {
  const cases = [
    ["unknown path", 404, '{"error":"not_found","message":"unknown path"}', { code: "app_outdated", message: APP_OUTDATED_MESSAGE }],
    ["other not_found", 404, '{"error":"not_found","message":"no draft with this id; call list_drafts"}', { code: "not_found", message: "no draft with this id; call list_drafts" }],
    ["conflict", 409, '{"error":"conflict","message":"the draft changed"}', { code: "conflict", message: "the draft changed" }],
    ["service code", 409, '{"error":"version_conflict","message":"newer"}', { code: "version_conflict", message: "newer" }],
    ["not JSON", 500, "<html>", { code: "internal", message: "velmari answered 500" }],
    ["unknown code", 400, '{"error":"teapot","message":"x"}', { code: "internal", message: "velmari answered 400" }],
    ["2xx off schema", 200, '{"channels":[]}', { code: "internal", message: "velmari answered in an unexpected format" }],
    ["2xx not JSON", 200, "", { code: "internal", message: "velmari answered in an unexpected format" }],
  ];
  for (const [name, status, text, expected] of cases) {
    await t.test(name, async () => {
      assert.deepEqual(await failure(answering(status, text).get("/v1/account", BridgeAccount)), expected);
    });
  }
  assert.deepEqual(await answering(200, JSON.stringify({ ...account, extra: 1 })).get("/v1/account", BridgeAccount), account);
});

test("requests carry the secret and JSON on every method", async () => {
  const sent = [];
  const bridge = createBridge({
    port: 4321,
    secret: "abc",
    launch: async () => {},
    send: async (r) => {
      sent.push(r);
      return { status: 200, text: JSON.stringify(account) };
    },
  });
  await bridge.get("/v1/account", BridgeAccount);
  await bridge.post("/v1/act/x", { a: 1 }, BridgeAccount);
  assert.deepEqual(
    sent.map((r) => [r.port, r.method, r.path, r.headers.authorization, r.headers["content-type"], r.body]),
    [
      [4321, "GET", "/v1/account", "Bearer abc", "application/json", undefined],
      [4321, "POST", "/v1/act/x", "Bearer abc", "application/json", '{"a":1}'],
    ],
  );
});

// A fake clock: sleep advances it.
function clocked({ failUntil, launches }) {
  let clock = 0;
  let sends = 0;
  const bridge = createBridge({
    port: 1,
    secret: "s",
    launch: async () => {
      launches.push(clock);
    },
    now: () => clock,
    sleep: async (ms) => {
      clock += ms;
    },
    send: async () => {
      sends += 1;
      if (clock < failUntil) throw new Error("connect ECONNREFUSED 127.0.0.1:47811");
      return { status: 200, text: JSON.stringify(account) };
    },
  });
  return { bridge, sends: () => sends, clock: () => clock };
}

test("a closed application is launched once and asked again every 300 ms for 20 s", async () => {
  const launches = [];
  const started = clocked({ failUntil: 3000, launches });
  assert.deepEqual(await started.bridge.get("/v1/account", BridgeAccount), account);
  assert.deepEqual(launches, [0]);
  assert.equal(started.sends(), 1 + 10); // the first try, then 300 ms steps up to 3 s
  const never = clocked({ failUntil: Infinity, launches: [] });
  assert.deepEqual(await failure(never.bridge.get("/v1/account", BridgeAccount)), {
    code: "app_closed",
    message: "velmari did not start: connect ECONNREFUSED 127.0.0.1:47811",
  });
  assert.equal(never.clock(), 20100);
});

test("an answer that takes long is waited for and the request is sent once", async () => {
  let requests = 0;
  const server = http.createServer((req, res) => {
    requests += 1;
    setTimeout(() => {
      res.setHeader("content-type", "application/json");
      res.end(JSON.stringify({ draft: null }));
    }, 1500);
  });
  server.headersTimeout = 0;
  server.requestTimeout = 0;
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  try {
    const answer = await httpSend({ port, method: "POST", path: "/v1/act/x", headers: {}, body: "{}" });
    assert.equal(answer.status, 200);
    assert.equal(requests, 1);
    const bridge = createBridge({ port, secret: "s", launch: async () => assert.fail("launched") });
    assert.deepEqual(await failure(bridge.post("/v1/act/x", {}, BridgeDraft)), {
      code: "internal",
      message: "velmari answered in an unexpected format",
    });
    assert.equal(requests, 2);
  } finally {
    server.close();
  }
});

// A bridge on node:net that counts connections and requests; `drop(n)` says whether the n-th
// request (from 1) finds its connection closed instead of an answer, `close(n)` whether its answer
// asks for the connection to be closed. Requests without a body.
async function countingBridge(drop = () => false, close = () => false) {
  const seen = { connections: 0, requests: 0, closed: 0 };
  const server = net.createServer((socket) => {
    seen.connections += 1;
    socket.on("close", () => (seen.closed += 1));
    let head = "";
    socket.on("data", (chunk) => {
      head += chunk;
      while (head.includes("\r\n\r\n")) {
        head = head.slice(head.indexOf("\r\n\r\n") + 4);
        seen.requests += 1;
        if (drop(seen.requests)) return socket.destroy();
        const body = JSON.stringify(account);
        const connection = close(seen.requests) ? "connection: close\r\n" : "";
        socket.write(`HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n${connection}content-length: ${body.length}\r\n\r\n${body}`);
      }
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { seen, port: server.address().port, close: () => server.close() };
}

test("the connection is kept between requests, given up when idle, and replaced when the bridge closed it", async (t) => {
  await t.test("kept, then given up before the bridge's 10 s", async () => {
    const bridge = await countingBridge();
    try {
      const client = createBridge({ port: bridge.port, secret: "s", launch: async () => assert.fail("launched") });
      for (let i = 0; i < 3; i += 1) assert.deepEqual(await client.get("/v1/account", BridgeAccount), account);
      assert.deepEqual([bridge.seen.connections, bridge.seen.requests, bridge.seen.closed], [1, 3, 0]);
      await new Promise((resolve) => setTimeout(resolve, KEEP_IDLE_MS + 300));
      assert.equal(bridge.seen.closed, 1);
      assert.deepEqual(await client.get("/v1/account", BridgeAccount), account);
      assert.equal(bridge.seen.connections, 2);
    } finally {
      bridge.close();
    }
  });
  await t.test("an answer that asks for the connection to be closed ends it", async () => {
    const bridge = await countingBridge(() => false, (n) => n === 1);
    try {
      const client = createBridge({ port: bridge.port, secret: "s", launch: async () => assert.fail("launched") });
      for (let i = 0; i < 3; i += 1) assert.deepEqual(await client.get("/v1/account", BridgeAccount), account);
      assert.deepEqual([bridge.seen.connections, bridge.seen.requests], [2, 3]);
    } finally {
      bridge.close();
    }
  });
  await t.test("a kept connection closed under the request: sent again at once, without a launch", async () => {
    const bridge = await countingBridge((n) => n === 2);
    try {
      const client = createBridge({ port: bridge.port, secret: "s", launch: async () => assert.fail("launched") });
      assert.deepEqual(await client.get("/v1/account", BridgeAccount), account);
      assert.deepEqual(await client.get("/v1/account", BridgeAccount), account);
      assert.deepEqual([bridge.seen.connections, bridge.seen.requests], [2, 3]);
    } finally {
      bridge.close();
    }
  });
  await t.test("a new connection closed under the request is a connection that broke off", async () => {
    const bridge = await countingBridge((n) => n <= 2);
    const launches = [];
    try {
      const client = createBridge({
        port: bridge.port,
        secret: "s",
        launch: async () => launches.push(1),
        sleep: async () => {},
      });
      assert.deepEqual(await client.get("/v1/account", BridgeAccount), account);
      assert.deepEqual([launches.length, bridge.seen.requests], [1, 3]);
    } finally {
      bridge.close();
    }
  });
});
