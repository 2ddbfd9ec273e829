// Fault injection on the control port, the request log, and CORS as a browser needs it.
import { test, before, after, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { API_ORIGIN, AUTH_STORAGE_ORIGIN, control, seededAccount, withStandin } from "./helpers.mjs";

let env;
before(async () => (env = await withStandin()));
after(() => env.standin.close());
beforeEach(() => control("POST", "/reset"));

test("fault rules: status and body, delay, dropped connection, how many times", async () => {
  const a = await seededAccount();
  const rateLimited = { error: { code: "rate_limited", message: "zu viele" } };
  await control("POST", "/faults", { listener: "api", method: "GET", path: "^/v1/me$", status: 429, body: rateLimited, times: 2 });
  const answers = [];
  for (let i = 0; i < 3; i++) answers.push((await a.api("GET", "/me")).status);
  assert.deepEqual(answers, [429, 429, 200]);

  await control("POST", "/faults", { path: "^/v1/channels$", drop: true });
  await assert.rejects(a.api("GET", "/channels"), /fetch failed/);
  assert.equal((await a.api("GET", "/channels")).status, 200, "dropped once only");

  await control("POST", "/faults", { path: "^/v1/notices$", delayMs: 300 });
  const started = Date.now();
  assert.equal((await a.api("GET", "/notices")).status, 200, "a delay alone lets the request through");
  assert.ok(Date.now() - started >= 290);

  await control("POST", "/faults", { listener: "auth", path: "^/auth/v1/otp$", status: 500, body: "broken", times: 0 });
  for (let i = 0; i < 2; i++) {
    const res = await fetch(`${AUTH_STORAGE_ORIGIN}/auth/v1/otp`, { method: "POST", body: "{}" });
    assert.equal(res.status, 500);
  }
  const { faults } = await control("GET", "/faults");
  assert.deepEqual(faults.map((f) => [f.hits, f.remaining]), [[2, 0], [1, 0], [1, 0], [2, null]]);
  await assert.rejects(control("POST", "/faults", { path: "(" }), /400/);
  await assert.rejects(control("POST", "/faults", { path: "x" }), /needs status, drop or delayMs/);

  const log = (await control("GET", "/requests?listener=api&path=/v1/me")).requests;
  assert.equal(log.length, 3);
  assert.equal(log[0].headers["x-velmari-client"], "desktop");
  assert.deepEqual(log.map((r) => r.status), [429, 429, 200]);
});

test("CORS: preflights answered, the caller's origin reflected, the version header exposed", async () => {
  for (const origin of [API_ORIGIN, AUTH_STORAGE_ORIGIN]) {
    const res = await fetch(`${origin}/v1/posts`, {
      method: "OPTIONS",
      headers: { origin: "http://127.0.0.1:7000", "access-control-request-method": "PATCH", "access-control-request-headers": "authorization, x-velmari-client, content-type, apikey, x-client-info, x-supabase-api-version" },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get("access-control-allow-origin"), "http://127.0.0.1:7000");
    assert.match(res.headers.get("access-control-allow-methods"), /PATCH/);
    for (const h of ["authorization", "x-velmari-client", "apikey", "x-supabase-api-version", "x-client-info"]) {
      assert.match(res.headers.get("access-control-allow-headers"), new RegExp(h));
    }
  }
  const res = await fetch(`${API_ORIGIN}/v1/me`, { headers: { origin: "http://127.0.0.1:7000" } });
  assert.equal(res.headers.get("access-control-allow-origin"), "http://127.0.0.1:7000");
  assert.match(res.headers.get("access-control-expose-headers"), /x-supabase-api-version/);
});
