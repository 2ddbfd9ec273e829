// State kept across a restart of the program with --data-dir, written atomically; a broken state
// file stops the start instead of being replaced.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { control, apiClient, sendTimeIn } from "./helpers.mjs";

const MAIN = new URL("../main.mjs", import.meta.url).pathname;

function start(args) {
  const child = spawn(process.execPath, [MAIN, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  const ready = new Promise((resolve, reject) => {
    child.stdout.on("data", (d) => {
      out += d;
      if (out.includes("velmari stand-in ready\n")) resolve();
    });
    child.stderr.on("data", (d) => (out += d));
    child.on("exit", (code) => reject(new Error(`stand-in ended with ${code}: ${out}`)));
  });
  return { child, ready, output: () => out };
}

async function stop(p) {
  const ended = new Promise((r) => p.child.once("exit", r));
  p.child.kill("SIGTERM");
  await ended;
}

test("an account, its session and its posts survive a restart", async () => {
  const dir = mkdtempSync(join(tmpdir(), "standin-"));
  try {
    const first = start(["--data-dir", dir]);
    await first.ready;
    const { accounts } = await control("POST", "/seed", { accounts: [{ email: "eve@example.org", session: true, channels: [{ kind: "linkedin_member" }] }] });
    const api = apiClient(accounts[0].session.access_token);
    const posted = await api("POST", "/posts", { channelIds: accounts[0].channels, text: "bleibt", sendTime: sendTimeIn(90) });
    assert.equal(posted.status, 200);
    await stop(first);
    assert.deepEqual(readdirSync(dir).sort(), ["objects", "state.json"], "no temporary file is left behind");

    const second = start(["--data-dir", dir]);
    await second.ready;
    const posts = (await api("GET", "/posts")).body.posts;
    assert.deepEqual(posts.map((p) => [p.id, p.content.text]), [[posted.body.posts[0].id, "bleibt"]]);
    await stop(second);

    writeFileSync(join(dir, "state.json"), '{"format": 1, "users": ');
    const broken = start(["--data-dir", dir]);
    await assert.rejects(broken.ready, /is not readable state/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test("arguments: exactly one of --memory and --data-dir", async () => {
  for (const args of [[], ["--memory", "--data-dir", "/tmp/x"], ["--control-port", "0", "--memory"], ["--bogus"]]) {
    const p = start(args);
    await assert.rejects(p.ready, /ended with 2/, args.join(" "));
  }
});
