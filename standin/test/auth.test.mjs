// Hosted authentication driven by the real auth client library, as the application drives it.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { GoTrueClient } from "@supabase/auth-js";
import { AUTH_STORAGE_ORIGIN, PUBLISHABLE_KEY, apiClient, control, memoryStorage, withStandin } from "./helpers.mjs";

let env;
before(async () => (env = await withStandin()));
after(() => env.standin.close());
beforeEach(() => control("POST", "/reset"));


function client(storage = memoryStorage()) {
  return new GoTrueClient({
    url: `${AUTH_STORAGE_ORIGIN}/auth/v1`,
    headers: { apikey: PUBLISHABLE_KEY },
    storageKey: "sb-127-auth-token",
    storage,
    flowType: "pkce",
    persistSession: true,
    autoRefreshToken: false,
    detectSessionInUrl: false,
  });
}

async function signIn(auth, email) {
  const sent = await auth.signInWithOtp({ email, options: { shouldCreateUser: true } });
  assert.equal(sent.error, null);
  const { code } = await control("GET", `/codes?email=${encodeURIComponent(email)}`);
  const verified = await auth.verifyOtp({ email, token: code, type: "email" });
  assert.equal(verified.error, null);
  return verified.data;
}

test("code, verify, refresh, a rotated token refused, global sign-out", async () => {
  const storage = memoryStorage();
  const auth = client(storage);
  const { session, user } = await signIn(auth, "Ada@Example.org");
  assert.equal(user.email, "ada@example.org");
  assert.ok(env.lines.some((l) => /^code for ada@example\.org: \d{6}$/.test(l)), env.lines.join("\n"));
  assert.equal(session.access_token.split(".").length, 3);
  const claims = JSON.parse(Buffer.from(session.access_token.split(".")[1], "base64url"));
  assert.equal(claims.sub, user.id);
  assert.equal(claims.exp - claims.iat, 3600);

  const me = await apiClient(session.access_token)("GET", "/me");
  assert.equal(me.status, 200);
  assert.deepEqual(me.body.settings, { locale: "de", timeZone: "Europe/Berlin", requireApproval: true, assistantMayApprove: false });
  assert.equal(me.body.terms.pending.kind, "initial");

  const refreshed = await auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.notEqual(refreshed.data.session.refresh_token, session.refresh_token);
  assert.equal((await auth.getUser()).data.user.id, user.id);

  // The old refresh token was used once already: refused, and the session it belongs to ends.
  const reuse = await client().refreshSession({ refresh_token: session.refresh_token });
  assert.equal(reuse.error?.code, "refresh_token_already_used");
  assert.equal((await apiClient(refreshed.data.session.access_token)("GET", "/me")).status, 401);
  await signIn(auth, "ada@example.org");

  // A second device, then a global sign-out from the first ends both and withdraws the grants.
  const other = client();
  await signIn(other, "ada@example.org");
  const second = (await other.getSession()).data.session;
  assert.ok((await apiClient(second.access_token)("GET", "/me")).status === 200);
  assert.equal((await auth.signOut({ scope: "global" })).error, null);
  assert.equal((await apiClient(second.access_token)("GET", "/me")).status, 401);
  const again = await other.refreshSession();
  assert.ok(again.error, "the other device's refresh token no longer works");
});

test("sign-in errors carry the codes the sign-in screen shows", async () => {
  const auth = client();
  const cases = [
    { name: "invalid address", run: () => auth.signInWithOtp({ email: "not-an-address" }), code: "email_address_invalid", status: 400 },
    { name: "no address", run: () => auth.signInWithOtp({ email: "" }), code: "validation_failed", status: 400 },
    { name: "wrong code", run: () => auth.verifyOtp({ email: "bo@example.org", token: "000000", type: "email" }), code: "otp_expired", status: 403 },
  ];
  await auth.signInWithOtp({ email: "bo@example.org" });
  for (const c of cases) {
    const { error } = await c.run();
    assert.equal(error?.code, c.code, c.name);
    assert.equal(error?.status, c.status, c.name);
  }

  // An expired code: the stand-in's clock moves past its hour.
  const { code } = await control("GET", "/codes?email=bo@example.org");
  await control("POST", "/clock", { advanceMs: 3600 * 1000 + 1000 });
  assert.equal((await auth.verifyOtp({ email: "bo@example.org", token: code, type: "email" })).error?.code, "otp_expired");

  // Too many codes, too many wrong tries.
  await control("POST", "/settings", { codesPerHour: 2, verifyFailures: 2 });
  await auth.signInWithOtp({ email: "cy@example.org" });
  await auth.signInWithOtp({ email: "cy@example.org" });
  assert.equal((await auth.signInWithOtp({ email: "cy@example.org" })).error?.code, "over_email_send_rate_limit");
  for (let i = 0; i < 2; i++) await auth.verifyOtp({ email: "cy@example.org", token: "111111", type: "email" });
  assert.equal((await auth.verifyOtp({ email: "cy@example.org", token: "111111", type: "email" })).error?.code, "over_request_rate_limit");
  await control("POST", "/settings", { codesPerHour: 30, verifyFailures: 10 });
});

test("error bodies carry code, error_code and the API version header", async () => {
  const res = await fetch(`${AUTH_STORAGE_ORIGIN}/auth/v1/verify`, {
    method: "POST",
    headers: { apikey: PUBLISHABLE_KEY, "content-type": "application/json", origin: "http://127.0.0.1:5555" },
    body: JSON.stringify({ email: "x@example.org", token: "1", type: "email" }),
  });
  assert.equal(res.status, 403);
  assert.equal(res.headers.get("x-supabase-api-version"), "2024-01-01");
  assert.equal(res.headers.get("access-control-allow-origin"), "http://127.0.0.1:5555");
  assert.match(res.headers.get("access-control-expose-headers"), /x-supabase-api-version/);
  const body = await res.json();
  assert.equal(body.code, "otp_expired");
  assert.equal(body.error_code, "otp_expired");

  const nokey = await fetch(`${AUTH_STORAGE_ORIGIN}/auth/v1/otp`, { method: "POST", body: "{}" });
  assert.equal(nokey.status, 401);
});

test("an access token past its lifetime is refused; the OAuth grants list and revoke", async () => {
  const { accounts } = await control("POST", "/seed", {
    accounts: [{ email: "di@example.org", session: true, grants: [{ clientId: "c1", name: "Claude", uri: "https://claude.ai" }, { clientId: "c2", name: "Le Chat" }] }],
  });
  const token = accounts[0].session.access_token;
  const headers = { apikey: PUBLISHABLE_KEY, authorization: `Bearer ${token}` };
  const grants = await (await fetch(`${AUTH_STORAGE_ORIGIN}/auth/v1/user/oauth/grants`, { headers })).json();
  assert.deepEqual(grants.map((g) => [g.client.id, g.client.name]), [["c1", "Claude"], ["c2", "Le Chat"]]);
  const revoked = await fetch(`${AUTH_STORAGE_ORIGIN}/auth/v1/user/oauth/grants?client_id=c1`, { method: "DELETE", headers });
  assert.equal(revoked.status, 204);
  const left = await (await fetch(`${AUTH_STORAGE_ORIGIN}/auth/v1/user/oauth/grants`, { headers })).json();
  assert.deepEqual(left.map((g) => g.client.id), ["c2"]);

  await control("POST", "/clock", { advanceMs: 3601 * 1000 });
  const user = await fetch(`${AUTH_STORAGE_ORIGIN}/auth/v1/user`, { headers });
  assert.equal(user.status, 403);
  assert.equal((await user.json()).code, "bad_jwt");
  assert.equal((await apiClient(token)("GET", "/me")).status, 401);
});
