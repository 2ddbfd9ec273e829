import { test } from "node:test";
import assert from "node:assert/strict";
import {
  COMMENT_WHEN,
  DRAFT_BUSY,
  LOCAL_MCP_TOOLS,
  LITTLE_TEXT_RESERVED,
  MCP_TOOLS,
  McpPost,
  McpToolNameSchema,
  PlatformRules,
  RESHARE_WHEN,
  platformRules,
  toMcpPost,
} from "../src/index.js";
import { A, B, C, accepts, issuesOf, refuses } from "./helpers.js";

const input = (name) => LOCAL_MCP_TOOLS[name].input;

test("the two registries and their order", () => {
  assert.deepEqual(Object.keys(LOCAL_MCP_TOOLS), [
    "list_channels", "list_drafts", "create_draft", "update_draft", "delete_draft", "add_draft_media",
    "remove_draft_media", "list_library_images", "add_library_image", "remove_library_image", "schedule_draft",
    "list_posts", "update_post", "cancel_post", "remove_post", "approve_posts", "retry_post", "get_post_stats",
    "get_channel_stats",
  ]);
  assert.deepEqual(Object.keys(MCP_TOOLS), [
    "list_channels", "list_media", "schedule_posts", "list_posts", "update_post", "cancel_post", "remove_post",
    "approve_posts", "retry_post", "get_post_stats", "get_channel_stats",
  ]);
  assert.equal(LOCAL_MCP_TOOLS.list_posts, MCP_TOOLS.list_posts, "a shared tool is one definition");
  refuses(McpToolNameSchema, "list_drafts");
  accepts(McpToolNameSchema, "schedule_posts");
});

test("titles, hints and the fixed description texts", () => {
  const hints = (t) => [t.hints.readOnlyHint, t.hints.destructiveHint, t.hints.idempotentHint, t.hints.openWorldHint];
  const table = {
    list_channels: ["List channels", [true, false, true, false]],
    create_draft: ["Create a draft", [false, false, false, false]],
    update_draft: ["Update a draft", [false, true, false, false]],
    remove_library_image: ["Remove an image from the library", [false, true, true, false]],
    schedule_draft: ["Schedule a draft", [false, false, false, true]],
    update_post: ["Edit a post", [false, true, false, false]],
    remove_post: ["Remove a published post from velmari", [false, true, false, false]],
    approve_posts: ["Approve posts", [false, true, true, true]],
    retry_post: ["Send a failed post again", [false, true, false, true]],
    get_post_stats: ["Get post statistics", [true, false, true, true]],
    list_media: ["List uploaded media", [true, false, true, false]],
    schedule_posts: ["Schedule posts", [false, false, true, true]],
  };
  const all = { ...LOCAL_MCP_TOOLS, ...MCP_TOOLS };
  for (const [name, [title, want]] of Object.entries(table)) {
    assert.equal(all[name].title, title, name);
    assert.deepEqual(hints(all[name]), want, name);
  }
  assert.equal(LOCAL_MCP_TOOLS.delete_draft.description, `Deletes a draft from list_drafts with its media, on the user's command. ${DRAFT_BUSY}`);
  assert.equal(LOCAL_MCP_TOOLS.list_posts.description, "Lists scheduled, waiting, published and failed posts in a time range (local dates in the user's time zone).");
  assert.equal(LOCAL_MCP_TOOLS.get_post_stats.description, "Reads current statistics of a published post live from the platform. Missing numbers are null, never 0.");
  assert.equal(LOCAL_MCP_TOOLS.get_channel_stats.description, "Reads the current follower count of a channel live from the platform.");
  for (const name of ["add_draft_media", "remove_draft_media", "schedule_draft"]) {
    assert.ok(LOCAL_MCP_TOOLS[name].description.endsWith(DRAFT_BUSY), name);
  }
  assert.equal(COMMENT_WHEN, "0, 5, 60 minutes after the post (0 = right away)");
  assert.equal(
    RESHARE_WHEN,
    "0, 15, 60, 180, 1440 minutes after the post (0 = right away), by other connected LinkedIn channels that are neither channels of this post nor of posts scheduled together with it",
  );
  assert.equal(input("update_post").shape.firstComment.description, `The comment under this post, ${COMMENT_WHEN}; null removes it.`);
  assert.equal(input("update_post").shape.version.description, "The version from list_posts; protects against overwriting newer changes.");
});

test("input rules beyond field limits", () => {
  const ref = { draftId: A, updatedAt: "2026-11-02T09:00:00Z" };
  const tz = { path: ["timeZone"], message: "timeZone only applies together with localTime" };
  const oneSource = { path: ["filePath"], message: "give exactly one of filePath and libraryImageId" };
  const cases = [
    ["update_draft", { ...ref, timeZone: "Europe/Berlin", localTime: null }, [tz]],
    ["update_draft", { ...ref, timeZone: "Europe/Berlin" }, [tz]],
    ["update_draft", { ...ref, timeZone: "Europe/Berlin", localTime: "2026-11-02T09:00" }, []],
    ["schedule_draft", { ...ref, timeZone: "Europe/Berlin" }, [tz]],
    ["schedule_draft", { ...ref }, []],
    ["add_draft_media", { ...ref, filePath: "/tmp/a.jpg", libraryImageId: B }, [oneSource]],
    ["add_draft_media", { ...ref }, [oneSource]],
    ["add_draft_media", { ...ref, libraryImageId: B }, []],
    [
      "create_draft",
      { channelIds: [A, B], text: "x", variants: [{ channelId: A, reshares: [{ channelId: B, delayMinutes: 0 }] }] },
      [{ path: ["variants", 0, "reshares", 0, "channelId"], message: "Teilen über einen selbst gewählten Kanal" }],
    ],
  ];
  for (const [name, value, want] of cases) assert.deepEqual(issuesOf(input(name), value), want, `${name} ${JSON.stringify(value)}`);
  assert.deepEqual(accepts(input("list_library_images"), {}), { offset: 0, limit: 12 });
  refuses(input("list_library_images"), { limit: 25 });
  refuses(input("list_library_images"), { offset: 501 });
  const created = accepts(input("create_draft"), { text: "x" });
  assert.deepEqual([created.channelIds, created.variants], [[], []]);
  const variant = accepts(input("create_draft"), { text: "x", channelIds: [A], variants: [{ channelId: A, media: [] }] }).variants[0];
  assert.equal("media" in variant, false, "draft tool variants carry no media");
  // The service takes up to 500 ids in one request; the assistant gets at most 100.
  refuses(input("approve_posts"), { postIds: Array.from({ length: 101 }, () => A) });
  accepts(input("approve_posts"), { postIds: Array.from({ length: 100 }, () => A) });
});

test("platformRules is built from the capability table", () => {
  const rules = platformRules();
  assert.deepEqual(rules.map((r) => r.platform), ["linkedin", "facebook", "instagram"]);
  for (const r of rules) accepts(PlatformRules, r);
  const [linkedin, facebook, instagram] = rules;
  assert.equal(facebook.video, null);
  assert.equal(facebook.document, null);
  assert.deepEqual(instagram.image.aspectRatio, { min: "4:5", max: "1.91:1" });
  assert.equal(linkedin.doubleCountedCharacters, LITTLE_TEXT_RESERVED);
  assert.equal(instagram.doubleCountedCharacters, "");
  assert.deepEqual(linkedin.document, { maxBytes: 52428800 });
  assert.deepEqual(instagram.video, { mimeTypes: ["video/mp4", "video/quicktime"], minDurationSec: 3, maxDurationSec: 900, maxBytes: 314572800, inCarousel: true });
  assert.equal("maxPixels" in linkedin.image, false);
  assert.equal("canDelete" in linkedin, false);
});

test("toMcpPost", () => {
  const post = {
    id: A,
    channelId: B,
    groupId: null,
    origin: "app",
    originApp: null,
    state: "published",
    version: 4,
    sendTime: { at: "2026-11-02T08:00:00Z", timeZone: "Europe/Berlin" },
    content: null,
    followUps: [{ id: C, kind: "reshare", channelId: C, delayMinutes: 15, state: "done", dueAt: null, text: null, platformUrl: "https://x.example/p", doneAt: null, lastError: null }],
    collaboratorsDropped: false,
    attempts: 1,
    lastError: null,
    platformPostId: "1",
    platformUrl: "https://x.example/1",
    publishedAt: "2026-11-02T08:00:01Z",
    updatedAt: "2026-11-02T08:00:01Z",
  };
  const view = accepts(McpPost, toMcpPost(post));
  assert.equal(view.localTime, "2026-11-02T09:00:00");
  assert.equal(view.text, null);
  assert.deepEqual(view.mediaIds, []);
  assert.deepEqual(view.followUps, [{ kind: "reshare", channelId: C, state: "done", platformUrl: "https://x.example/p" }]);
  const withContent = toMcpPost({ ...post, content: { text: "Hallo", media: [{ mediaId: C }, { mediaId: A }], poll: null, collaborators: [], trialReel: false } });
  assert.deepEqual([withContent.text, withContent.mediaIds], ["Hallo", [C, A]]);
});

test("every tool's schemas convert to JSON Schema with their field descriptions", async () => {
  const { z } = await import("zod");
  for (const t of Object.values({ ...LOCAL_MCP_TOOLS, ...MCP_TOOLS })) {
    const inputSchema = z.toJSONSchema(t.input, { io: "input", unrepresentable: "throw" });
    const outputSchema = z.toJSONSchema(t.output, { io: "output", unrepresentable: "throw" });
    assert.equal(inputSchema.type, "object", t.name);
    assert.equal(outputSchema.type, "object", t.name);
  }
  const schedule = z.toJSONSchema(MCP_TOOLS.schedule_posts.input, { io: "input" });
  assert.equal(schedule.properties.clientRef.description, "Your own unique ID for this request, so a retry does not create duplicates.");
  assert.equal(schedule.properties.media.items.properties.mediaId.description, "ID from list_media.");
  assert.ok(!schedule.required.includes("media"), "a defaulted list is optional to the assistant");
  const rules = z.toJSONSchema(LOCAL_MCP_TOOLS.list_channels.output, { io: "output" });
  assert.equal(rules.properties.platformRules.items.properties.video.description, "null: no video on this platform.");
});
