// One assistant tool call end to end: an MCP client of the protocol library calls `list_drafts`
// over stdio on the real tool server (the bundled script of the build tree), which asks the real
// bridge of velmari-testhost for the 50 unscheduled drafts of its open profile. The anchor is a
// bare protocol-library server over stdio answering the same result from memory. The two are
// asked in turns, one call each, so that the machine's load falls on both alike; a run's ratio is
// our median round trip over the anchor's.
//
//   VELMARI_BUILD_DIR=build/release scripts/in-netns.sh node assistant-server/bench/tool-call.bench.mjs
// Prints one JSON line {name, ratio, anchor, runs, detail} (scripts/bench.py reads it). The bridge
// listens on the fixed port 127.0.0.1:47811: run it in a network namespace of its own.
// VELMARI_BENCH_PROFILE=<folder> writes CPU profiles of the tool server and of the anchor there
// (node --cpu-prof, one sample each 100 µs, named tool-server-… and anchor-…) when they end.
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { startTestHost, stopStarted, until } from "../../webui/tests/e2e/harness.mjs";
import { fakeClaude, installedServer } from "../test/fixtures/claude.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const root = fileURLToPath(new URL("../../", import.meta.url));
const build = resolve(root, process.env.VELMARI_BUILD_DIR ?? "build/release");
const testhost = process.env.VELMARI_TESTHOST ?? join(build, "platform", "testhost", "velmari-testhost");
const RUNS = Number(process.env.VELMARI_BENCH_RUNS ?? 5);
const CALLS = Number(process.env.VELMARI_BENCH_CALLS ?? 200);
const WARMUP = 30;
const DRAFTS = 50;
const ACCOUNT = "5a0c1e2d-3b4f-4a6c-8d7e-9f0a1b2c3d4e";
const CH = "11111111-1111-4111-8111-111111111111";

const dir = mkdtempSync(join(tmpdir(), "velmari-toolcall-bench-"));
const { env, installed, enabledFile } = fakeClaude(dir);

// The test host in the private XDG folders, through the end-to-end harness.
const startHost = () => startTestHost({ dataDir: join(dir, "data"), key: randomBytes(16).toString("hex"), env, testhost });

const draftAt = (i) => {
  const at = new Date(Date.UTC(2026, 0, 1, 9, i)).toISOString();
  return {
    id: `6f1c2b9e-0d3a-4c5e-9f7a-${String(i).padStart(12, "0")}`,
    channelIds: [CH],
    text: `Entwurf ${i}: ` + "Ein Absatz über das Wochenende am See, mit Bildern und Gedanken. ".repeat(11),
    media: [],
    variants: [],
    sendTime: null,
    origin: { kind: "self" },
    createdAt: at,
    updatedAt: at,
  };
};

const profile = (name) =>
  process.env.VELMARI_BENCH_PROFILE
    ? ["--cpu-prof", "--cpu-prof-interval=100", `--cpu-prof-dir=${resolve(process.env.VELMARI_BENCH_PROFILE)}`,
       `--cpu-prof-name=${name}-${Date.now()}.cpuprofile`]
    : [];

async function connect(command, args, serverEnv) {
  const transport = new StdioClientTransport({ command, args, env: { PATH: process.env.PATH, ...serverEnv }, stderr: "pipe" });
  const client = new Client({ name: "bench", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

async function main() {
  const { shell } = await startHost();
  const clients = [];
  try {
    await shell.invoke("claude_setup");
    await until("Claude's installation", () => existsSync(enabledFile));
    await shell.invoke("profile_open", { accountId: ACCOUNT });
    await shell.invoke("bridge_account_set", {
      account: {
        channels: [{
          id: CH, platform: "linkedin", channel: { kind: "linkedin_member", memberId: "ada-1" },
          name: "Ada", status: "active", accessValidUntil: "2027-01-01T00:00:00Z",
        }],
        timeZone: "Europe/Berlin",
      },
    });
    for (let i = 0; i < DRAFTS; i += 1) {
      await shell.invoke("draft_save", { accountId: ACCOUNT, draft: draftAt(i), baseUpdatedAt: null });
    }

    // Ours: the tool server as the installed manifest starts it.
    const { args, env: serverEnv } = installedServer(installed);
    const ours = await connect(process.execPath, [...profile("tool-server"), ...args], serverEnv);
    clients.push(ours);
    const answer = await ours.callTool({ name: "list_drafts", arguments: {} });
    if (answer.isError || answer.structuredContent?.drafts?.length !== DRAFTS) {
      throw new Error(`list_drafts did not list the ${DRAFTS} drafts: ${JSON.stringify(answer).slice(0, 300)}`);
    }
    // The anchor: the same result, from memory.
    const answerFile = join(dir, "answer.json");
    writeFileSync(answerFile, JSON.stringify(answer));
    const anchor = await connect(process.execPath, [...profile("anchor"), join(here, "anchor-server.mjs"), answerFile], {});
    clients.push(anchor);

    const call = async (client) => {
      const t0 = performance.now();
      const r = await client.callTool({ name: "list_drafts", arguments: {} });
      const t = performance.now() - t0;
      if (r.isError) throw new Error(JSON.stringify(r.content));
      return t;
    };
    for (let i = 0; i < WARMUP; i += 1) {
      await call(ours);
      await call(anchor);
    }
    const runs = [];
    const all = { ours: [], anchor: [] };
    for (let run = 0; run < RUNS; run += 1) {
      const o = [];
      const a = [];
      for (let i = 0; i < CALLS; i += 1) {
        o.push(await call(ours));
        a.push(await call(anchor));
      }
      runs.push(median(o) / median(a));
      all.ours.push(...o);
      all.anchor.push(...a);
    }
    const ms = (x) => `${x.toFixed(2)} ms`;
    console.log(JSON.stringify({
      name: "tool_call_list_drafts",
      ratio: median(runs),
      anchor: "bare @modelcontextprotocol/sdk server over stdio answering the same result from memory",
      runs,
      detail: `ours p50 ${ms(median(all.ours))} p95 ${ms(quantile(all.ours, 0.95))}, ` +
        `anchor p50 ${ms(median(all.anchor))} p95 ${ms(quantile(all.anchor, 0.95))} ` +
        `(${DRAFTS} drafts, ${Buffer.byteLength(JSON.stringify(answer))} bytes, ${RUNS}×${CALLS} calls each in turns)`,
    }));
  } finally {
    for (const c of clients) await c.close().catch(() => {});
    stopStarted();
    rmSync(dir, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e?.stack ?? String(e));
    process.exit(1);
  },
);
