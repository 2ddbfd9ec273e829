// The control listener, for tests and for a person trying the application: reset, seed, the
// clock, post and channel changes, fault rules, the request log, the codes sent, the drift list,
// the release the release storage offers.
// It is a separate loopback listener that the application never reaches.
import { randomUUID } from "node:crypto";
import { CHANNEL_KIND_PLATFORM, POST_STATES, PostEvent, nextState } from "@velmari/contract";
import { ApiFailure } from "./errors.mjs";
import { HOST_PLATFORM } from "./releases.mjs";
import { compileTemplate, parseJson, readBody, send } from "./http.mjs";
import { stableNumber } from "./service.mjs";

class ControlError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}
const bad = (message, status = 400) => {
  throw new ControlError(status, message);
};

function seedChannelValue(kind, seed) {
  const digits = (n) => String(10 ** (n - 1) + stableNumber(seed, 9 * 10 ** (n - 1)));
  switch (kind) {
    case "linkedin_member":
      return { kind, memberId: `m${digits(8)}` };
    case "linkedin_organization":
      return { kind, organizationId: digits(8) };
    case "facebook_page":
      return { kind, pageId: digits(15) };
    case "instagram_account":
      return { kind, igUserId: digits(17), facebookPageId: digits(15) };
    default:
      return bad(`unknown channel kind ${kind}`);
  }
}

export function createControl({ store, auth, service: sv, traffic, drift, limits, tick, releases }) {
  const st = () => store.state;

  function seedPost(user, channel, spec) {
    const state = spec.state ?? "scheduled";
    if (!POST_STATES.includes(state)) bad(`unknown post state ${state}`);
    const nowMs = store.nowMs();
    const past = ["published", "failed", "unclear"].includes(state);
    const at = spec.sendAt ?? new Date(nowMs + (past ? -1 : 1) * (spec.offsetMinutes ?? 24 * 60) * 60000).toISOString();
    const sendTime = { at, timeZone: spec.timeZone ?? user.settings.timeZone };
    const final = state === "published" || state === "cancelled";
    const post = {
      id: randomUUID(),
      userId: user.id,
      draftId: spec.draftId ?? null,
      channelId: channel.id,
      groupId: spec.groupId ?? null,
      origin: spec.origin ?? "app",
      originApp: spec.origin === "assistant" ? (spec.originApp ?? "Claude") : null,
      state,
      version: spec.version ?? 1,
      sendTime,
      content: final ? null : { text: spec.text ?? "Ein Beitrag aus dem lokalen Dienst", media: [], poll: null, collaborators: [], trialReel: false },
      followUps: [],
      collaboratorsDropped: false,
      attempts: past ? 1 : 0,
      lastError: state === "failed" || state === "unclear" ? { code: spec.errorCode ?? (state === "failed" ? "content_rejected" : "network"), at } : null,
      platformPostId: null,
      platformUrl: null,
      publishedAt: null,
      updatedAt: store.nowIso(),
      createdAt: store.nowIso(),
    };
    if (state === "published") {
      post.platformPostId = String(7000000000 + stableNumber(post.id, 999999999));
      post.publishedAt = spec.publishedAt ?? at;
      post.platformUrl = `https://www.linkedin.com/feed/update/urn:li:share:${post.platformPostId}`;
    }
    if (spec.stats) post.seedStats = spec.stats;
    st().posts[post.id] = post;
    return post;
  }

  function seed(body) {
    if (!Array.isArray(body.accounts)) bad("seed takes {accounts: [...]}");
    const out = [];
    for (const a of body.accounts) {
      if (typeof a.email !== "string") bad("an account needs email");
      const email = a.email.toLowerCase();
      const user = auth.findUserByEmail(email) ?? auth.createUser(email);
      user.confirmedAt ??= store.nowIso();
      if (a.settings) Object.assign(user.settings, a.settings);
      if (a.acceptedTermsVersion !== undefined) user.acceptedTermsVersion = a.acceptedTermsVersion;
      const channels = (a.channels ?? []).map((c, i) => {
        if (!CHANNEL_KIND_PLATFORM[c.kind]) bad(`unknown channel kind ${c.kind}`);
        const provider = c.kind.startsWith("linkedin") ? "linkedin" : "meta";
        // `discovered`: the channel of that kind that a connection of the provider then reaches
        // (and lists as added), so that a test can reconnect it.
        const found = c.discovered ? sv.discoverable(user, provider).find((d) => d.channel.kind === c.kind) : null;
        const value = found?.channel ?? seedChannelValue(c.kind, `${user.id}:${i}:${c.kind}`);
        const created = sv.addChannel(user, provider, value, c.name ?? found?.name ?? `Kanal ${i + 1}`, {
          ...(c.followers !== undefined ? { seedFollowers: c.followers } : {}),
          ...(c.createdDaysAgo !== undefined ? { createdAt: new Date(store.nowMs() - c.createdDaysAgo * 86400000).toISOString() } : {}),
        });
        if (c.status) created.status = c.status;
        if (c.accessValidUntil) created.accessValidUntil = c.accessValidUntil;
        return created;
      });
      const posts = (a.posts ?? []).map((p) => {
        const channel = channels[p.channel ?? 0];
        if (!channel) bad("a seeded post names a channel by its index in this account's channels");
        return seedPost(user, channel, p);
      });
      st().grants[user.id] = (a.grants ?? []).map((g) => ({
        client: { id: g.clientId ?? randomUUID(), name: g.name ?? "Claude", uri: g.uri ?? "https://claude.ai", logo_uri: g.logoUri ?? "" },
        scopes: g.scopes ?? ["openid", "email"],
        granted_at: g.grantedAt ?? store.nowIso(),
      }));
      const entry = { accountId: user.id, email, channels: channels.map((c) => c.id), posts: posts.map((p) => p.id) };
      if (a.session) entry.session = auth.issueSession(user);
      out.push(entry);
    }
    store.save();
    return { accounts: out };
  }

  function postTransition(id, body) {
    const post = st().posts[id] ?? bad(`no post ${id}`, 404);
    if (body.outcome !== undefined) {
      if (!["published", "failed", "reconnect_required", "unclear"].includes(body.outcome)) bad("outcome is published, failed, reconnect_required or unclear");
      post.nextOutcome = { outcome: body.outcome, ...(body.code ? { code: body.code } : {}) };
      if (body.now === true) {
        if (post.state !== "scheduled") bad(`a post in ${post.state} is not sent`, 409);
        sv.publish(post);
      }
      store.save();
      return post;
    }
    if (!PostEvent.safeParse(body.event).success) bad("give event (a post event) or outcome");
    if (nextState(post.state, body.event) === null) bad(`${post.state} has no transition ${body.event}`, 409);
    try {
      if (body.event === "publish_succeeded" || body.event === "confirmed_published") sv.markPublished(post);
      else sv.transition(post, body.event, body.code ? { lastError: { code: body.code, at: store.nowIso() } } : {});
    } catch (e) {
      if (e instanceof ApiFailure) bad(e.message, 409);
      throw e;
    }
    store.save();
    return post;
  }

  const routes = [
    ["GET", "/health", () => ({ ready: true })],
    ["POST", "/reset", () => {
      store.reset();
      releases.reset();
      traffic.clear();
      drift.splice(0);
      return { reset: true };
    }],
    ["POST", "/seed", (_, body) => seed(body)],
    ["GET", "/codes", (_, __, url) => {
      const email = url.searchParams.get("email")?.toLowerCase();
      const sent = [...st().sent].reverse();
      if (!email) return { codes: sent };
      const last = sent.find((s) => s.email === email) ?? bad(`no code was sent to ${email}`, 404);
      return last;
    }],
    ["GET", "/connect-codes", () => ({
      codes: Object.entries(st().connectFlows).map(([code, f]) => ({ code, target: f.target, client: f.client, redeemed: f.redeemed, accountId: f.userId })),
    })],
    ["GET", "/clock", () => ({ now: store.nowIso(), offsetMs: st().clockOffsetMs })],
    ["POST", "/clock", (_, body) => {
      if (body.at !== undefined) {
        const at = Date.parse(body.at);
        if (!Number.isFinite(at)) bad("at is a timestamp");
        st().clockOffsetMs = at - Date.now();
      } else if (Number.isFinite(body.advanceMs) && body.advanceMs >= 0) st().clockOffsetMs += body.advanceMs;
      else bad("give advanceMs (not negative) or at");
      tick();
      store.save();
      return { now: store.nowIso(), offsetMs: st().clockOffsetMs };
    }],
    ["POST", "/posts/{postId}/transition", (p, body) => postTransition(p.postId, body)],
    ["POST", "/channels/{channelId}/status", (p, body) => {
      const c = st().channels[p.channelId] ?? bad(`no channel ${p.channelId}`, 404);
      if (!["active", "reconnect_required"].includes(body.status)) bad("status is active or reconnect_required");
      c.status = body.status;
      if (body.accessValidUntil) c.accessValidUntil = body.accessValidUntil;
      store.save();
      return sv.channelSummary(c);
    }],
    ["POST", "/settings", (_, body) => {
      if (body.tokenLifetimeSec !== undefined) {
        if (!(Number.isInteger(body.tokenLifetimeSec) && body.tokenLifetimeSec > 0)) bad("tokenLifetimeSec is a positive integer");
        st().tokenLifetimeSec = body.tokenLifetimeSec;
      }
      for (const key of ["codesPerHour", "verifyFailures"]) {
        if (body[key] !== undefined) {
          if (!(Number.isInteger(body[key]) && body[key] > 0)) bad(`${key} is a positive integer`);
          limits[key] = body[key];
        }
      }
      if (body.termsVersion !== undefined) st().terms = { version: body.termsVersion, effectiveAt: body.termsEffectiveAt ?? store.nowIso() };
      store.save();
      return { tokenLifetimeSec: st().tokenLifetimeSec, ...limits, terms: st().terms };
    }],
    ["POST", "/faults", (_, body) => {
      try {
        const { re, remaining, ...fault } = traffic.addFault(body);
        return { ...fault, remaining: remaining === Infinity ? null : remaining };
      } catch (e) {
        return bad(e.message);
      }
    }],
    ["GET", "/faults", () => ({ faults: traffic.listFaults() })],
    ["DELETE", "/faults", () => {
      traffic.faults = [];
      return { faults: [] };
    }],
    ["GET", "/requests", (_, __, url) => {
      const listener = url.searchParams.get("listener");
      const path = url.searchParams.get("path");
      return { requests: traffic.log.filter((r) => (!listener || r.listener === listener) && (!path || r.path.startsWith(path))) };
    }],
    ["DELETE", "/requests", () => {
      traffic.log = [];
      return { requests: [] };
    }],
    ["GET", "/release", () => releases.manifest(HOST_PLATFORM)],
    ["POST", "/release", (_, body) => {
      try {
        return releases.offer(body);
      } catch (e) {
        return bad(e.message);
      }
    }],
    ["DELETE", "/release", () => {
      releases.reset();
      return releases.manifest(HOST_PLATFORM);
    }],
    ["GET", "/drift", () => ({ drift: [...drift] })],
    ["GET", "/state", () => {
      const { jwtSecret, ...rest } = st();
      return rest;
    }],
  ].map(([method, path, fn]) => ({ method, match: compileTemplate(path), fn }));

  async function handle(req, res, url) {
    try {
      const hits = routes.map((r) => ({ ...r, params: r.match(url.pathname) })).filter((r) => r.params);
      if (!hits.length) bad(`no control route ${url.pathname}`, 404);
      const route = hits.find((r) => r.method === req.method) ?? bad(`${req.method} is not allowed on ${url.pathname}`, 405);
      const bytes = await readBody(req);
      let body = {};
      if (bytes.length) {
        const parsed = parseJson(bytes);
        if (!parsed.ok || typeof parsed.value !== "object" || parsed.value === null) bad("the body is not a JSON object");
        body = parsed.value;
      }
      send(req, res, 200, await route.fn(route.params, body, url));
    } catch (e) {
      if (e instanceof ControlError) send(req, res, e.status, { error: e.message });
      else send(req, res, e?.limit ? 413 : 500, { error: String(e?.message ?? e) });
    }
  }

  return { handle };
}
