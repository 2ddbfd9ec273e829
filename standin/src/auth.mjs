// Hosted authentication under /auth/v1, as the auth client library calls it: one-time codes by
// e-mail, verification into a session, refresh-token rotation, the user, sign-out by scope and the
// OAuth grants of the user.
//
// Invariants: a refresh token works once (a second use is refused and ends its session); a global
// sign-out ends every session of the user and withdraws every grant; error bodies carry `code`
// and `error_code` and every answer the API version header, as the library reads them.
import { z } from "zod";
import { randomUUID } from "node:crypto";
import { PUBLISHABLE_KEY, AUTH_STORAGE_ORIGIN } from "@velmari/contract";
import { parseJson, readBody, send } from "./http.mjs";
import { randomToken, signJwt, sixDigits, verifyJwt } from "./tokens.mjs";

export const API_VERSION = "2024-01-01";
export const OTP_LIFETIME_MS = 3600 * 1000;
const HOUR_MS = 3600 * 1000;
const Email = z.email();

export class AuthFailure extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

export function authErrorBody(code, message) {
  return { code, error_code: code, msg: message, message };
}

function sendAuth(req, res, status, body) {
  send(req, res, status, body, { "x-supabase-api-version": API_VERSION });
}

// The settings a new account starts with unless the stand-in is told otherwise: a German user's.
export const GERMAN_ACCOUNT = Object.freeze({ locale: "de", timeZone: "Europe/Berlin" });

export function createAuth({ store, log, limits, newAccount = GERMAN_ACCOUNT }) {
  const st = () => store.state;

  function userObject(user) {
    return {
      id: user.id,
      aud: "authenticated",
      role: "authenticated",
      email: user.email,
      email_confirmed_at: user.confirmedAt,
      phone: "",
      confirmed_at: user.confirmedAt,
      last_sign_in_at: user.lastSignInAt ?? user.confirmedAt,
      app_metadata: { provider: "email", providers: ["email"] },
      user_metadata: {},
      identities: [],
      created_at: user.createdAt,
      updated_at: user.updatedAt ?? user.createdAt,
      is_anonymous: false,
    };
  }

  function findUserByEmail(email) {
    return Object.values(st().users).find((u) => u.email === email) ?? null;
  }

  // A new account: the language and time zone new accounts start in, and the initial terms still
  // to accept.
  function createUser(email) {
    const now = store.nowIso();
    const user = {
      id: randomUUID(),
      email,
      createdAt: now,
      confirmedAt: null,
      settings: { locale: newAccount.locale, timeZone: newAccount.timeZone, requireApproval: true, assistantMayApprove: false },
      acceptedTermsVersion: null,
    };
    st().users[user.id] = user;
    return user;
  }

  function issueSession(user, sessionId = randomUUID()) {
    const nowMs = store.nowMs();
    const iat = Math.floor(nowMs / 1000);
    const lifetime = st().tokenLifetimeSec;
    if (!st().sessions[sessionId]) {
      st().sessions[sessionId] = { id: sessionId, userId: user.id, createdAt: new Date(nowMs).toISOString() };
    }
    const refresh = randomToken(12);
    st().refreshTokens[refresh] = { sessionId, used: false };
    const accessToken = signJwt(
      {
        iss: `${AUTH_STORAGE_ORIGIN}/auth/v1`,
        sub: user.id,
        aud: "authenticated",
        exp: iat + lifetime,
        iat,
        email: user.email,
        phone: "",
        app_metadata: { provider: "email", providers: ["email"] },
        user_metadata: {},
        role: "authenticated",
        aal: "aal1",
        amr: [{ method: "otp", timestamp: iat }],
        session_id: sessionId,
        is_anonymous: false,
      },
      st().jwtSecret,
    );
    return {
      access_token: accessToken,
      token_type: "bearer",
      expires_in: lifetime,
      expires_at: iat + lifetime,
      refresh_token: refresh,
      user: userObject(user),
    };
  }

  // The user and session of a bearer access token, or an AuthFailure.
  function authenticate(authorization) {
    const m = /^Bearer (\S+)$/i.exec(authorization ?? "");
    if (!m) throw new AuthFailure(401, "no_authorization", "This endpoint requires a valid Bearer token");
    const payload = verifyJwt(m[1], st().jwtSecret);
    if (!payload || typeof payload.sub !== "string") throw new AuthFailure(403, "bad_jwt", "invalid JWT: unable to parse or verify signature");
    if (!(payload.exp > store.nowMs() / 1000)) throw new AuthFailure(403, "bad_jwt", "invalid JWT: token is expired");
    const session = st().sessions[payload.session_id];
    if (!session) throw new AuthFailure(403, "session_not_found", "Session from session_id claim in JWT does not exist");
    const user = st().users[payload.sub];
    if (!user) throw new AuthFailure(403, "user_not_found", "User from sub claim in JWT does not exist");
    return { user, session };
  }

  function endSession(sessionId) {
    delete st().sessions[sessionId];
    for (const [token, t] of Object.entries(st().refreshTokens)) if (t.sessionId === sessionId) delete st().refreshTokens[token];
  }

  function endAllSessions(userId) {
    for (const s of Object.values(st().sessions)) if (s.userId === userId) endSession(s.id);
  }

  async function jsonBody(req) {
    const parsed = parseJson(await readBody(req));
    if (!parsed.ok || typeof parsed.value !== "object" || parsed.value === null || Array.isArray(parsed.value)) {
      throw new AuthFailure(400, "bad_json", "Could not parse request body as JSON");
    }
    return parsed.value;
  }

  function withinRate(list, windowMs, max) {
    const now = store.nowMs();
    const recent = list.filter((t) => t > now - windowMs);
    list.splice(0, list.length, ...recent);
    return recent.length < max;
  }

  async function otp(req) {
    const body = await jsonBody(req);
    if (typeof body.email !== "string" || body.email.trim() === "") {
      throw new AuthFailure(400, "validation_failed", "To authenticate with OTP you need to provide an email");
    }
    const email = body.email.trim().toLowerCase();
    if (!Email.safeParse(email).success) throw new AuthFailure(400, "email_address_invalid", `Email address "${body.email}" is invalid`);
    let user = findUserByEmail(email);
    if (!user && body.create_user === false) throw new AuthFailure(422, "otp_disabled", "Signups not allowed for otp");
    const entry = (st().otps[email] ??= { sent: [], failures: [] });
    if (!withinRate(entry.sent, HOUR_MS, limits.codesPerHour)) {
      throw new AuthFailure(429, "over_email_send_rate_limit", "email rate limit exceeded");
    }
    if (!user) user = createUser(email);
    const code = sixDigits();
    entry.code = code;
    entry.expiresAtMs = store.nowMs() + OTP_LIFETIME_MS;
    entry.sent.push(store.nowMs());
    entry.failures = [];
    st().sent.push({ email, code, at: store.nowIso() });
    if (st().sent.length > 200) st().sent.splice(0, st().sent.length - 200);
    store.save();
    log(`code for ${email}: ${code}`);
    return { status: 200, body: {} };
  }

  async function verify(req) {
    const body = await jsonBody(req);
    if (typeof body.email !== "string" || typeof body.token !== "string" || typeof body.type !== "string") {
      throw new AuthFailure(400, "validation_failed", "Verify requires an email, a token and a type");
    }
    if (!["email", "magiclink", "signup"].includes(body.type)) {
      throw new AuthFailure(400, "validation_failed", `Verify type "${body.type}" is not supported for an email one-time code`);
    }
    const email = body.email.trim().toLowerCase();
    const entry = st().otps[email];
    const user = findUserByEmail(email);
    if (entry && !withinRate(entry.failures, OTP_LIFETIME_MS, limits.verifyFailures)) {
      throw new AuthFailure(429, "over_request_rate_limit", "Request rate limit reached");
    }
    const valid = entry && user && entry.code && entry.code === body.token && entry.expiresAtMs > store.nowMs();
    if (!valid) {
      if (entry) {
        entry.failures.push(store.nowMs());
        store.save();
      }
      throw new AuthFailure(403, "otp_expired", "Token has expired or is invalid");
    }
    delete entry.code;
    delete entry.expiresAtMs;
    entry.failures = [];
    const now = store.nowIso();
    user.confirmedAt ??= now;
    user.lastSignInAt = now;
    const session = issueSession(user);
    store.save();
    return { status: 200, body: session };
  }

  async function token(req, url) {
    const grant = url.searchParams.get("grant_type");
    const body = await jsonBody(req);
    if (grant !== "refresh_token") throw new AuthFailure(400, "validation_failed", "unsupported_grant_type");
    if (typeof body.refresh_token !== "string" || body.refresh_token === "") {
      throw new AuthFailure(400, "validation_failed", "Refresh token is required");
    }
    const entry = st().refreshTokens[body.refresh_token];
    if (!entry) throw new AuthFailure(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    if (entry.used) {
      // A token used twice may have been stolen: its whole session ends.
      endSession(entry.sessionId);
      store.save();
      throw new AuthFailure(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    const session = st().sessions[entry.sessionId];
    const user = session && st().users[session.userId];
    if (!user) throw new AuthFailure(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    entry.used = true;
    const answer = issueSession(user, session.id);
    store.save();
    return { status: 200, body: answer };
  }

  function getUser(req) {
    const { user } = authenticate(req.headers.authorization);
    return { status: 200, body: userObject(user) };
  }

  function logout(req, url) {
    const scope = url.searchParams.get("scope") ?? "global";
    if (!["local", "global", "others"].includes(scope)) throw new AuthFailure(400, "validation_failed", "Unsupported logout scope");
    const { user, session } = authenticate(req.headers.authorization);
    if (scope === "local") endSession(session.id);
    else if (scope === "others") {
      for (const s of Object.values(st().sessions)) if (s.userId === user.id && s.id !== session.id) endSession(s.id);
    } else {
      endAllSessions(user.id);
      delete st().grants[user.id];
    }
    store.save();
    return { status: 204, body: null };
  }

  function listGrants(req) {
    const { user } = authenticate(req.headers.authorization);
    return { status: 200, body: st().grants[user.id] ?? [] };
  }

  function revokeGrant(req, url) {
    const { user } = authenticate(req.headers.authorization);
    const clientId = url.searchParams.get("client_id");
    if (!clientId) throw new AuthFailure(400, "validation_failed", "client_id is required");
    const grants = st().grants[user.id] ?? [];
    const rest = grants.filter((g) => g.client.id !== clientId);
    if (rest.length === grants.length) throw new AuthFailure(404, "oauth_client_not_found", "OAuth grant not found");
    st().grants[user.id] = rest;
    store.save();
    return { status: 204, body: null };
  }

  const routes = {
    "POST /auth/v1/otp": otp,
    "POST /auth/v1/verify": verify,
    "POST /auth/v1/token": token,
    "GET /auth/v1/user": getUser,
    "POST /auth/v1/logout": logout,
    "GET /auth/v1/user/oauth/grants": listGrants,
    "DELETE /auth/v1/user/oauth/grants": revokeGrant,
  };

  // Handles a request below /auth/v1; answers false for any other path.
  async function handle(req, res, url) {
    if (!url.pathname.startsWith("/auth/v1/")) return false;
    try {
      if (req.headers.apikey !== PUBLISHABLE_KEY) throw new AuthFailure(401, "no_api_key", "Invalid API key");
      const route = routes[`${req.method} ${url.pathname}`];
      if (!route) {
        const known = Object.keys(routes).some((r) => r.endsWith(` ${url.pathname}`));
        throw known
          ? new AuthFailure(405, "method_not_allowed", `${req.method} is not allowed here`)
          : new AuthFailure(404, "not_found", "Not found");
      }
      const answer = await route(req, url);
      sendAuth(req, res, answer.status, answer.body);
    } catch (e) {
      if (e instanceof AuthFailure) sendAuth(req, res, e.status, authErrorBody(e.code, e.message));
      else if (e?.limit) sendAuth(req, res, 413, authErrorBody("request_too_large", e.message));
      else throw e;
    }
    return true;
  }

  return { handle, authenticate, issueSession, createUser, findUserByEmail, endAllSessions, userObject };
}
