// The web user interface's own sign-in and service clients against the stand-in: the two sides
// agree on every request and answer they exchange here, or this test fails.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { createAuthClient } from "../../webui/src/auth/client.js";
import { createApiClient } from "../../webui/src/api/client.js";
import { API_ORIGIN, AUTH_STORAGE_ORIGIN, PUBLISHABLE_KEY, connectionEnd, control, memoryStorage, sendTimeIn, withStandin } from "./helpers.mjs";

let env;
before(async () => (env = await withStandin()));
after(() => env.standin.close());
beforeEach(() => control("POST", "/reset"));


test("sign in with a code, read the account, schedule, sign out everywhere", async () => {
  const storage = memoryStorage();
  const auth = createAuthClient({ supabaseUrl: AUTH_STORAGE_ORIGIN, publishableKey: PUBLISHABLE_KEY, storage });
  const api = createApiClient({ baseUrl: API_ORIGIN, client: "desktop", accessToken: () => auth.accessToken() });

  await auth.requestCode("neu@example.org");
  const { code } = await control("GET", "/codes?email=neu@example.org");
  await assert.rejects(auth.verifyCode("neu@example.org", code === "000000" ? "111111" : "000000"), (e) => e.kind === "otp_expired");
  const session = await auth.verifyCode("neu@example.org", code);
  assert.equal(session.email, "neu@example.org");
  assert.ok(storage.items.size > 0, "the session is kept in the storage given");

  const me = await api.me();
  assert.equal(me.accountId, session.userId);
  assert.equal(me.settings.locale, "de");
  assert.equal(me.terms.pending.kind, "initial");
  await api.acceptTerms(me.terms.pending.version);
  assert.equal((await api.me()).terms.pending, null);

  const authorizeUrl = await api.startConnect("linkedin", "desktop");
  const { link } = await connectionEnd(authorizeUrl);
  const { discovered } = await api.redeemConnect(link.searchParams.get("code"));
  const channels = await api.addChannels({ provider: "linkedin", channels: discovered.map((d) => d.channel) });
  assert.equal(channels.length, 2);
  const posts = await api.schedulePosts({ clientRef: "r-1", channelIds: channels.map((c) => c.id), text: "Hallo", sendTime: sendTimeIn(60) });
  assert.equal(posts.length, 2);
  assert.equal((await api.posts({ state: ["scheduled", "failed"], limit: 500 })).length, 2);
  await assert.rejects(api.cancelPost(posts[0].id, 5), (e) => e.code === "version_conflict" && e.status === 409);
  assert.equal((await api.cancelPost(posts[0].id, 1)).state, "cancelled");
  assert.deepEqual(await auth.aiConnections(), []);

  await auth.signOut("global");
  assert.equal(await auth.session(), null);
  assert.equal(storage.items.size, 0, "every item of the session is gone");
  await assert.rejects(createApiClient({ baseUrl: API_ORIGIN, client: "desktop", accessToken: async () => null }).me(), (e) => e.code === "unauthorized");
  assert.deepEqual((await control("GET", "/drift")).drift, []);
});
