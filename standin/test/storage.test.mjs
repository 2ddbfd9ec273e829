// Media slots and backups through pre-signed storage: the slot's content type and declared size,
// the address's expiry, media_not_ready before complete, downloads of what was stored.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { control, seededAccount, sendTimeIn, withStandin } from "./helpers.mjs";

let env;
before(async () => (env = await withStandin()));
after(() => env.standin.close());
beforeEach(() => control("POST", "/reset"));

const JPEG = readFileSync(new URL("../assets/full-2.jpg", import.meta.url));
const put = (url, body, type) => fetch(url, { method: "PUT", headers: type ? { "content-type": type } : {}, body });

async function slot(a, size = JPEG.length) {
  const res = await a.api("POST", "/media", { kind: "image", mimeType: "image/jpeg", sizeBytes: size, widthPx: 960, heightPx: 640 });
  assert.equal(res.status, 201, JSON.stringify(res.body));
  return res.body;
}

test("an upload is refused for the wrong type, size or an expired address, and kept for the right one", async () => {
  const a = await seededAccount({ channels: [{ kind: "instagram_account" }] });
  const { mediaId, uploadUrl } = await slot(a);
  const cases = [
    { name: "wrong content type", body: JPEG, type: "image/png", status: 415 },
    { name: "shorter than declared", body: JPEG.subarray(1), type: "image/jpeg", status: 400 },
    { name: "longer than declared", body: Buffer.concat([JPEG, Buffer.from("x")]), type: "image/jpeg", status: 413 },
    { name: "another object's address", url: uploadUrl.replace(mediaId, "00000000-0000-4000-8000-000000000009"), body: JPEG, type: "image/jpeg", status: 403 },
    { name: "a forged token", url: uploadUrl.replace(/token=.*/, "token=a.b.c"), body: JPEG, type: "image/jpeg", status: 403 },
  ];
  for (const c of cases) {
    const res = await put(c.url ?? uploadUrl, c.body, c.type);
    assert.equal(res.status, c.status, c.name);
  }
  // Not complete yet: scheduling with it is refused, naming the medium.
  const early = await a.api("POST", "/posts", { channelIds: a.channels, text: "Bild", media: [{ mediaId }], sendTime: sendTimeIn(30) });
  assert.deepEqual([early.body.error.code, early.body.error.mediaId], ["media_not_ready", mediaId]);
  const notUploaded = await a.api("POST", `/media/${mediaId}/complete`);
  assert.equal(notUploaded.body.error.code, "media_not_ready");

  assert.equal((await put(uploadUrl, JPEG, "image/jpeg")).status, 200);
  const done = await a.api("POST", `/media/${mediaId}/complete`);
  assert.deepEqual([done.status, done.body.ready, done.body.sizeBytes], [200, true, JPEG.length]);
  const { url } = (await a.api("GET", `/media/${mediaId}/download`)).body;
  const got = await fetch(url);
  assert.equal(got.headers.get("content-type"), "image/jpeg");
  assert.ok(Buffer.from(await got.arrayBuffer()).equals(JPEG));
  const posted = await a.api("POST", "/posts", { channelIds: a.channels, text: "Bild", media: [{ mediaId, altText: "Test" }], sendTime: sendTimeIn(30) });
  assert.equal(posted.status, 200, JSON.stringify(posted.body));
  assert.equal(posted.body.posts[0].content.media[0].media.id, mediaId);

  // An address past its two hours is refused, even with the right bytes.
  const late = await slot(a);
  await control("POST", "/clock", { advanceMs: 7201 * 1000 });
  assert.equal((await put(late.uploadUrl, JPEG, "image/jpeg")).status, 400);
});

test("backup: upload over the current revision, complete, download; a stale base is refused", async () => {
  const a = await seededAccount();
  assert.deepEqual((await a.api("GET", "/backup")).body, { backup: null });
  const envelope = Buffer.from(JSON.stringify({ cipher: "xchacha20poly1305", ciphertext: "AAAA" }));
  const first = (await a.api("POST", "/backup/uploads", { sizeBytes: envelope.length, baseRevision: null })).body;
  assert.equal((await put(first.uploadUrl, envelope, "application/octet-stream")).status, 200);
  const info = (await a.api("POST", `/backup/uploads/${first.uploadId}/complete`)).body;
  assert.equal(info.revision, 1);
  const state = (await a.api("GET", "/backup")).body.backup;
  assert.ok(Buffer.from(await (await fetch(state.downloadUrl)).arrayBuffer()).equals(envelope));

  const stale = await a.api("POST", "/backup/uploads", { sizeBytes: 10, baseRevision: null });
  assert.equal(stale.body.error.code, "version_conflict");
  const second = (await a.api("POST", "/backup/uploads", { sizeBytes: 4, baseRevision: 1 })).body;
  assert.equal((await a.api("POST", `/backup/uploads/${second.uploadId}/complete`)).body.error.code, "not_found", "no bytes arrived");
  assert.equal((await a.api("DELETE", `/backup/uploads/${second.uploadId}`)).status, 204);
  assert.equal((await a.api("DELETE", "/backup")).status, 204);
  assert.deepEqual((await a.api("GET", "/backup")).body, { backup: null });
});
