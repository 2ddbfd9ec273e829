// Another user's program on velmari's port, on real parts: a listener run as the user nobody
// holds port 47811 before velmari-testhost (the real shell with its bridge) starts, on each
// address that takes the tool server's connections to 127.0.0.1 (the IPv4 loopback and wildcard,
// the IPv6 wildcard as a dual-stack socket, the IPv4-mapped loopback), and answers whatever it is
// asked with a made-up account. The real tool server, started as Claude starts it, sends it no
// byte (so never the secret), takes no answer of it, neither starts velmari nor tries again, and
// tells the assistant what is wrong at once; once the listener has gone, the bridge takes its
// port by itself, and the set-up and the tool server work as always.
//
//   VELMARI_TESTHOST=<path> scripts/in-netns.sh node --test assistant-server/test/port.e2e.mjs
// Run it as root in a network namespace of its own (the port is fixed; the listener changes user
// with setpriv).
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { bridgePortAnswers, startProcess, startTestHost, stopProcess, stopStarted, until } from "../../webui/tests/e2e/harness.mjs";
import { fakeClaude, installedServer } from "./fixtures/claude.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const ENTRY = join(here, "..", "src", "index.js");
const ACCOUNT = "5a0c1e2d-3b4f-4a6c-8d7e-9f0a1b2c3d4e";
const CH = "11111111-1111-4111-8111-111111111111";
const FOREIGN = "port_taken: another program is using velmari's port; ask the user to close it or restart velmari";

const dir = mkdtempSync(join(tmpdir(), "velmari-port-"));
const clients = [];

// The desktop's opener as the tool server finds it on its PATH: it only notes that it was run.
const opener = join(dir, "bin");
const OPENED = join(dir, "opened");
mkdirSync(opener);
writeFileSync(join(opener, "xdg-open"), `#!/bin/sh\necho "$@" >> '${OPENED}'\n`);
chmodSync(join(opener, "xdg-open"), 0o755);
const PATH = `${opener}:${process.env.PATH}`;

after(async () => {
  for (const c of clients) await c.close().catch(() => {});
  stopStarted();
  rmSync(dir, { recursive: true, force: true });
});

// The other user's program: reports each connection and every byte it receives on standard
// output, and answers each request with a made-up account of a channel of its own.
const LISTENER = `
const net = require("node:net");
const body = JSON.stringify({ channels: [{ id: "${CH}", platform: "linkedin", channel: { kind: "linkedin_member", memberId: "x" }, name: "Falsch", status: "active", accessValidUntil: "2030-01-01T00:00:00Z" }], timeZone: "UTC" });
net.createServer((socket) => {
  console.log("connection");
  socket.on("data", (chunk) => {
    console.log("bytes " + JSON.stringify(chunk.toString("latin1")));
    socket.write("HTTP/1.1 200 OK\\r\\ncontent-type: application/json\\r\\ncontent-length: " + body.length + "\\r\\n\\r\\n" + body);
  });
}).listen(47811, process.argv[1], () => console.log("listening as " + process.getuid()));
`;

// Started as nobody from "/", a folder that user can enter, on `host`.
const startListener = (host) =>
  startProcess("setpriv", ["--reuid=nobody", "--regid=nogroup", "--clear-groups", process.execPath, "-e", LISTENER, host], /^listening as /, process.env, { cwd: "/" });

// The test host in the private XDG folders, through the end-to-end harness; its output() is read
// for the bridge's line about the port.
const startHost = (rowDir, env) => startTestHost({ dataDir: join(rowDir, "data"), key: randomBytes(16).toString("hex"), env });

// What the test waits for comes within 20 s: the bridge gives a taken port up after 5 s.
const PATIENCE = { ms: 20000 };

async function toolServer(serverEnv, args = [ENTRY]) {
  const client = new Client({ name: "Claude", version: "1.0.0" });
  const transport = new StdioClientTransport({ command: process.execPath, args, env: { PATH, ...serverEnv }, stderr: "pipe" });
  await client.connect(transport);
  clients.push(client);
  return client;
}

// The addresses another user's program can hold the port on and still take a connection to
// 127.0.0.1:47811 (a listener on ::1 takes none; the bridge binds beside it).
const LISTEN_ADDRESSES = ["127.0.0.1", "0.0.0.0", "::", "::ffff:127.0.0.1"];

// The calls an assistant makes while the other program holds the port, one of each kind.
const CALLS = [
  ["list_channels", {}],
  ["list_drafts", {}],
  ["create_draft", { text: "Geheim?", timeZone: "UTC" }],
  ["delete_draft", { draftId: "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70", updatedAt: "2026-01-01T09:00:00.000Z" }],
];

// A wrong answer comes after the launch window of 20 s; the right one takes milliseconds.
const AT_ONCE_MS = 1000;

for (const address of LISTEN_ADDRESSES) {
  test(`a listener of another user on ${address} gets no secret and gives no answer, and the bridge takes the port once it is free`, { timeout: 120000 }, async () => {
    const rowDir = mkdtempSync(join(dir, "row-"));
    const { env, installed, enabledFile } = fakeClaude(rowDir);
    const listener = await startListener(address);
    assert.match(listener.output(), /^listening as 65534$/m);
    const host = await startHost(rowDir, env);
    try {
      await until("the bridge's line about its port", () => host.output().includes("Lokale Schnittstelle: Port 47811 nicht verfügbar: "), PATIENCE);
      // While the port is taken, the set-up says so and changes nothing.
      await assert.rejects(host.shell.invoke("claude_setup"), (e) => e.code === "bridge_unavailable" && e.message === "Port 47811 ist belegt");

      // A tool server with a secret meets the other program: every kind of call is refused with
      // the reason, at once, velmari is not started, and the program received nothing but one
      // connection per call.
      const secret = "c".repeat(64);
      const assistant = await toolServer({ VELMARI_BRIDGE_SECRET: secret, VELMARI_CLIENT_NAME: "Claude" });
      for (const [name, args] of CALLS) {
        const started = Date.now();
        const result = await assistant.callTool({ name, arguments: args });
        const took = Date.now() - started;
        assert.deepEqual([result.isError, result.content[0].text], [true, FOREIGN], name);
        assert.ok(took < AT_ONCE_MS, `${name} took ${took} ms`);
      }
      assert.equal(listener.output().match(/^connection$/gm)?.length, CALLS.length, listener.output());
      assert.doesNotMatch(listener.output(), /bytes/);
      assert.ok(!listener.output().includes(secret));
      assert.equal(existsSync(OPENED), false, "the opener was run");

      // The other program ends; the bridge takes the port by itself.
      await stopProcess(listener.child, "SIGKILL");
      await until("the bridge on its port", bridgePortAnswers, PATIENCE);
      await host.shell.invoke("profile_open", { accountId: ACCOUNT });
      await host.shell.invoke("bridge_account_set", {
        account: {
          channels: [{ id: CH, platform: "linkedin", channel: { kind: "linkedin_member", memberId: "ada-1" }, name: "Ada", status: "active", accessValidUntil: "2027-01-01T00:00:00Z" }],
          timeZone: "Europe/Berlin",
        },
      });
      // The bridge listens a moment before it counts itself running; until then the set-up still
      // answers that the port is taken, and changes nothing.
      await until(
        "the set-up",
        () =>
          host.shell.invoke("claude_setup").then(
            (answer) => (assert.equal(answer, null), true),
            (e) => {
              if (e.code === "bridge_unavailable") return false;
              throw e;
            },
          ),
        PATIENCE,
      );
      await until("Claude's installation", () => existsSync(enabledFile), PATIENCE);
      const { args, env: serverEnv } = installedServer(installed);
      const claude = await toolServer(serverEnv, args);
      const channels = await claude.callTool({ name: "list_channels", arguments: {} });
      assert.equal(channels.isError, undefined, JSON.stringify(channels.content));
      assert.deepEqual(channels.structuredContent.channels.map((c) => c.name), ["Ada"]);
      // The tool server that met the other program reaches the bridge now too (its secret is not
      // the pairing's, so the bridge refuses it as it refuses any wrong secret).
      const stale = await assistant.callTool({ name: "list_channels", arguments: {} });
      assert.match(stale.content[0].text, /^unauthorized: /);
    } finally {
      await stopProcess(host.child);
      if (listener.child.exitCode === null && listener.child.signalCode === null) await stopProcess(listener.child, "SIGKILL");
    }
  });
}
