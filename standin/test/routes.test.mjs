// The remaining routes: connections through the authorisation page, stock photos and their
// images, calendars, Canva, relayed assistant tools, account settings and deletion. Every answer
// is read through the contract's schema by the stand-in itself; the drift list stays empty.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import {
  CalendarEntries,
  ChannelList,
  SERVICE_ENDPOINTS,
  STOCK_IMAGE_ORIGIN,
  StockSearchResponse,
  isStockImageUrl,
} from "@velmari/contract";
import { connectionEnd, control, seededAccount, sendTimeIn, withStandin } from "./helpers.mjs";

let env;
before(async () => (env = await withStandin()));
after(() => env.standin.close());
beforeEach(() => control("POST", "/reset"));

async function followAuthorize(url) {
  const end = await connectionEnd(url);
  assert.equal(end.status, 200);
  return end.link;
}

// The end of a connection made for the application is a page in the account's language that
// opens the link itself and shows it as the one button, so that a browser which opens no further
// link of the scheme on its own still has the way back one click away; the web site's flow is sent
// back by a redirect, and a used flow has no way back.
test("a desktop connection ends on a page that opens the velmari: link and offers it as a button, in the account's language", async () => {
  for (const [locale, button] of [["de", "Zurück zu velmari"], ["en", "Back to velmari"]]) {
    await control("POST", "/reset");
    const a = await seededAccount({ settings: { locale } });
    const { authorizeUrl } = (await a.api("POST", "/connections/linkedin/start", { client: "desktop" })).body;
    const end = await connectionEnd(authorizeUrl);
    assert.deepEqual(
      { status: end.status, lang: end.lang, button: end.button, opensItself: end.opensItself, scheme: end.link.protocol, provider: end.link.searchParams.get("provider") },
      { status: 200, lang: locale, button, opensItself: true, scheme: "velmari:", provider: "linkedin" },
      locale,
    );
    const code = end.link.searchParams.get("code");
    assert.equal((await a.api("POST", "/connections/redeem", { code })).body.provider, "linkedin", `${locale}: the page's code redeems`);
    assert.equal((await fetch(authorizeUrl, { redirect: "manual" })).status, 404, `${locale}: a used flow has no way back`);
  }
  const web = await seededAccount({ email: "web@example.org" });
  const { authorizeUrl } = (await web.api("POST", "/connections/linkedin/start", { client: "web" }, { "x-velmari-client": "web" })).body;
  const res = await fetch(authorizeUrl, { redirect: "manual" });
  assert.equal(res.status, 302);
  assert.match(res.headers.get("location"), /\/connected\?code=\w+&provider=linkedin$/);
});

test("connecting a provider: authorize page, deep link, redeem, add channels", async () => {
  const a = await seededAccount();
  const { authorizeUrl } = (await a.api("POST", "/connections/meta/start", { client: "desktop" })).body;
  const link = await followAuthorize(authorizeUrl);
  assert.equal(link.protocol, "velmari:");
  assert.equal(link.host, "connected");
  assert.equal(link.searchParams.get("provider"), "meta");
  const code = link.searchParams.get("code");
  const redeemed = (await a.api("POST", "/connections/redeem", { code })).body;
  assert.equal(redeemed.provider, "meta");
  assert.deepEqual(redeemed.discovered.map((d) => [d.channel.kind, d.added]), [["facebook_page", false], ["instagram_account", false]]);
  assert.equal((await a.api("POST", "/connections/redeem", { code })).body.error.code, "not_found", "a code works once");
  const added = (await a.api("POST", "/channels", { provider: "meta", channels: redeemed.discovered.map((d) => d.channel) })).body;
  assert.ok(ChannelList.safeParse(added).success);
  assert.deepEqual(added.channels.map((c) => c.platform).sort(), ["facebook", "instagram"]);
  const foreign = await a.api("POST", "/channels", { provider: "linkedin", channels: [{ kind: "linkedin_member", memberId: "nobody" }] });
  assert.equal(foreign.body.error.code, "not_found");
  assert.equal((await a.api("DELETE", `/channels/${added.channels[0].id}`)).status, 204);
  assert.equal((await a.api("GET", "/channels")).body.channels.length, 1);
});

// A seeded channel that the provider's connection reaches: a reconnection lists it as added and
// makes it active again.
test("a channel seeded as discovered is the one a connection reaches: redeemed, it is added and active", async () => {
  const a = await seededAccount({
    channels: [{ kind: "linkedin_member", status: "reconnect_required", discovered: true }, { kind: "linkedin_organization", name: "Eigener Name", discovered: true }],
  });
  const { authorizeUrl } = (await a.api("POST", "/connections/linkedin/start", { client: "desktop" })).body;
  const code = (await followAuthorize(authorizeUrl)).searchParams.get("code");
  const redeemed = (await a.api("POST", "/connections/redeem", { code })).body;
  assert.deepEqual(redeemed.discovered.map((d) => [d.channel.kind, d.added]), [["linkedin_member", true], ["linkedin_organization", true]]);
  const channels = (await a.api("GET", "/channels")).body.channels;
  assert.deepEqual(channels.map((c) => [c.name, c.status]), [["ada (LinkedIn)", "active"], ["Eigener Name", "active"]]);
});

test("stock photos lie on the variant's stock origin and load from it as JPEG", async () => {
  const a = await seededAccount();
  const res = await a.api("GET", "/stock/photos?query=Berg&page=1&locale=de");
  assert.ok(StockSearchResponse.safeParse(res.body).success);
  for (const photo of res.body.photos) {
    assert.ok(isStockImageUrl(photo.thumbUrl) && photo.thumbUrl.startsWith(STOCK_IMAGE_ORIGIN));
    const img = await fetch(photo.fullUrl, { headers: { origin: "http://127.0.0.1:4000" } });
    const bytes = Buffer.from(await img.arrayBuffer());
    assert.equal(img.headers.get("content-type"), "image/jpeg");
    assert.equal(img.headers.get("access-control-allow-origin"), "http://127.0.0.1:4000");
    assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  }
  assert.equal((await a.api("GET", "/stock/photos?query=x")).body.error.code, "invalid_request", "a query of one letter");
  assert.equal((await a.api("GET", "/stock/photos?query=Berg&page=2")).body.photos.length, 0);
});

test("calendar settings and entries, Google connection, feed", async () => {
  const a = await seededAccount({ channels: [{ kind: "linkedin_member" }], posts: [{ state: "scheduled", text: "Termin\nmehr" }, { state: "cancelled" }] });
  assert.equal((await a.api("PATCH", "/calendar", { reminder: "at_time" })).body.reminder, "at_time");
  assert.equal((await a.api("POST", "/calendar/apple", {})).body.apple.enabled, true);
  const entries = (await a.api("GET", "/calendar/entries")).body;
  assert.ok(CalendarEntries.safeParse(entries).success);
  assert.deepEqual(entries.entries.map((e) => [e.entry.title, e.entry.reminderMinutes]), [["Termin", 0]]);
  const feed = (await a.api("POST", "/calendar/feed", {})).body;
  assert.equal(feed.feed.active, true);
  assert.equal((await a.api("DELETE", "/calendar/feed")).body.feed.active, false);
  const { authorizeUrl } = (await a.api("POST", "/calendar/google/start", { client: "desktop" })).body;
  const link = await followAuthorize(authorizeUrl);
  assert.equal(link.searchParams.get("provider"), "google");
  const google = (await a.api("POST", "/calendar/google/redeem", { code: link.searchParams.get("code") })).body.google;
  assert.deepEqual(google, { connected: true, email: "ada@example.org", status: "active" });
});

test("Canva: not connected, then designs, a seed image, an export", async () => {
  const a = await seededAccount();
  assert.equal((await a.api("GET", "/canva/designs")).body.error.code, "canva_not_connected");
  const link = await followAuthorize((await a.api("POST", "/canva/connection/start", { client: "desktop" })).body.authorizeUrl);
  assert.equal((await a.api("POST", "/canva/connection/redeem", { code: link.searchParams.get("code") })).body.connected, true);
  const designs = (await a.api("GET", "/canva/designs")).body.designs;
  assert.equal(designs.length, 3);
  const thumb = await a.api("GET", `/canva/designs/${designs[0].id}/thumbnail`);
  assert.equal(thumb.headers.get("content-type"), "image/jpeg");
  const seed = await a.api("POST", "/canva/assets", "\x89PNG", { "content-type": "image/png" });
  assert.match(seed.body.assetId, /^A[0-9a-f]{16}$/);
  const { jobId } = (await a.api("POST", "/canva/exports", { designId: designs[0].id, kind: "image" })).body;
  assert.equal((await a.api("GET", `/canva/exports/${jobId}`)).body.status, "in_progress");
  assert.deepEqual((await a.api("GET", `/canva/exports/${jobId}`)).body, { status: "success", files: 1 });
  const file = await a.api("GET", `/canva/exports/${jobId}/files/0`);
  assert.equal(file.headers.get("content-type"), "image/png");
});

test("relayed assistant tools answer their output schema; approval stays in the app", async () => {
  const a = await seededAccount({ channels: [{ kind: "linkedin_member" }] });
  const call = (name, input) => a.api("POST", `/assistant/${name}`, { app: "Claude", input });
  const channels = await call("list_channels", {});
  assert.equal(channels.status, 200, JSON.stringify(channels.body));
  assert.equal(channels.body.channels.length, 1);
  const scheduled = await call("schedule_posts", { clientRef: "r1", channelIds: a.channels, localTime: "2031-05-04T09:00", text: "Von der KI" });
  assert.equal(scheduled.status, 200, JSON.stringify(scheduled.body));
  assert.equal(scheduled.body.posts[0].state, "awaiting_approval");
  assert.equal(scheduled.body.posts[0].localTime, "2031-05-04T09:00:00");
  const approve = await call("approve_posts", { postIds: [scheduled.body.posts[0].id] });
  assert.equal(approve.body.error.code, "approval_in_app");
  await a.api("PATCH", "/me/settings", { assistantMayApprove: true });
  assert.deepEqual((await call("approve_posts", { postIds: [scheduled.body.posts[0].id] })).body.approved, [scheduled.body.posts[0].id]);
  assert.equal((await call("list_posts", {})).body.posts[0].state, "scheduled");
  assert.equal((await call("nope", {})).status, 404);
  assert.deepEqual((await control("GET", "/drift")).drift, []);
});

test("account: settings, terms, deletion", async () => {
  const a = await seededAccount({ acceptedTermsVersion: null, channels: [{ kind: "facebook_page" }] });
  const me = (await a.api("GET", "/me")).body;
  assert.deepEqual(me.terms.pending?.kind, "initial");
  assert.equal((await a.api("POST", "/me/terms", { version: 2 })).body.error.code, "state_conflict");
  assert.equal((await a.api("POST", "/me/terms", { version: 1 })).status, 204);
  assert.deepEqual((await a.api("GET", "/me")).body.terms, { acceptedVersion: 1, pending: null });
  await control("POST", "/settings", { termsVersion: 2 });
  assert.equal((await a.api("GET", "/me")).body.terms.pending.kind, "change");
  assert.equal((await a.api("PATCH", "/me/settings", {})).body.error.code, "invalid_request");
  assert.equal((await a.api("PATCH", "/me/settings", { locale: "en" })).body.locale, "en");
  await a.api("POST", "/posts", { channelIds: a.channels, text: "weg", sendTime: sendTimeIn(30) });
  assert.equal((await a.api("DELETE", "/me")).status, 204);
  assert.equal((await a.api("GET", "/me")).status, 401, "the session ended with the account");
  const state = await control("GET", "/state");
  assert.deepEqual([Object.keys(state.users).length, Object.keys(state.posts).length, Object.keys(state.channels).length], [0, 0, 0]);
});

test("every route of the table has an answer other than a missing route", async () => {
  const a = await seededAccount();
  const id = "00000000-0000-4000-8000-000000000000";
  for (const e of SERVICE_ENDPOINTS) {
    const path = e.path.replace(/\{(\w+)\}/g, (_, n) => (n === "provider" ? "linkedin" : n === "tool" ? "list_channels" : n === "index" ? "0" : id));
    const res = await a.api(e.method, path, e.method === "GET" || e.method === "DELETE" ? undefined : {});
    assert.notEqual(res.status, 405, `${e.method} ${e.path}`);
    assert.ok(res.status < 500, `${e.method} ${e.path}: ${res.status} ${JSON.stringify(res.body)}`);
    if (res.status === 404) assert.notMatch(res.body.error.message, /^no route/, `${e.method} ${e.path}`);
  }
  assert.deepEqual((await control("GET", "/drift")).drift, []);
});
