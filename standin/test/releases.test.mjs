// The release storage as the local variant's updater reads it: the manifest of the running
// version by default, a newer release offered through the control listener, its archive served
// and signed with the local variant's own update key (checked by minisign itself against the
// public key the local variant carries), and back to the running version on reset.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { AUTH_STORAGE_ORIGIN, control, withStandin } from "./helpers.mjs";
import { HOST_PLATFORM, RUNNING_VERSION } from "../src/releases.mjs";

const LOCAL = JSON.parse(readFileSync(new URL("../../config/local.json", import.meta.url), "utf8"));
const PUBLIC_KEY = readFileSync(new URL("../keys/local-update.pub", import.meta.url));
const MANIFEST = `${AUTH_STORAGE_ORIGIN}/storage/v1/object/public/desktop-releases/updates/${HOST_PLATFORM}.json`;

let env;
let dir;
before(async () => {
  env = await withStandin();
  dir = mkdtempSync(join(tmpdir(), "velmari-standin-releases-"));
});
after(() => {
  env.standin.close();
  rmSync(dir, { recursive: true, force: true });
});
beforeEach(() => control("POST", "/reset"));

async function get(url) {
  const res = await fetch(url);
  return { status: res.status, type: res.headers.get("content-type"), bytes: Buffer.from(await res.arrayBuffer()) };
}

// minisign's own check of `signature` (the manifest's base64) over the served archive; answers
// the trusted comment.
function verify(archive, signature) {
  const file = join(dir, "archive.tar.gz");
  writeFileSync(file, archive);
  writeFileSync(`${file}.minisig`, Buffer.from(signature, "base64"));
  writeFileSync(join(dir, "key.pub"), PUBLIC_KEY);
  const out = execFileSync("minisign", ["-V", "-p", join(dir, "key.pub"), "-m", file], { encoding: "utf8" });
  return /Trusted comment: (.*)/.exec(out)?.[1];
}

test("the local variant's update key is the stand-in's, not the release key", () => {
  assert.equal(LOCAL.plugins.updater.pubkey, PUBLIC_KEY.toString("base64"));
  const release = JSON.parse(readFileSync(new URL("../../config/release.json", import.meta.url), "utf8"));
  assert.notEqual(LOCAL.plugins.updater.pubkey, release.plugins.updater.pubkey);
  assert.equal(LOCAL.plugins.updater.endpoints[0], `${LOCAL.origins.releaseStorage}/storage/v1/object/public/desktop-releases/updates/{{target}}-{{arch}}.json`);
});

test("by default the manifest offers the running version, with a signed archive", async () => {
  const res = await get(MANIFEST);
  assert.equal(res.status, 200);
  const manifest = JSON.parse(res.bytes);
  assert.equal(manifest.version, RUNNING_VERSION);
  assert.equal(RUNNING_VERSION, LOCAL.version);
  const entry = manifest.platforms[HOST_PLATFORM];
  const archive = await get(entry.url);
  assert.equal(archive.status, 200);
  assert.equal(verify(archive.bytes, entry.signature), `version:${RUNNING_VERSION}`);
});

test("an offered release is served and signed for its version until the reset", async () => {
  const bytes = gzipSync(Buffer.from("an archive of 0.2.15"));
  const answer = await control("POST", "/release", { version: "0.2.15", pubDate: "2026-05-01T08:00:00Z", archive: bytes.toString("base64") });
  const manifest = JSON.parse((await get(MANIFEST)).bytes);
  assert.deepEqual(answer, manifest);
  assert.equal(manifest.version, "0.2.15");
  assert.equal(manifest.pub_date, "2026-05-01T08:00:00Z");
  const entry = manifest.platforms[HOST_PLATFORM];
  assert.match(entry.url, /\/desktop-releases\/releases\/0\.2\.15\/velmari-0\.2\.15-linux-[a-z0-9_]+\.tar\.gz$/);
  const archive = await get(entry.url);
  assert.deepEqual(archive.bytes, bytes);
  assert.equal(verify(archive.bytes, entry.signature), "version:0.2.15");
  // The previous version's archive is no longer served.
  assert.equal((await get(entry.url.replaceAll("0.2.15", RUNNING_VERSION))).status, 404);

  await control("POST", "/reset");
  assert.equal(JSON.parse((await get(MANIFEST)).bytes).version, RUNNING_VERSION);
});

test("offers and paths the release storage does not take", async () => {
  const bad = [
    [{ version: "0.3" }, /semantic version/],
    [{ version: "0.3.0+build.1" }, /semantic version/],
    [{ version: "0.3.0", pubDate: "yesterday" }, /RFC 3339/],
    [{ version: "0.3.0", archive: "not base64!" }, /base64/],
  ];
  for (const [body, message] of bad) {
    await assert.rejects(control("POST", "/release", body), message, JSON.stringify(body));
  }
  assert.equal(JSON.parse((await get(MANIFEST)).bytes).version, RUNNING_VERSION);
  const base = `${AUTH_STORAGE_ORIGIN}/storage/v1/object/public/desktop-releases`;
  for (const path of ["/updates/darwin-x86_64.json", "/updates/../state.json", "/releases/9.9.9/velmari-9.9.9-linux-x86_64.tar.gz", "/other"]) {
    assert.equal((await get(`${base}${path}`)).status, 404, path);
  }
});
