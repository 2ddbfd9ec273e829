// Posts through /v1: the contract's states and transitions, version checks, clientRef
// idempotency, replaces, approval, the worker's clock, and requests refused before any change.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { ApiError, SEND_TIME_GRACE_MS } from "@velmari/contract";
import { apiClient, control, seededAccount, sendTimeIn, withStandin } from "./helpers.mjs";

let env;
before(async () => (env = await withStandin()));
after(() => env.standin.close());
beforeEach(() => control("POST", "/reset"));

const DRAFT = "4f0c7a52-5d0e-4f7e-9d61-2b8a3c1e9f00";

async function account() {
  return seededAccount({ channels: [{ kind: "linkedin_member", name: "Ada" }, { kind: "facebook_page", name: "Seite" }] });
}

test("scheduling: one post per channel in one group; the same clientRef answers the same posts", async () => {
  const a = await account();
  const request = { clientRef: `${DRAFT}@2025-01-01T10:00:00Z`, channelIds: a.channels, text: "Hallo", sendTime: sendTimeIn(60) };
  const first = await a.api("POST", "/posts", request);
  assert.equal(first.status, 200, JSON.stringify(first.body));
  assert.equal(first.body.posts.length, 2);
  const [p1, p2] = first.body.posts;
  assert.ok(p1.groupId && p1.groupId === p2.groupId);
  assert.deepEqual([p1.state, p1.version, p1.origin], ["scheduled", 1, "app"]);
  const again = await a.api("POST", "/posts", request);
  assert.deepEqual(again.body.posts.map((p) => p.id), first.body.posts.map((p) => p.id));
  assert.equal((await a.api("GET", "/posts")).body.posts.length, 2);

  // A new clientRef for the same draft on the same channels collides unless it replaces them.
  const changed = { ...request, clientRef: `${DRAFT}@2025-01-01T11:00:00Z` };
  assert.equal((await a.api("POST", "/posts", changed)).body.error.code, "draft_already_scheduled");
  const stale = await a.api("POST", "/posts", { ...changed, replaces: [{ id: p1.id, version: 7 }, { id: p2.id, version: 1 }] });
  assert.equal(stale.body.error.code, "version_conflict");
  assert.equal((await a.api("GET", `/posts/${p2.id}`)).body.state, "scheduled", "a refused request changes nothing");
  const replaced = await a.api("POST", "/posts", { ...changed, replaces: [{ id: p1.id, version: 1 }, { id: p2.id, version: 1 }] });
  assert.equal(replaced.status, 200);
  assert.equal((await a.api("GET", `/posts/${p1.id}`)).body.state, "cancelled");
});

test("transitions and version checks", async () => {
  const a = await account();
  const [post] = (await a.api("POST", "/posts", { channelIds: [a.channels[0]], text: "x", sendTime: sendTimeIn(30) })).body.posts;
  const cases = [
    { name: "edit with an old version", call: ["PATCH", `/posts/${post.id}`, { version: 9, text: "y" }], code: "version_conflict", status: 409 },
    { name: "edit", call: ["PATCH", `/posts/${post.id}`, { version: 1, text: "y" }], state: "scheduled", version: 2 },
    { name: "retry a scheduled post", call: ["POST", `/posts/${post.id}/retry`, { version: 2 }], code: "state_conflict", status: 409 },
    { name: "resolve a scheduled post", call: ["POST", `/posts/${post.id}/resolve`, { outcome: "missing", version: 2 }], code: "state_conflict", status: 409 },
    { name: "remove an unpublished post", call: ["POST", `/posts/${post.id}/remove`, { version: 2 }], code: "state_conflict", status: 409 },
    { name: "cancel", call: ["POST", `/posts/${post.id}/cancel`, { version: 2 }], state: "cancelled", version: 3 },
    { name: "edit a cancelled post", call: ["PATCH", `/posts/${post.id}`, { version: 3, text: "z" }], code: "state_conflict", status: 409 },
  ];
  for (const c of cases) {
    const res = await a.api(...c.call);
    if (c.code) {
      assert.equal(res.status, c.status, c.name);
      assert.ok(ApiError.safeParse(res.body).success, c.name);
      assert.equal(res.body.error.code, c.code, c.name);
    } else {
      assert.equal(res.status, 200, `${c.name}: ${JSON.stringify(res.body)}`);
      assert.deepEqual([res.body.state, res.body.version], [c.state, c.version], c.name);
    }
  }
});

test("the clock publishes due posts; the control port makes them fail, need reconnecting or unclear", async () => {
  await control("POST", "/settings", { tokenLifetimeSec: 10 * 86400 });
  const a = await account();
  const mk = async (minutes) => (await a.api("POST", "/posts", { channelIds: [a.channels[0]], text: "t", sendTime: sendTimeIn(minutes) })).body.posts[0];
  const ok = await mk(10);
  const failing = await mk(10);
  const reconnect = await mk(10);
  const unclear = await mk(10);
  await control("POST", `/posts/${failing.id}/transition`, { outcome: "failed", code: "content_rejected" });
  await control("POST", `/posts/${reconnect.id}/transition`, { outcome: "reconnect_required" });
  await control("POST", `/posts/${unclear.id}/transition`, { outcome: "unclear" });
  await control("POST", "/clock", { advanceMs: 11 * 60000 });
  const byId = Object.fromEntries((await a.api("GET", "/posts")).body.posts.map((p) => [p.id, p]));
  assert.equal(byId[ok.id].state, "published");
  assert.equal(byId[ok.id].content, null);
  assert.match(byId[ok.id].platformUrl, /^https:\/\/www\.linkedin\.com\//);
  assert.deepEqual([byId[failing.id].state, byId[failing.id].lastError.code], ["failed", "content_rejected"]);
  assert.deepEqual([byId[reconnect.id].state, byId[reconnect.id].lastError.code], ["failed", "reconnect_required"]);
  assert.equal(byId[unclear.id].state, "unclear");
  const channels = (await a.api("GET", "/channels")).body.channels;
  assert.equal(channels.find((c) => c.id === a.channels[0]).status, "reconnect_required");
  const notices = (await a.api("GET", "/notices")).body.notices.map((n) => n.kind).sort();
  assert.deepEqual(notices, ["needs_attention", "reconnect_required"]);

  // Settling the unclear post, and statistics that grow over days.
  const resolved = await a.api("POST", `/posts/${unclear.id}/resolve`, { outcome: "published", version: byId[unclear.id].version });
  assert.equal(resolved.body.state, "published");
  const day1 = (await a.api("GET", `/posts/${ok.id}/stats`)).body;
  await control("POST", "/clock", { advanceMs: 2 * 86400000 });
  const day3 = (await a.api("GET", `/posts/${ok.id}/stats`)).body;
  assert.ok(day3.views > day1.views && day1.views > 0, JSON.stringify([day1, day3]));
  assert.equal(day1.saves, null, "LinkedIn gives no saves");
  const followers = (await a.api("GET", `/channels/${a.channels[1]}/stats`)).body;
  assert.ok(Number.isInteger(followers.followers));
  const removed = await a.api("POST", `/posts/${ok.id}/remove`, { version: byId[ok.id].version });
  assert.equal(removed.status, 204);
  assert.equal((await a.api("GET", `/posts/${ok.id}`)).status, 404);
});

test("assistant posts wait for approval; approve answers approved and skipped", async () => {
  const a = await account();
  const [waiting] = (await a.api("POST", "/posts", { channelIds: [a.channels[0]], text: "KI", assistantApp: "Claude", sendTime: sendTimeIn(30) })).body.posts;
  assert.deepEqual([waiting.state, waiting.origin, waiting.originApp], ["awaiting_approval", "assistant", "Claude"]);
  const other = "00000000-0000-4000-8000-000000000000";
  const res = await a.api("POST", "/posts/approve", { postIds: [waiting.id, other] });
  assert.deepEqual(res.body, { approved: [waiting.id], skipped: [other] });
  assert.equal((await a.api("GET", `/posts/${waiting.id}`)).body.state, "scheduled");
});

test("refused requests: the ApiError form, with the reasons in the message", async () => {
  const a = await account();
  const good = { channelIds: [a.channels[0]], text: "x", sendTime: sendTimeIn(30) };
  const cases = [
    { name: "not JSON", body: "{nope", code: "invalid_request", status: 400 },
    { name: "no channels", body: { ...good, channelIds: [] }, code: "invalid_request", status: 400, message: /channelIds/ },
    { name: "unknown channel", body: { ...good, channelIds: ["00000000-0000-4000-8000-000000000001"] }, code: "not_found", status: 404 },
    { name: "in the past", body: { ...good, sendTime: sendTimeIn(-30) }, code: "send_time_invalid", status: 422 },
    { name: "offset outside the zone's", body: { ...good, sendTime: { at: "2031-06-01T10:00:00+01:00", timeZone: "Europe/Berlin" } }, code: "send_time_invalid", status: 422 },
    { name: "too long for LinkedIn", body: { ...good, text: "x".repeat(3001) }, code: "content_invalid", status: 422, issues: true },
    { name: "medium unknown", body: { ...good, media: [{ mediaId: "00000000-0000-4000-8000-000000000002" }] }, code: "not_found", status: 404, mediaId: true },
  ];
  for (const c of cases) {
    const res = await a.api("POST", "/posts", c.body);
    assert.equal(res.status, c.status, `${c.name}: ${JSON.stringify(res.body)}`);
    assert.ok(ApiError.safeParse(res.body).success, c.name);
    assert.equal(res.body.error.code, c.code, c.name);
    if (c.message) assert.match(res.body.error.message, c.message, c.name);
    assert.equal(res.body.error.issues !== undefined, Boolean(c.issues), c.name);
    if (c.mediaId) assert.equal(res.body.error.mediaId, c.body.media[0].mediaId);
  }
  const misc = [
    { name: "unknown path", call: ["GET", "/nothing"], status: 404, code: "not_found" },
    { name: "wrong method", call: ["PUT", "/posts"], status: 405, code: "invalid_request" },
    { name: "bad query", call: ["GET", "/posts?limit=0"], status: 400, code: "invalid_request" },
    { name: "oversized body", call: ["POST", "/posts", "x".repeat(1024 * 1024 + 1)], status: 413, code: "invalid_request" },
  ];
  for (const c of misc) {
    const res = await a.api(...c.call);
    assert.equal(res.status, c.status, c.name);
    assert.equal(res.body.error.code, c.code, c.name);
  }
  assert.equal((await apiClient(null)("GET", "/me")).body.error.code, "unauthorized");
  assert.equal((await a.api("GET", "/posts")).body.posts.length, 0, "nothing was stored");
  assert.deepEqual((await control("GET", "/drift")).drift, []);
});

test("the query of GET /posts: states repeated, limit as text", async () => {
  const a = await account();
  for (const m of [10, 20, 30]) await a.api("POST", "/posts", { channelIds: [a.channels[0]], text: "q", sendTime: sendTimeIn(m) });
  const [first] = (await a.api("GET", "/posts?limit=1")).body.posts;
  await a.api("POST", `/posts/${first.id}/cancel`, { version: 1 });
  const res = await a.api("GET", "/posts?state=scheduled&state=failed&limit=500");
  assert.equal(res.body.posts.length, 2);
  assert.equal((await a.api("GET", "/posts?state=cancelled")).body.posts[0].id, first.id);
});

test("a send time up to the grace behind the service's clock is accepted, one a second beyond is refused", async () => {
  const a = await account();
  const sendTime = sendTimeIn(10);
  const at = sendTime.at;
  const request = (text) => ({ channelIds: [a.channels[0]], text, sendTime });
  await control("POST", "/clock", { at: new Date(Date.parse(at) + SEND_TIME_GRACE_MS - 1000).toISOString() });
  assert.equal((await a.api("POST", "/posts", request("inside"))).status, 200);
  await control("POST", "/clock", { at: new Date(Date.parse(at) + SEND_TIME_GRACE_MS + 1000).toISOString() });
  const late = await a.api("POST", "/posts", request("beyond"));
  assert.deepEqual([late.status, late.body.error.code], [422, "send_time_invalid"]);
});

test("a send time in UTC names its instant in any zone; a wall time with an offset its zone lacks is refused", async () => {
  const a = await account();
  // 1 June 2031, 08:00 UTC = 10:00 in Berlin (summer time), 04:00 in New York.
  const cases = [
    { at: "2031-06-01T08:00:00Z", timeZone: "Europe/Berlin", ok: true, wall: "2031-06-01T10:00:00" },
    { at: "2031-06-01T08:00:00.000Z", timeZone: "America/New_York", ok: true, wall: "2031-06-01T04:00:00" },
    { at: "2031-06-01T10:00:00+02:00", timeZone: "Europe/Berlin", ok: true, wall: "2031-06-01T10:00:00" },
    { at: "2031-06-01T08:00:00+00:00", timeZone: "Europe/Berlin", ok: false },
    { at: "2031-06-01T09:00:00+01:00", timeZone: "Europe/Berlin", ok: false },
  ];
  for (const c of cases) {
    const res = await a.api("POST", "/posts", { channelIds: [a.channels[0]], text: c.at, sendTime: { at: c.at, timeZone: c.timeZone } });
    if (!c.ok) {
      assert.deepEqual([res.status, res.body.error?.code], [422, "send_time_invalid"], c.at);
      continue;
    }
    assert.equal(res.status, 200, `${c.at}: ${JSON.stringify(res.body)}`);
    const [post] = res.body.posts;
    assert.equal(Date.parse(post.sendTime.at), Date.parse("2031-06-01T08:00:00Z"), c.at);
    const tool = await a.api("POST", "/assistant/list_posts", { app: "Claude", input: {} });
    assert.equal(tool.body.posts.find((p) => p.id === post.id).localTime, c.wall, c.at);
  }
});
