// The /v1 route table of the stand-in: one handler per route of the contract's endpoint table,
// each calling the service (service.mjs, features.mjs) and answering the contract's shape.
import {
  MCP_TOOLS,
  platformRules,
  resolveLocalTime,
  toMcpPost,
} from "@velmari/contract";
import { fail } from "./errors.mjs";

const DAY_MS = 86400000;

export function createHandlers({ store, service: sv, features, log }) {
  const st = () => store.state;
  const save = () => store.save();
  const channelList = (user) => ({ channels: sv.userChannels(user).map(sv.channelSummary) });

  // The relayed assistant tools: the same service calls as the application's own, in the tool's
  // shapes.
  function assistantTool(user, name, app, input) {
    const tool = MCP_TOOLS[name];
    if (!tool) fail("not_found", `unknown tool ${name}`);
    const parsed = tool.input.safeParse(input);
    if (!parsed.success) fail("invalid_request", parsed.error.issues.map((i) => `${i.path.join(".") || "(input)"}: ${i.message}`).join("; "));
    const args = parsed.data;
    const mayApprove = () => {
      if (user.settings.requireApproval && !user.settings.assistantMayApprove) fail("approval_in_app", "Freigabe nur in der App");
    };
    const localSendTime = (localTime, timeZone) => {
      const r = resolveLocalTime(localTime, timeZone ?? user.settings.timeZone);
      if (!r.ok) fail("send_time_invalid", "Diese Ortszeit gibt es nicht");
      return r.sendTime;
    };
    switch (name) {
      case "list_channels":
        return { channels: channelList(user).channels, platformRules: platformRules() };
      case "list_media":
        return {
          media: Object.values(st().media)
            .filter((m) => m.userId === user.id && m.ready && store.nowMs() - m.createdAtMs < DAY_MS)
            .filter((m) => !Object.values(st().posts).some((p) => p.content?.media.some((v) => v.mediaId === m.id)))
            .map(sv.mediaInfo),
        };
      case "schedule_posts": {
        const { localTime, timeZone, ...rest } = args;
        const posts = sv.schedule(user, "desktop", { ...rest, assistantApp: app, sendTime: localSendTime(localTime, timeZone) });
        save();
        return { posts: posts.map(toMcpPost) };
      }
      case "list_posts": {
        const tz = user.settings.timeZone;
        const from = args.fromLocalTime ? localSendTime(args.fromLocalTime, tz).at : undefined;
        const to = args.toLocalTime ? localSendTime(args.toLocalTime, tz).at : undefined;
        return { posts: sv.listPosts(user, { from, to, state: args.states, channelId: args.channelId, limit: 500 }).map(toMcpPost) };
      }
      case "update_post": {
        const post = sv.ownPost(user, args.postId);
        if (post.state !== "awaiting_approval" && user.settings.requireApproval && !user.settings.assistantMayApprove) {
          fail("approval_in_app", "Nur wartende Beiträge lassen sich ändern");
        }
        const { postId, localTime, timeZone, ...rest } = args;
        const request = { ...rest };
        if (localTime !== undefined) request.sendTime = localSendTime(localTime, timeZone ?? post.sendTime.timeZone);
        const updated = sv.updatePost(user, post, request);
        save();
        return { post: toMcpPost(updated) };
      }
      case "cancel_post": {
        const post = sv.ownPost(user, args.postId);
        sv.checkVersion(post, args.version);
        if (post.state === "scheduled") mayApprove();
        if (!["awaiting_approval", "scheduled"].includes(post.state)) fail("state_conflict", "Nur wartende oder eingeplante Beiträge");
        sv.transition(post, "cancel");
        save();
        return { post: toMcpPost(post) };
      }
      case "remove_post":
        removePublished(user, args.postId, args.version);
        save();
        return { removed: true };
      case "approve_posts": {
        mayApprove();
        const answer = sv.approve(user, args.postIds);
        save();
        return answer;
      }
      case "retry_post": {
        mayApprove();
        const post = sv.ownPost(user, args.postId);
        sv.checkVersion(post, args.version);
        sv.transition(post, "retry", { lastError: null });
        save();
        return { post: toMcpPost(post) };
      }
      case "get_post_stats":
        return { stats: sv.postStats(sv.ownPost(user, args.postId)) };
      case "get_channel_stats":
        return { stats: sv.channelStats(sv.ownChannel(user, args.channelId)) };
      default:
        fail("not_found", `unknown tool ${name}`);
    }
  }

  function removePublished(user, id, version) {
    const post = sv.ownPost(user, id);
    sv.checkVersion(post, version);
    if (post.state !== "published") fail("state_conflict", "Nur veröffentlichte Beiträge lassen sich entfernen");
    delete st().posts[id];
  }

  return {
    "GET /me": ({ user }) => ({ body: sv.me(user) }),
    "PATCH /me/settings": ({ user, body }) => {
      Object.assign(user.settings, body);
      save();
      return { body: { ...user.settings } };
    },
    "POST /me/terms": ({ user, body }) => {
      if (body.version !== st().terms.version) fail("state_conflict", `Die geltenden Bedingungen haben Version ${st().terms.version}`);
      user.acceptedTermsVersion = body.version;
      save();
      return { status: 204 };
    },
    "DELETE /me": ({ user }) => {
      sv.deleteAccount(user);
      save();
      return { status: 204 };
    },

    "GET /channels": ({ user }) => ({ body: channelList(user) }),
    "POST /channels": ({ user, body }) => {
      const reach = st().discoveries?.[user.id]?.[body.provider] ?? [];
      const picked = body.channels.map((channel) => {
        const found = reach.find((d) => sv.sameChannel(d.channel, channel));
        if (!found) fail("not_found", "Dieser Kanal wurde bei der Verbindung nicht gefunden");
        return found;
      });
      for (const d of picked) {
        const existing = sv.userChannels(user).find((c) => sv.sameChannel(c.channel, d.channel));
        if (existing) Object.assign(existing, { status: "active", accessValidUntil: sv.accessValidUntil(body.provider) });
        else sv.addChannel(user, body.provider, d.channel, d.name);
      }
      save();
      return { body: channelList(user) };
    },
    "DELETE /channels/{channelId}": ({ user, params }) => {
      const c = sv.ownChannel(user, params.channelId);
      for (const [id, p] of Object.entries(st().posts)) if (p.channelId === c.id) delete st().posts[id];
      delete st().channels[c.id];
      save();
      return { status: 204 };
    },
    "POST /connections/{provider}/start": ({ user, params, body }) => {
      if (!["linkedin", "meta"].includes(params.provider)) fail("not_found", `unknown provider ${params.provider}`);
      const code = sv.connectionCode(user, params.provider, body.client);
      save();
      return { body: { authorizeUrl: sv.authorizeUrl(code, params.provider) } };
    },
    "POST /connections/redeem": ({ user, body }) => {
      const flow = sv.redeemFlow(user, body.code, ["linkedin", "meta"]);
      const reach = sv.discoverable(user, flow.target);
      ((st().discoveries ??= {})[user.id] ??= {})[flow.target] = reach;
      const mine = sv.userChannels(user);
      for (const c of mine) {
        if (reach.some((d) => sv.sameChannel(d.channel, c.channel))) {
          c.status = "active";
          c.accessValidUntil = sv.accessValidUntil(flow.target);
        }
      }
      save();
      return {
        body: {
          provider: flow.target,
          discovered: reach.map((d) => ({ channel: d.channel, name: d.name, added: mine.some((c) => sv.sameChannel(c.channel, d.channel)) })),
        },
      };
    },

    "GET /posts": ({ user, body }) => ({ body: { posts: sv.listPosts(user, body).map(view) } }),
    "GET /posts/{postId}": ({ user, params }) => ({ body: view(sv.ownPost(user, params.postId)) }),
    "POST /posts": ({ user, client, body }) => {
      const posts = sv.schedule(user, client, body);
      save();
      return { body: { posts: posts.map(view) } };
    },
    "PATCH /posts/{postId}": ({ user, params, body }) => {
      const post = sv.updatePost(user, sv.ownPost(user, params.postId), body);
      save();
      return { body: view(post) };
    },
    "POST /posts/{postId}/cancel": ({ user, params, body }) => {
      const post = sv.ownPost(user, params.postId);
      sv.checkVersion(post, body.version);
      sv.transition(post, "cancel");
      save();
      return { body: view(post) };
    },
    "POST /posts/{postId}/retry": ({ user, params, body }) => {
      const post = sv.ownPost(user, params.postId);
      sv.checkVersion(post, body.version);
      const channel = st().channels[post.channelId];
      if (channel?.status === "reconnect_required") fail("reconnect_required", "Der Kanal muss neu verbunden werden");
      sv.transition(post, "retry", { lastError: null });
      save();
      return { body: view(post) };
    },
    "POST /posts/{postId}/resolve": ({ user, params, body }) => {
      const post = sv.ownPost(user, params.postId);
      sv.checkVersion(post, body.version);
      if (post.state !== "unclear") fail("state_conflict", "Nur ein unklarer Beitrag lässt sich klären");
      if (body.outcome === "published") sv.markPublished(post, body.platformUrl);
      else sv.transition(post, "confirmed_missing", { lastError: null });
      save();
      return { body: view(post) };
    },
    "POST /posts/{postId}/remove": ({ user, params, body }) => {
      removePublished(user, params.postId, body.version);
      save();
      return { status: 204 };
    },
    "POST /posts/approve": ({ user, body }) => {
      const answer = sv.approve(user, body.postIds);
      save();
      return { body: answer };
    },
    "POST /drafts/{draftId}/unschedule": ({ user, params, body }) => {
      sv.unschedule(user, params.draftId, body.posts);
      save();
      return { status: 204 };
    },
    "GET /posts/{postId}/stats": ({ user, params }) => ({ body: sv.postStats(sv.ownPost(user, params.postId)) }),
    "GET /channels/{channelId}/stats": ({ user, params }) => ({ body: sv.channelStats(sv.ownChannel(user, params.channelId)) }),

    "POST /media": ({ user, body }) => {
      const answer = sv.createUpload(user, body);
      save();
      return { status: 201, body: answer };
    },
    "POST /media/{mediaId}/complete": ({ user, params }) => {
      const m = sv.ownMedia(user, params.mediaId);
      if (!m.uploaded) fail("media_not_ready", "Die Datei ist noch nicht hochgeladen", { mediaId: m.id });
      m.ready = true;
      save();
      return { body: sv.mediaInfo(m) };
    },
    "GET /media/{mediaId}/download": ({ user, params }) => {
      const m = sv.ownMedia(user, params.mediaId);
      if (!m.ready) fail("media_not_ready", "Die Datei ist noch nicht fertig", { mediaId: m.id });
      return { body: { url: sv.signedUrl("download", sv.objectPath(m), 3600) } };
    },
    "GET /notices": ({ user }) => ({ body: { notices: sv.notices(user) } }),
    "POST /contact": ({ body }) => {
      if (body.website === "") log(`contact message from ${body.email} (${body.locale})`);
      return { status: 204 };
    },
    "POST /assistant/{tool}": ({ user, params, body }) => ({
      body: assistantTool(user, params.tool, body.app, body.input),
      schema: MCP_TOOLS[params.tool].output,
    }),

    ...features,
  };

  function view(post) {
    const { userId, draftId, createdAt, nextOutcome, seedStats, ...rest } = post;
    return rest;
  }
}
