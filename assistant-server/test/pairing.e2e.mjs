// The whole pairing on real parts: velmari-testhost (the real shell with its bridge on the fixed
// port) sets the extension up, a fake Claude desktop app (a desktop entry in a private XDG data
// folder, fixtures/fake-claude.sh) installs the bundle into a private Claude folder, and an MCP
// client of the protocol library starts the tool server from the installed manifest's own
// command and environment, lists the tools and reads the drafts through the bridge.
//
//   VELMARI_TESTHOST=<path> node --test assistant-server/test/pairing.e2e.mjs
// Run it in a network namespace of its own (the bridge listens on 127.0.0.1:47811).
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { LOCAL_MCP_TOOLS } from "@velmari/contract";
import { startTestHost, stopStarted, until } from "../../webui/tests/e2e/harness.mjs";
import { fakeClaude, installedServer } from "./fixtures/claude.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const root = fileURLToPath(new URL("../../", import.meta.url));
const VERSION = JSON.parse(readFileSync(join(root, "config/local.json"), "utf8")).version;
const ACCOUNT = "5a0c1e2d-3b4f-4a6c-8d7e-9f0a1b2c3d4e";
const CH = "11111111-1111-4111-8111-111111111111";
const DRAFT = "6f1c2b9e-0d3a-4c5e-9f7a-2b3c4d5e6f70";

const dir = mkdtempSync(join(tmpdir(), "velmari-pairing-"));
const { env, installed, enabledFile } = fakeClaude(dir);
const bundleFile = join(dir, "data", "cache", "velmari.mcpb");
let shell;
const clients = [];

// The test host on the profile folder, in the private XDG folders, through the end-to-end harness.
const startHost = () =>
  startTestHost({ dataDir: join(dir, "data"), key: randomBytes(16).toString("hex"), env });

// The tool server as Claude starts it from the installed manifest; `secret` in place of the
// manifest's when given.
async function connectAsClaude(secret) {
  const { command, args, env: serverEnv } = installedServer(installed);
  assert.equal(command, "node");
  const transport = new StdioClientTransport({
    command: process.execPath,
    args,
    env: { PATH: process.env.PATH, ...serverEnv, ...(secret ? { VELMARI_BRIDGE_SECRET: secret } : {}) },
    stderr: "pipe",
  });
  const client = new Client({ name: "Claude", version: "1.0.0" });
  await client.connect(transport);
  clients.push(client);
  return client;
}

before(async () => {
  ({ shell } = await startHost());
});

after(async () => {
  for (const c of clients) await c.close().catch(() => {});
  stopStarted();
  rmSync(dir, { recursive: true, force: true });
});

test("the set-up hands the bundle to Claude, and Claude's tool server reads the drafts", async (t) => {
  assert.deepEqual(await shell.invoke("claude_status"), {
    available: true,
    extension: "missing",
    extensionVersion: null,
    lastContactAt: null,
  });

  assert.equal(await shell.invoke("claude_setup"), null);
  await until("Claude's installation", () => existsSync(enabledFile));

  // The bundle: the owner's only, two stored entries in order, the manifest as it must read.
  assert.equal(statSync(bundleFile).mode & 0o777, 0o600);
  t.diagnostic(`bundle ${statSync(bundleFile).size} bytes, tool server ${statSync(join(installed, "server", "index.mjs")).size} bytes`);
  const listing = execFileSync("unzip", ["-Z", "-v", bundleFile], { encoding: "utf8" });
  const names = [...listing.matchAll(/^Central directory entry #\d+:\n-+\n\n {2}(\S+)/gm)].map((m) => m[1]);
  assert.deepEqual(names, ["manifest.json", "server/index.mjs"]);
  assert.equal(listing.match(/compression method:\s+none \(stored\)/g)?.length, 2);
  assert.equal(listing.match(/file last modified on \(DOS date\/time\):\s+1980 Jan 1 00:00:00/g)?.length, 2);
  const manifestText = readFileSync(join(installed, "manifest.json"), "utf8");
  const secret = JSON.parse(manifestText).server.mcp_config.env.VELMARI_BRIDGE_SECRET;
  assert.match(secret, /^[0-9a-f]{64}$/);
  const golden = readFileSync(join(here, "fixtures", "manifest.golden.json"), "utf8")
    .replaceAll("@SECRET@", secret)
    .replaceAll("@VERSION@", VERSION);
  assert.equal(manifestText, golden);

  // The bundle format's own validator accepts the manifest.
  const validator = join(root, "node_modules", ".bin", "mcpb");
  const validated = spawnSync(validator, ["validate", join(installed, "manifest.json")], { encoding: "utf8" });
  assert.equal(validated.status, 0, validated.stdout + validated.stderr);

  const client = await connectAsClaude();
  const { tools } = await client.listTools();
  assert.deepEqual(
    tools.map((t) => t.name),
    Object.keys(LOCAL_MCP_TOOLS),
  );
  assert.equal(tools.length, 19);

  // Without an account snapshot the bridge is not ready, and says so.
  const early = await client.callTool({ name: "list_drafts", arguments: {} });
  assert.equal(early.isError, true);
  assert.match(early.content[0].text, /^app_not_ready: /);

  await shell.invoke("profile_open", { accountId: ACCOUNT });
  await shell.invoke("bridge_account_set", {
    account: {
      channels: [
        {
          id: CH,
          platform: "linkedin",
          channel: { kind: "linkedin_member", memberId: "ada-1" },
          name: "Ada",
          status: "active",
          accessValidUntil: "2027-01-01T00:00:00Z",
        },
      ],
      timeZone: "Europe/Berlin",
    },
  });
  const draft = {
    id: DRAFT,
    channelIds: [CH],
    text: "Vom Menschen geschrieben",
    media: [],
    variants: [],
    sendTime: null,
    origin: { kind: "self" },
    createdAt: "2026-01-01T09:00:00.000Z",
    updatedAt: "2026-01-01T09:00:00.000Z",
  };
  await shell.invoke("draft_save", { accountId: ACCOUNT, draft, baseUpdatedAt: null });

  const listed = await client.callTool({ name: "list_drafts", arguments: {} });
  assert.equal(listed.isError, undefined, JSON.stringify(listed.content));
  assert.deepEqual(
    listed.structuredContent.drafts.map((d) => [d.id, d.text]),
    [[DRAFT, "Vom Menschen geschrieben"]],
  );
  assert.equal(listed.structuredContent.unreadable, 0);
  assert.deepEqual(JSON.parse(listed.content[0].text), listed.structuredContent);

  // Claude's contact shows in the status, with the installed version, switched on.
  let status;
  await until("the last contact", async () => {
    status = await shell.invoke("claude_status");
    return status.lastContactAt !== null;
  });
  assert.equal(status.extension, "enabled");
  assert.equal(status.extensionVersion, VERSION);
  assert.match(status.lastContactAt ?? "", /^\d{4}-\d\d-\d\dT/);
});

test("a second set-up reuses the installed secret and writes the same bundle", async () => {
  const first = readFileSync(bundleFile);
  rmSync(enabledFile);
  assert.equal(await shell.invoke("claude_setup"), null);
  await until("Claude's installation", () => existsSync(enabledFile));
  assert.ok(readFileSync(bundleFile).equals(first), "the bundle's bytes are the same");

  // The installed copy still pairs: the bridge kept its secret.
  const client = await connectAsClaude();
  const listed = await client.callTool({ name: "list_drafts", arguments: {} });
  assert.equal(listed.isError, undefined, JSON.stringify(listed.content));
  assert.equal(listed.structuredContent.drafts.length, 1);
});

test("a tool server with a secret the bridge does not know is refused", async () => {
  const client = await connectAsClaude("0".repeat(64));
  const refused = await client.callTool({ name: "list_drafts", arguments: {} });
  assert.equal(refused.isError, true);
  assert.match(refused.content[0].text, /^unauthorized: /);
});
