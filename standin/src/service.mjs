// The service's own behaviour behind the /v1 routes: accounts with their settings and terms,
// channels and their connections, posts with the contract's states and transitions, media slots,
// notices and statistics. Handlers take the request already read through its schema.
//
// Invariants: a post changes only by the contract's transition table, and each change raises its
// version; a request naming an outdated version fails with version_conflict and changes nothing;
// a clientRef answers the posts it created first, never a second set; every check of a request
// runs before the first change, so a refused request leaves the state as it was.
import { createHash, randomUUID } from "node:crypto";
import {
  AUTH_STORAGE_ORIGIN,
  CHANNEL_KIND_PLATFORM,
  MEDIA_FILE_EXTENSIONS,
  MEDIA_QUOTA,
  SIGNED_UPLOAD_URL_TTL_SEC,
  WEB_SITE_ORIGIN,
  channelContent,
  compositionIssues,
  isCancellable,
  nextState,
  offsetMs,
  sendTimeIsPast,
} from "@velmari/contract";
import { fail } from "./errors.mjs";
import { signJwt } from "./tokens.mjs";

// Every account of the stand-in holds the same subscription record, without a trial.
const LICENSE = Object.freeze({
  licensed: true, source: null, product: null, status: null, validUntil: null, renews: false, renewalHold: null, unlocked: false,
});

const DAY_MS = 86400000;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// A number from 0 to n-1 that depends only on the text: stable statistics and platform ids.
export function stableNumber(text, n) {
  return createHash("sha256").update(text).digest().readUInt32BE(0) % n;
}

export function createService({ store, auth, hooks = {} }) {
  const st = () => store.state;
  const now = () => store.nowIso();

  // ---- account ----

  function termsOf(user) {
    const current = st().terms;
    const accepted = user.acceptedTermsVersion ?? null;
    const pending =
      accepted !== null && accepted >= current.version
        ? null
        : { kind: accepted === null ? "initial" : "change", version: current.version, effectiveAt: current.effectiveAt };
    return { acceptedVersion: accepted, pending };
  }

  function me(user) {
    return { accountId: user.id, email: user.email, settings: { ...user.settings }, terms: termsOf(user), license: LICENSE, trialEndsAt: null };
  }

  function deleteAccount(user) {
    const s = st();
    for (const [id, p] of Object.entries(s.posts)) if (p.userId === user.id) delete s.posts[id];
    for (const [id, c] of Object.entries(s.channels)) if (c.userId === user.id) delete s.channels[id];
    for (const [id, m] of Object.entries(s.media)) {
      if (m.userId === user.id) {
        store.deleteObject(m.objectKey);
        delete s.media[id];
      }
    }
    for (const key of Object.keys(s.clientRefs)) if (key.startsWith(`${user.id}|`)) delete s.clientRefs[key];
    for (const [code, f] of Object.entries(s.connectFlows)) if (f.userId === user.id) delete s.connectFlows[code];
    const backup = s.backups[user.id];
    if (backup) store.deleteObject(backup.objectKey);
    for (const [id, u] of Object.entries(s.backupUploads)) {
      if (u.userId === user.id) {
        store.deleteObject(u.objectKey);
        delete s.backupUploads[id];
      }
    }
    delete s.backups[user.id];
    delete s.calendar[user.id];
    delete s.canva[user.id];
    delete s.grants[user.id];
    delete s.otps[user.email];
    auth.endAllSessions(user.id);
    delete s.users[user.id];
  }

  // ---- channels and connections ----

  const userChannels = (user) => Object.values(st().channels).filter((c) => c.userId === user.id);

  function channelSummary(c) {
    return { id: c.id, platform: c.platform, channel: c.channel, name: c.name, status: c.status, accessValidUntil: c.accessValidUntil };
  }

  function ownChannel(user, id) {
    const c = st().channels[id];
    if (!c || c.userId !== user.id) fail("not_found", "Kanal nicht gefunden");
    return c;
  }

  const sameChannel = (a, b) => JSON.stringify(a) === JSON.stringify(b);

  // What a provider's access reaches for this user: always the same accounts for the same user.
  function discoverable(user, provider) {
    const n = (salt, digits) => String(10 ** (digits - 1) + stableNumber(`${user.id}:${salt}`, 9 * 10 ** (digits - 1)));
    const local = user.email.split("@")[0];
    if (provider === "linkedin") {
      return [
        { channel: { kind: "linkedin_member", memberId: `m${n("li-member", 8)}` }, name: `${local} (LinkedIn)` },
        { channel: { kind: "linkedin_organization", organizationId: n("li-org", 8) }, name: "Beispiel GmbH" },
      ];
    }
    return [
      { channel: { kind: "facebook_page", pageId: n("fb-page", 15) }, name: "Beispiel Seite" },
      { channel: { kind: "instagram_account", igUserId: n("ig-user", 17), facebookPageId: n("fb-page", 15) }, name: `${local.replace(/[^a-z0-9_.]/gi, "")}_insta` },
    ];
  }

  const accessValidUntil = (provider) => new Date(store.nowMs() + (provider === "linkedin" ? 365 : 60) * DAY_MS).toISOString();

  function addChannel(user, provider, channel, name, extra = {}) {
    const id = randomUUID();
    st().channels[id] = {
      id,
      userId: user.id,
      provider,
      platform: CHANNEL_KIND_PLATFORM[channel.kind],
      channel,
      name,
      status: "active",
      accessValidUntil: accessValidUntil(provider),
      createdAt: now(),
      ...extra,
    };
    return st().channels[id];
  }

  function connectionCode(user, target, client) {
    const code = randomUUID().replaceAll("-", "");
    st().connectFlows[code] = { userId: user.id, target, client, createdAtMs: store.nowMs(), redeemed: false };
    return code;
  }

  function authorizeUrl(code, target) {
    return `${AUTH_STORAGE_ORIGIN}/connect/${target}?flow=${code}`;
  }

  // The end of a connection: the address that takes the browser back to the client with the
  // one-time code (the web site's page, or the application's velmari: link), and the language of
  // the flow's user; null for a flow that is unknown or used.
  function connectEnd(flow, code) {
    const f = st().connectFlows[flow];
    if (!f || f.redeemed) return null;
    const target = f.target;
    const query = `code=${encodeURIComponent(code ?? flow)}&provider=${encodeURIComponent(target)}`;
    const back = f.client === "web" ? `${WEB_SITE_ORIGIN}/connected?${query}` : `velmari://connected?${query}`;
    return { back, client: f.client, locale: st().users[f.userId]?.settings?.locale === "en" ? "en" : "de" };
  }

  function redeemFlow(user, code, targets) {
    const f = st().connectFlows[code];
    if (!f || f.userId !== user.id || f.redeemed || !targets.includes(f.target) || store.nowMs() - f.createdAtMs > DAY_MS) {
      fail("not_found", "Code unbekannt oder abgelaufen");
    }
    f.redeemed = true;
    return f;
  }

  // ---- media ----

  function mediaInfo(m) {
    return {
      id: m.id,
      kind: m.kind,
      mimeType: m.mimeType,
      sizeBytes: m.sizeBytes,
      widthPx: m.widthPx ?? null,
      heightPx: m.heightPx ?? null,
      durationSec: m.durationSec ?? null,
      ready: m.ready,
    };
  }

  function objectPath(m) {
    return `media/${m.userId}/${m.id}.${MEDIA_FILE_EXTENSIONS[m.mimeType]}`;
  }

  // A pre-signed storage address for one object path, for "upload" (PUT) or "download" (GET).
  function signedUrl(kind, path, ttlSec) {
    const exp = Math.floor(store.nowMs() / 1000) + ttlSec;
    const token = signJwt({ url: path, kind, exp }, st().jwtSecret);
    const route = kind === "upload" ? "upload/sign" : "sign";
    return `${AUTH_STORAGE_ORIGIN}/storage/v1/object/${route}/${path}?token=${token}`;
  }

  function createUpload(user, request) {
    const mine = Object.values(st().media).filter((m) => m.userId === user.id);
    const open = mine.filter((m) => !m.ready && m.uploadExpiresAtMs > store.nowMs());
    if (open.length >= MEDIA_QUOTA.unconfirmedUploads) fail("media_quota_exceeded", "Zu viele offene Uploads");
    const stored = mine.filter((m) => m.ready).reduce((sum, m) => sum + m.sizeBytes, 0);
    if (stored + request.sizeBytes > MEDIA_QUOTA.storedBytes) fail("media_quota_exceeded", "Speicherkontingent erschöpft");
    const id = randomUUID();
    const m = {
      ...mediaInfo({ ...request, id, ready: false }),
      userId: user.id,
      uploaded: false,
      objectKey: `media-${id}`,
      createdAtMs: store.nowMs(),
      uploadExpiresAtMs: store.nowMs() + SIGNED_UPLOAD_URL_TTL_SEC * 1000,
    };
    st().media[id] = m;
    return { mediaId: id, uploadUrl: signedUrl("upload", objectPath(m), SIGNED_UPLOAD_URL_TTL_SEC) };
  }

  function ownMedia(user, id) {
    const m = st().media[id];
    if (!m || m.userId !== user.id) fail("not_found", "Medium nicht gefunden", { mediaId: id });
    return m;
  }

  // ---- posts ----

  const ownPost = (user, id) => {
    const p = st().posts[id];
    if (!p || p.userId !== user.id) fail("not_found", "Beitrag nicht gefunden");
    return p;
  };

  function checkVersion(post, version) {
    if (post.version !== version) fail("version_conflict", `Beitrag hat Version ${post.version}, nicht ${version}`);
  }

  function transition(post, event, change = {}) {
    const to = nextState(post.state, event);
    if (to === null) fail("state_conflict", `Ein Beitrag im Zustand ${post.state} erlaubt ${event} nicht`);
    Object.assign(post, change, { state: to, version: post.version + 1, updatedAt: now() });
    if (to === "cancelled" || to === "published") post.content = null;
    hooks.postChanged?.(post);
    return post;
  }

  // A medium of the user that has finished uploading; `what` names it in the error.
  function readyMedium(user, id, what) {
    const m = st().media[id];
    if (!m || m.userId !== user.id) fail("not_found", `${what} nicht gefunden`, { mediaId: id });
    if (!m.ready) fail("media_not_ready", `${what} noch nicht fertig hochgeladen`, { mediaId: id });
    return m;
  }

  // The media of a post's content: every referenced medium must exist and be ready.
  function mediaViews(user, refs) {
    return refs.map((ref) => {
      const m = readyMedium(user, ref.mediaId, "Medium");
      if (ref.coverMediaId !== undefined) readyMedium(user, ref.coverMediaId, "Titelbild");
      return { ...ref, media: mediaInfo(m) };
    });
  }

  // The send time lies ahead, and a local wall time with its offset names one its zone has at
  // that instant (no clock gap). A time in UTC ("Z", as drafts are stored) names the instant only.
  function checkSendTime(sendTime) {
    const instant = Date.parse(sendTime.at);
    if (sendTimeIsPast(instant, store.nowMs())) fail("send_time_invalid", "Der Sendezeitpunkt liegt in der Vergangenheit");
    const m = /([+-])(\d{2}):(\d{2})$/.exec(sendTime.at);
    if (m === null) return;
    const given = (m[1] === "-" ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) * 60000;
    if (given !== offsetMs(instant, sendTime.timeZone)) {
      fail("send_time_invalid", "Der Sendezeitpunkt passt nicht zur Zeitzone (Zeitumstellung)");
    }
  }

  const factsOf = (ref) => {
    const m = st().media[ref.mediaId];
    return m ? mediaInfo(m) : "unknown";
  };

  function followUpsFor(channelId, view) {
    const list = [];
    const base = { dueAt: null, platformUrl: null, doneAt: null, lastError: null, state: "waiting" };
    if (view.firstComment) {
      list.push({ id: randomUUID(), kind: "first_comment", channelId, delayMinutes: view.firstComment.delayMinutes, text: view.firstComment.text, ...base });
    }
    for (const r of view.reshares ?? []) {
      list.push({ id: randomUUID(), kind: "reshare", channelId: r.channelId, delayMinutes: r.delayMinutes, text: null, ...base });
    }
    return list;
  }

  const draftIdOf = (clientRef) => {
    const id = clientRef?.split("@")[0];
    return id && UUID.test(id) ? id.toLowerCase() : null;
  };

  function schedule(user, client, request) {
    const refKey = request.clientRef ? `${user.id}|${request.clientRef}` : null;
    if (refKey && st().clientRefs[refKey]) {
      return st().clientRefs[refKey].map((id) => st().posts[id]).filter(Boolean);
    }
    const channels = request.channelIds.map((id) => ownChannel(user, id));
    for (const c of channels) if (c.status === "reconnect_required") fail("reconnect_required", `Kanal ${c.name} muss neu verbunden werden`);
    for (const v of request.variants) for (const r of v.reshares ?? []) ownChannel(user, r.channelId);
    const allRefs = [...request.media, ...request.variants.flatMap((v) => v.media ?? [])];
    mediaViews(user, allRefs);
    checkSendTime(request.sendTime);
    const issues = compositionIssues(request, userChannels(user), factsOf);
    if (issues.length) fail("content_invalid", "Der Inhalt passt nicht zu allen Kanälen", { issues });

    const draftId = draftIdOf(request.clientRef);
    const replaced = (request.replaces ?? []).map((ref) => {
      const p = ownPost(user, ref.id);
      if (draftId !== null && p.draftId !== draftId) fail("invalid_request", "replaces nennt einen Beitrag eines anderen Entwurfs");
      if (p.state === "cancelled") return null;
      checkVersion(p, ref.version);
      if (!isCancellable(p.state)) fail("state_conflict", `Ein Beitrag im Zustand ${p.state} lässt sich nicht ersetzen`);
      return p;
    }).filter(Boolean);
    if (draftId !== null) {
      const clash = Object.values(st().posts).find(
        (p) =>
          p.userId === user.id &&
          p.draftId === draftId &&
          p.state !== "cancelled" &&
          request.channelIds.includes(p.channelId) &&
          !replaced.includes(p),
      );
      if (clash) fail("draft_already_scheduled", "Der Entwurf ist auf einem der Kanäle schon eingeplant");
    }

    for (const p of replaced) transition(p, "cancel");
    const origin = request.assistantApp ? "assistant" : client === "web" ? "web" : "app";
    const state = origin === "assistant" && user.settings.requireApproval ? "awaiting_approval" : "scheduled";
    const groupId = request.channelIds.length > 1 ? randomUUID() : null;
    const created = channels.map((c) => {
      const view = channelContent(request, c.id);
      const post = {
        id: randomUUID(),
        userId: user.id,
        draftId,
        channelId: c.id,
        groupId,
        origin,
        originApp: request.assistantApp ?? null,
        state,
        version: 1,
        sendTime: { ...request.sendTime },
        content: {
          text: view.text,
          media: mediaViews(user, view.media),
          poll: view.poll ?? null,
          collaborators: view.collaborators ?? [],
          trialReel: view.trialReel ?? false,
        },
        followUps: followUpsFor(c.id, view),
        collaboratorsDropped: false,
        attempts: 0,
        lastError: null,
        platformPostId: null,
        platformUrl: null,
        publishedAt: null,
        updatedAt: now(),
        createdAt: now(),
      };
      st().posts[post.id] = post;
      return post;
    });
    if (refKey) st().clientRefs[refKey] = created.map((p) => p.id);
    return created;
  }

  function updatePost(user, post, request) {
    checkVersion(post, request.version);
    if (nextState(post.state, "edit") === null) fail("state_conflict", `Ein Beitrag im Zustand ${post.state} lässt sich nicht mehr ändern`);
    const content = { ...post.content };
    if (request.sendTime !== undefined) checkSendTime(request.sendTime);
    if (request.text !== undefined) content.text = request.text;
    if (request.media !== undefined) content.media = mediaViews(user, request.media);
    if (request.poll !== undefined) content.poll = request.poll;
    if (request.collaborators !== undefined) content.collaborators = request.collaborators;
    if (request.trialReel !== undefined) content.trialReel = request.trialReel;
    const composition = {
      channelIds: [post.channelId],
      text: content.text,
      media: content.media.map(({ media, ...ref }) => ref),
      variants: [
        {
          channelId: post.channelId,
          ...(content.poll ? { poll: content.poll } : {}),
          ...(content.collaborators.length ? { collaborators: content.collaborators } : {}),
          trialReel: content.trialReel,
          reshares: request.reshares ?? post.followUps.filter((f) => f.kind === "reshare").map((f) => ({ channelId: f.channelId, delayMinutes: f.delayMinutes })),
        },
      ],
    };
    const issues = compositionIssues(composition, userChannels(user), factsOf);
    if (issues.length) fail("content_invalid", "Der Inhalt passt nicht zum Kanal", { issues });
    let followUps = post.followUps;
    if (request.firstComment !== undefined) {
      followUps = followUps.filter((f) => f.kind !== "first_comment");
      if (request.firstComment !== null) followUps = [...followUpsFor(post.channelId, { firstComment: request.firstComment }), ...followUps];
    }
    if (request.reshares !== undefined) {
      for (const r of request.reshares) ownChannel(user, r.channelId);
      followUps = [...followUps.filter((f) => f.kind !== "reshare"), ...followUpsFor(post.channelId, { reshares: request.reshares })];
    }
    return transition(post, "edit", {
      content,
      followUps,
      ...(request.sendTime !== undefined ? { sendTime: { ...request.sendTime } } : {}),
    });
  }

  function publishedUrl(post) {
    const c = st().channels[post.channelId];
    const id = post.platformPostId;
    switch (c?.platform) {
      case "linkedin":
        return `https://www.linkedin.com/feed/update/urn:li:share:${id}`;
      case "facebook":
        return `https://www.facebook.com/${id}`;
      default:
        return `https://www.instagram.com/p/${id}/`;
    }
  }

  // The worker's part: a post whose time has come is claimed and, unless the control listener set
  // another outcome for it, published.
  function publish(post) {
    transition(post, "claim", { attempts: post.attempts + 1 });
    const outcome = post.nextOutcome ?? { outcome: "published" };
    delete post.nextOutcome;
    const at = now();
    if (outcome.outcome === "failed") {
      transition(post, "publish_failed_permanent", { lastError: { code: outcome.code ?? "content_rejected", at } });
    } else if (outcome.outcome === "reconnect_required") {
      const c = st().channels[post.channelId];
      if (c) c.status = "reconnect_required";
      transition(post, "publish_failed_permanent", { lastError: { code: "reconnect_required", at } });
    } else if (outcome.outcome === "unclear") {
      transition(post, "publish_outcome_unknown", { lastError: { code: outcome.code ?? "network", at } });
    } else {
      markPublished(post);
    }
  }

  function markPublished(post, platformUrl) {
    const platformPostId = String(7000000000 + stableNumber(post.id, 999999999));
    const event = post.state === "unclear" ? "confirmed_published" : "publish_succeeded";
    transition(post, event, { platformPostId, publishedAt: now(), lastError: null });
    post.platformUrl = platformUrl ?? publishedUrl(post);
    const publishedMs = Date.parse(post.publishedAt);
    for (const f of post.followUps) {
      f.state = "scheduled";
      f.dueAt = new Date(publishedMs + f.delayMinutes * 60000).toISOString();
    }
  }

  // Moves every due post and follow-up on; answers true when anything changed.
  function tick() {
    let changed = false;
    const nowMs = store.nowMs();
    for (const post of Object.values(st().posts)) {
      if (post.state === "scheduled" && Date.parse(post.sendTime.at) <= nowMs) {
        publish(post);
        changed = true;
      }
      if (post.state === "published") {
        for (const f of post.followUps) {
          if (f.state === "scheduled" && Date.parse(f.dueAt) <= nowMs) {
            f.state = "done";
            f.doneAt = new Date(nowMs).toISOString();
            f.text = null;
            f.platformUrl = `${post.platformUrl.replace(/\/$/, "")}?followup=${f.id.slice(0, 8)}`;
            post.updatedAt = new Date(nowMs).toISOString();
            changed = true;
          }
        }
      }
    }
    return changed;
  }

  function listPosts(user, q) {
    const from = q.from ? Date.parse(q.from) : -Infinity;
    const to = q.to ? Date.parse(q.to) : Infinity;
    const since = q.updatedSince ? Date.parse(q.updatedSince) : -Infinity;
    return Object.values(st().posts)
      .filter((p) => p.userId === user.id)
      .filter((p) => {
        const at = Date.parse(p.sendTime.at);
        return at >= from && at <= to;
      })
      .filter((p) => !q.state || q.state.includes(p.state))
      .filter((p) => !q.channelId || p.channelId === q.channelId)
      .filter((p) => Date.parse(p.updatedAt) > since)
      .sort((a, b) => Date.parse(a.sendTime.at) - Date.parse(b.sendTime.at) || a.id.localeCompare(b.id))
      .slice(0, q.limit);
  }

  function approve(user, postIds) {
    const approved = [];
    const skipped = [];
    for (const id of postIds) {
      const p = st().posts[id];
      if (p && p.userId === user.id && p.state === "awaiting_approval" && Date.parse(p.sendTime.at) > store.nowMs()) {
        transition(p, "approve");
        approved.push(id);
      } else skipped.push(id);
    }
    return { approved, skipped };
  }

  function unschedule(user, draftId, refs) {
    const posts = refs.map((ref) => {
      const p = ownPost(user, ref.id);
      if (p.draftId !== null && p.draftId !== draftId.toLowerCase()) fail("invalid_request", "Der Beitrag gehört zu einem anderen Entwurf");
      if (p.state === "cancelled") return null;
      checkVersion(p, ref.version);
      if (!isCancellable(p.state)) fail("state_conflict", `Ein Beitrag im Zustand ${p.state} lässt sich nicht zurücknehmen`);
      return p;
    }).filter(Boolean);
    for (const p of posts) transition(p, "cancel");
  }

  // ---- notices and statistics ----

  function notices(user) {
    const list = [];
    const mine = Object.values(st().posts).filter((p) => p.userId === user.id);
    for (const c of userChannels(user)) {
      if (c.status === "reconnect_required") list.push({ kind: "reconnect_required", channelId: c.id });
      const upcoming = mine
        .filter((p) => p.channelId === c.id && ["scheduled", "awaiting_approval"].includes(p.state))
        .map((p) => p.sendTime.at)
        .sort((a, b) => Date.parse(a) - Date.parse(b));
      if (c.status === "active" && upcoming.length && Date.parse(upcoming[0]) > Date.parse(c.accessValidUntil)) {
        list.push({ kind: "access_expires_before_post", channelId: c.id, accessValidUntil: c.accessValidUntil, firstPostAt: upcoming[0] });
      }
    }
    const waiting = mine.filter((p) => p.state === "awaiting_approval").length;
    if (waiting > 0) list.push({ kind: "awaiting_approval", count: waiting });
    const attention = mine.filter((p) => p.state === "failed" || p.state === "unclear").map((p) => p.id);
    if (attention.length) list.push({ kind: "needs_attention", postIds: attention });
    return list;
  }

  // Numbers that grow with every day since publishing, the same for the same post and day.
  function postStats(post) {
    const fetchedAt = now();
    const counters = ["views", "reach", "reactions", "comments", "shares", "saves", "clicks"];
    if (post.seedStats) return { ...post.seedStats, fetchedAt };
    if (post.state !== "published" || !post.publishedAt) return Object.fromEntries([...counters.map((k) => [k, null]), ["fetchedAt", fetchedAt]]);
    const days = Math.max(0, Math.floor((store.nowMs() - Date.parse(post.publishedAt)) / DAY_MS)) + 1;
    const platform = st().channels[post.channelId]?.platform;
    const grow = (name, perDay) => (stableNumber(`${post.id}:${name}`, perDay) + perDay) * days;
    return {
      views: grow("views", 120),
      reach: grow("reach", 80),
      reactions: grow("reactions", 12),
      comments: grow("comments", 4),
      shares: platform === "instagram" ? null : grow("shares", 3),
      saves: platform === "instagram" ? grow("saves", 3) : null,
      clicks: platform === "instagram" ? null : grow("clicks", 9),
      fetchedAt,
    };
  }

  function channelStats(c) {
    const days = Math.max(0, Math.floor((store.nowMs() - Date.parse(c.createdAt)) / DAY_MS));
    const followers = c.seedFollowers ?? 100 + stableNumber(`${c.id}:followers`, 900);
    return { followers: followers + days * (1 + stableNumber(`${c.id}:growth`, 5)), fetchedAt: now() };
  }

  return {
    me,
    termsOf,
    deleteAccount,
    userChannels,
    channelSummary,
    ownChannel,
    sameChannel,
    discoverable,
    addChannel,
    accessValidUntil,
    connectionCode,
    authorizeUrl,
    connectEnd,
    redeemFlow,
    mediaInfo,
    objectPath,
    signedUrl,
    createUpload,
    ownMedia,
    ownPost,
    checkVersion,
    transition,
    schedule,
    updatePost,
    markPublished,
    publish,
    tick,
    listPosts,
    approve,
    unschedule,
    notices,
    postStats,
    channelStats,
  };
}
