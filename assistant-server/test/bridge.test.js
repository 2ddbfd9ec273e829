// The bridge client: the error mapping, launch and retry on a fake clock, the platform's fetch
// with no time limit of its own and its connections kept, and the check of who holds the port.
import assert from "node:assert/strict";
import http from "node:http";
import net from "node:net";
import { test } from "node:test";
import { BridgeAccount, BridgeDraft } from "@velmari/contract";
import {
  APP_OUTDATED_MESSAGE,
  BridgeFailure,
  FOREIGN_PORT_MESSAGE,
  NOT_STARTED_MESSAGE,
  NO_ANSWER_MESSAGE,
  createBridge,
} from "../src/bridge.js";
import { ForeignPeer, endpoint, ownPeerConnector, ownerIn, tableAddress } from "../src/peer.js";
import { failure } from "../../webui/tests/support/common.js";

const account = { channels: [], timeZone: "Europe/Berlin" };

function answering(status, text) {
  return createBridge({ port: 1, secret: "s", launch: async () => {}, fetch: async () => new Response(text, { status }) });
}

// What the platform's fetch rejects with when it could not connect.
const unreachable = (cause) => Object.assign(new TypeError("fetch failed"), { cause });

// The code and message of the bridge's failure `promise` rejects with.
async function bridgeFailure(promise) {
  const error = await failure(promise);
  assert.ok(error instanceof BridgeFailure, String(error));
  return { code: error.code, message: error.message };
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
      assert.deepEqual(await bridgeFailure(answering(status, text).get("/v1/account", BridgeAccount)), expected);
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
    fetch: async (url, init) => {
      sent.push([url, init]);
      return new Response(JSON.stringify(account), { status: 200 });
    },
  });
  await bridge.get("/v1/account", BridgeAccount);
  await bridge.post("/v1/act/x", { a: 1 }, BridgeAccount);
  assert.deepEqual(
    sent.map(([url, r]) => [url, r.method, r.headers.authorization, r.headers["content-type"], r.body]),
    [
      ["http://127.0.0.1:4321/v1/account", "GET", "Bearer abc", "application/json", undefined],
      ["http://127.0.0.1:4321/v1/act/x", "POST", "Bearer abc", "application/json", '{"a":1}'],
    ],
  );
});

// A fake clock: sleep advances it. `started` is what the launch resolves with.
function clocked({ failUntil, launches, started = true, reason = new Error("connect ECONNREFUSED 127.0.0.1:47811") }) {
  let clock = 0;
  let sends = 0;
  const bridge = createBridge({
    port: 1,
    secret: "s",
    launch: async () => {
      launches.push(clock);
      return started;
    },
    now: () => clock,
    sleep: async (ms) => {
      clock += ms;
    },
    fetch: async () => {
      sends += 1;
      if (clock < failUntil) throw unreachable(reason);
      return new Response(JSON.stringify(account), { status: 200 });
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
  assert.deepEqual(await bridgeFailure(never.bridge.get("/v1/account", BridgeAccount)), {
    code: "app_closed",
    message: NO_ANSWER_MESSAGE,
  });
  // A fixed text with the next step, not the socket client's words.
  assert.equal(
    NO_ANSWER_MESSAGE,
    "velmari was started but did not answer within 20 seconds; ask the user to open velmari, wait until its window shows, then try again",
  );
  assert.equal(never.clock(), 20100);
});

test("a launch that failed, or another program on the port, ends the call at once", async () => {
  const cases = [
    ["the launch failed", { started: false }, { code: "app_closed", message: NOT_STARTED_MESSAGE }, 1, 1],
    ["another user's program on the port", { reason: new ForeignPeer(65534) }, { code: "port_taken", message: FOREIGN_PORT_MESSAGE }, 0, 1],
  ];
  for (const [name, options, expected, launched, sent] of cases) {
    const launches = [];
    const bridge = clocked({ failUntil: Infinity, launches, ...options });
    assert.deepEqual(await bridgeFailure(bridge.bridge.get("/v1/account", BridgeAccount)), expected, name);
    assert.deepEqual([launches.length, bridge.sends(), bridge.clock()], [launched, sent, 0], name);
  }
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
    const bridge = createBridge({ port, secret: "s", launch: async () => assert.fail("launched") });
    assert.deepEqual(await bridgeFailure(bridge.post("/v1/act/x", {}, BridgeDraft)), {
      code: "internal",
      message: "velmari answered in an unexpected format",
    });
    assert.equal(requests, 1);
    assert.deepEqual(await bridgeFailure(bridge.post("/v1/act/x", {}, BridgeDraft)), {
      code: "internal",
      message: "velmari answered in an unexpected format",
    });
    assert.equal(requests, 2);
  } finally {
    server.close();
  }
});


// A bridge on node:net that counts connections and the bytes it was sent, answering each request
// head (requests without a body) with the account; it listens on `host` (an IPv6 address of it
// takes IPv4 connections too, as a dual-stack socket does).
async function countingBridge(host = "127.0.0.1") {
  const seen = { connections: 0, requests: 0, bytes: 0 };
  const server = net.createServer((socket) => {
    seen.connections += 1;
    let head = "";
    socket.on("data", (chunk) => {
      seen.bytes += chunk.length;
      head += chunk;
      while (head.includes("\r\n\r\n")) {
        head = head.slice(head.indexOf("\r\n\r\n") + 4);
        seen.requests += 1;
        const body = JSON.stringify(account);
        socket.write(`HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: ${body.length}\r\n\r\n${body}`);
      }
    });
  });
  await new Promise((resolve) => server.listen({ port: 0, host, ipv6Only: false }, resolve));
  return { seen, port: server.address().port, close: () => server.close() };
}

test("requests share a kept connection of the platform's fetch", async () => {
  const bridge = await countingBridge();
  try {
    const client = createBridge({ port: bridge.port, secret: "s", launch: async () => assert.fail("launched") });
    for (let i = 0; i < 6; i += 1) assert.deepEqual(await client.get("/v1/account", BridgeAccount), account);
    // The pool may open a second connection while the first is being handed back.
    assert.equal(bridge.seen.requests, 6);
    assert.ok(bridge.seen.connections <= 2, String(bridge.seen.connections));
  } finally {
    bridge.close();
  }
});

test("the connection tables' rows name their ends and owner", () => {
  const table = [
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
    "   0: 0100007F:BAC3 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0 100 0 0 10 0",
    "   1: 0100007F:BAC3 0100007F:9C40 01 00000000:00000000 00:00000000 00000000 65534        0 2 1 0 20 4 30 10 -1",
    "   2: 0100007F:9C40 0100007F:BAC3 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0 20 4 30 10 -1",
    "   3: 0200007F:BAC3 0100007F:9C41 01 00000000:00000000 00:00000000 00000000  1000        0 4 1 0 20 4 30 10 -1",
    "   4: short",
    "",
  ].join("\n");
  // /proc/net/tcp6: a dual-stack listener's side of an IPv4 connection, and a connection on ::1.
  const table6 = [
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
    "   0: 00000000000000000000000000000000:BAC3 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000 65534        0 5 1 0 100 0 0 10 0",
    "   1: 0000000000000000FFFF00000100007F:BAC3 0000000000000000FFFF00000100007F:9C42 01 00000000:00000000 00:00000000 00000000 65534        0 6 1 0 20 4 30 10 -1",
    "   2: 00000000000000000000000001000000:BAC3 00000000000000000000000001000000:9C43 01 00000000:00000000 00:00000000 00000000  1000        0 7 1 0 20 4 30 10 -1",
    "",
  ].join("\n");
  const fields = [
    ["IPv4", "0100007F:BAC3", "127.0.0.1:47811"],
    ["IPv4-mapped", "0000000000000000FFFF00000100007F:BAC3", "127.0.0.1:47811"],
    ["IPv6 loopback", "00000000000000000000000001000000:BAC3", "[::1]:47811"],
    ["IPv6 wildcard", "00000000000000000000000000000000:0000", "[::]:0"],
    ["no port", "0100007F", null],
    ["an address of another length", "0000000000000000FFFF0000:BAC3", null],
  ];
  for (const [name, field, address] of fields) assert.equal(tableAddress(field), address, name);
  const cases = [
    ["the server side of our connection", table, "127.0.0.1:47811", "127.0.0.1:40000", 65534],
    ["our own side", table, "127.0.0.1:40000", "127.0.0.1:47811", 0],
    ["another loopback address", table, "127.0.0.2:47811", "127.0.0.1:40001", 1000],
    ["no such connection", table, "127.0.0.1:47811", "127.0.0.1:40002", null],
    ["the listener alone is no connection", table, "127.0.0.1:47811", "0.0.0.0:0", 0],
    ["a dual-stack listener's side, as IPv4", table6, "127.0.0.1:47811", "127.0.0.1:40002", 65534],
    ["the same side in IPv6 form", table6, endpoint("::ffff:127.0.0.1", 47811), endpoint("::ffff:127.0.0.1", 40002), 65534],
    ["a connection on ::1", table6, "[::1]:47811", "[::1]:40003", 1000],
    ["no such connection in IPv6", table6, "127.0.0.1:47811", "127.0.0.1:40000", null],
  ];
  for (const [name, text, local, remote, uid] of cases) assert.equal(ownerIn(text, local, remote), uid, name);
});

// The listeners a program can take velmari's port with: IPv4 loopback and wildcard, and the IPv6
// wildcard and IPv4-mapped loopback, both of which accept connections to 127.0.0.1.
const LISTEN_ADDRESSES = ["127.0.0.1", "0.0.0.0", "::", "::ffff:127.0.0.1"];

test("the other end of a connection is found on every address that takes it, and if it is not this user's it gets no byte", async (t) => {
  const uid = process.getuid();
  for (const host of LISTEN_ADDRESSES) {
    await t.test(host, async () => {
      const bridge = await countingBridge(host);
      try {
        // The real tables of this namespace: the listener here is ours.
        const connect = (asUid) =>
          new Promise((resolve) => {
            ownPeerConnector({ uid: asUid })({ hostname: "127.0.0.1", port: String(bridge.port) }, (error, socket) => {
              socket?.destroy();
              resolve(error);
            });
          });
        assert.equal(await connect(uid), null);
        const error = await connect(uid + 1);
        assert.ok(error instanceof ForeignPeer, String(error));
        assert.equal(error.uid, uid);

        // The bridge client on the platform's fetch, as a program of another user would meet it.
        let launched = 0;
        const connector = ownPeerConnector({ uid: uid + 1 });
        const Pool = (await import("../src/bridge.js")).ownPeerDispatcher;
        const pool = new (Object.getPrototypeOf(await Pool()).constructor)({ connect: connector });
        const client = createBridge({
          port: bridge.port,
          secret: "geheim",
          launch: async () => (launched += 1),
          fetch: (url, init) => fetch(url, { ...init, dispatcher: pool }),
        });
        assert.deepEqual(await bridgeFailure(client.get("/v1/account", BridgeAccount)), { code: "port_taken", message: FOREIGN_PORT_MESSAGE });
        assert.deepEqual([launched, bridge.seen.requests, bridge.seen.bytes], [0, 0, 0]);
        await pool.close();
      } finally {
        bridge.close();
      }
    });
  }
});

test("a fetch without a connection pool of its own is the tool server's failure, and nothing is launched", async () => {
  // A module instance of its own, so that no pool made by the tests above is kept in it.
  const fresh = await import("../src/bridge.js?without-pool");
  const key = Symbol.for("undici.globalDispatcher.1");
  const kept = globalThis[key];
  globalThis[key] = Object.create(null);
  let launches = 0;
  try {
    const bridge = fresh.createBridge({ port: 1, secret: "s", launch: async () => (launches += 1) });
    const error = await bridge.get("/v1/account", BridgeAccount).then(() => null, (e) => e);
    assert.ok(error instanceof fresh.BridgeFailure, String(error));
    assert.equal(error.code, "internal");
    assert.match(error.message, /no connection pool/);
    assert.equal(launches, 0);
  } finally {
    globalThis[key] = kept;
  }
});
