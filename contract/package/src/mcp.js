// The assistant tool registry: one definition per Model Context Protocol tool (name, title,
// English description for the assistant, input and output schemas with their field
// descriptions, and the four protocol hints), shared by the local tool server and the relay of
// the service's tools.
//
// Invariants: a tool has the same name, title, description, input and output wherever the
// assistant meets it; LOCAL_MCP_TOOLS and MCP_TOOLS keep their listed order; every text here is
// addressed to the assistant and therefore English.
import { z } from "zod";
import { Id, InstagramUsername, PLATFORMS, Poll, PositiveInt, Timestamp } from "./base.js";
import { CAPABILITIES, LITTLE_TEXT_RESERVED } from "./capabilities.js";
import { AccountStats, PostFailureCode, PostState, PostStats } from "./results.js";
import {
  ApprovePostsResponse,
  ChannelSummary,
  FollowUpKind,
  FollowUpState,
  MediaInfo,
  PostMediaRef,
} from "./api.js";
import {
  Draft,
  FIRST_COMMENT_DELAYS,
  FirstComment,
  LocalDateTime,
  RESHARE_DELAYS,
  Reshare,
  TimeZone,
  channelExtrasShape,
  checkCompositionRequest,
  wallTime,
} from "./schedule.js";
import { LIBRARY_MAX_IMAGES, McpLibraryImage } from "./library.js";

export const READ = Object.freeze({
  readOnlyHint: true,
  destructiveHint: false,
  idempotentHint: true,
  openWorldHint: false,
});

const hints = (readOnlyHint, destructiveHint, idempotentHint, openWorldHint) =>
  Object.freeze({ readOnlyHint, destructiveHint, idempotentHint, openWorldHint });

export const McpPost = z.object({
  id: Id,
  channelId: Id,
  state: PostState,
  version: PositiveInt,
  localTime: LocalDateTime,
  timeZone: TimeZone,
  text: z.string().nullable(),
  mediaIds: z.array(Id),
  platformUrl: z.url().nullable(),
  lastError: z.object({ code: PostFailureCode, at: Timestamp }).nullable(),
  followUps: z.array(
    z.object({ kind: FollowUpKind, channelId: Id, state: FollowUpState, platformUrl: z.url().nullable() }),
  ),
});

export function toMcpPost(post) {
  return {
    id: post.id,
    channelId: post.channelId,
    state: post.state,
    version: post.version,
    localTime: wallTime(post.sendTime.at, post.sendTime.timeZone),
    timeZone: post.sendTime.timeZone,
    text: post.content === null ? null : post.content.text,
    mediaIds: post.content === null ? [] : post.content.media.map((medium) => medium.mediaId),
    platformUrl: post.platformUrl,
    lastError: post.lastError,
    followUps: post.followUps.map((f) => ({
      kind: f.kind,
      channelId: f.channelId,
      state: f.state,
      platformUrl: f.platformUrl,
    })),
  };
}

export const PostIdInput = z.object({
  postId: Id,
  version: PositiveInt.describe("The version from list_posts; protects against overwriting newer changes."),
});

export const MediaRef = z.object({
  mediaId: PostMediaRef.shape.mediaId.describe("ID from list_media."),
  altText: PostMediaRef.shape.altText.describe("Image description for screen readers."),
  title: PostMediaRef.shape.title.describe("Title shown above a PDF document; required for documents."),
  aiGenerated: PostMediaRef.shape.aiGenerated.describe(
    "Set true only for an image that was generated with AI. Instagram then shows its AI label; the user can switch it off in velmari before scheduling.",
  ),
});

export function delayText(delays) {
  return `${delays.join(", ")} minutes after the post (0 = right away)`;
}
export const COMMENT_WHEN = delayText(FIRST_COMMENT_DELAYS);
export const RESHARE_WHEN = `${delayText(RESHARE_DELAYS)}, by other connected LinkedIn channels that are neither channels of this post nor of posts scheduled together with it`;

export const FIRST_COMMENT = FirstComment.describe(
  `A comment the user posts under their own post, on the chosen channels: ${COMMENT_WHEN}. Good for links.`,
);

const variantText = z.string().max(70000).describe("Own text for this channel instead of the shared one.");

export const ToolVariant = z.object({
  channelId: Id,
  text: variantText.optional(),
  media: z.array(MediaRef).max(10).describe("Own media for this channel instead of the shared ones.").optional(),
  ...channelExtrasShape,
});
export const DraftToolVariant = ToolVariant.omit({ media: true });

const draftRefShape = {
  draftId: Id.describe("The id from list_drafts."),
  updatedAt: Timestamp.describe(
    "The updatedAt from list_drafts (or from the draft you just got back); protects changes the user made since.",
  ),
};
export const DraftRefInput = z.object(draftRefShape);

export const DRAFT_BUSY =
  "Fails with conflict when the user has the draft open in velmari or changed it since; then read it again or ask the user to close it.";

export const PlatformRules = z.object({
  platform: z.enum(PLATFORMS),
  maxTextLength: z.int(),
  doubleCountedCharacters: z.string().describe("Each of these characters counts twice towards maxTextLength."),
  mediaRequired: z.boolean(),
  maxMediaCount: z.int(),
  image: z.object({
    mimeTypes: z.array(z.string()),
    maxBytes: z.int().nullable(),
    aspectRatio: z
      .object({ min: z.string(), max: z.string() })
      .nullable()
      .describe("Width to height, e.g. 4:5 to 1.91:1."),
  }),
  video: z
    .object({
      mimeTypes: z.array(z.string()),
      minDurationSec: z.number(),
      maxDurationSec: z.number(),
      maxBytes: z.int(),
      inCarousel: z.boolean(),
    })
    .nullable()
    .describe("null: no video on this platform."),
  document: z.object({ maxBytes: z.int() }).nullable().describe("PDF document; null: not on this platform."),
  poll: z.boolean(),
  maxCollaborators: z.int(),
  trialReel: z.boolean(),
  reshare: z.boolean(),
  firstCommentMaxLength: z.int(),
});

export function platformRules() {
  return PLATFORMS.map((platform) => {
    const cap = CAPABILITIES[platform];
    return {
      platform,
      maxTextLength: cap.maxTextLength,
      doubleCountedCharacters: platform === "linkedin" ? LITTLE_TEXT_RESERVED : "",
      mediaRequired: cap.mediaRequired,
      maxMediaCount: cap.maxMediaCount,
      image: {
        mimeTypes: [...cap.image.mimeTypes],
        maxBytes: cap.image.maxBytes,
        aspectRatio:
          cap.image.aspectRatio === null ? null : { min: cap.image.aspectRatio.minLabel, max: cap.image.aspectRatio.maxLabel },
      },
      video:
        cap.video === null
          ? null
          : {
              mimeTypes: [...cap.video.mimeTypes],
              minDurationSec: cap.video.minDurationSec,
              maxDurationSec: cap.video.maxDurationSec,
              maxBytes: cap.video.maxBytes,
              inCarousel: cap.videoInCarousel,
            },
      document: cap.extras.document === null ? null : { maxBytes: cap.extras.document.maxBytes },
      poll: cap.extras.poll,
      maxCollaborators: cap.extras.maxCollaborators,
      trialReel: cap.extras.trialReel,
      reshare: cap.extras.reshare,
      firstCommentMaxLength: cap.extras.firstCommentMaxLength,
    };
  });
}

const TZ_ONLY_WITH_LOCAL = "timeZone only applies together with localTime";
const EXACTLY_ONE_SOURCE = "give exactly one of filePath and libraryImageId";

const tool = (name, title, description, input, output, toolHints) =>
  Object.freeze({ name, title, description, input, output, hints: toolHints });

const noInput = z.object({});
const postOutput = z.object({ post: McpPost });
const postsOutput = z.object({ posts: z.array(McpPost) });
const draftOutput = z.object({ draft: Draft });

const listChannels = tool(
  "list_channels",
  "List channels",
  "Lists the connected channels (LinkedIn profile or page, Facebook page, Instagram account) with their ids, together with every platform's rules. Call this first and write within the rules of every chosen channel. accessValidUntil is no deadline for the user: velmari renews access by itself before then (Facebook and Instagram in the 14 days before, so their date moves forward; LinkedIn until its refresh token ends). Only a channel with status reconnect_required needs the user.",
  noInput,
  z.object({ channels: z.array(ChannelSummary), platformRules: z.array(PlatformRules) }),
  READ,
);

const listDrafts = tool(
  "list_drafts",
  "List drafts",
  "Lists the drafts saved in the velmari app on this computer, newest first. Drafts are never published until they are scheduled, by the user in the app or by you with schedule_draft on the user's command. unreadable counts drafts this tool could not read; they stay saved and must not be recreated.",
  noInput,
  z.object({ drafts: z.array(Draft), unreadable: z.int().nonnegative() }),
  READ,
);

const createDraft = tool(
  "create_draft",
  "Create a draft",
  "Saves a draft for the user to review, adjust and schedule in velmari. Channels and time are optional. Attach media afterwards with add_draft_media. Variants give one channel another text or the platform extras (LinkedIn poll and reshares; Instagram collaborators and trial reel).",
  z
    .object({
      channelIds: z.array(Id).max(20).default([]).describe("IDs from list_channels; may be empty."),
      localTime: LocalDateTime.optional().describe("Suggested local wall-clock time, e.g. 2026-11-02T09:00."),
      timeZone: TimeZone.optional().describe("IANA time zone; defaults to the user's time zone."),
      text: z.string().max(70000),
      variants: z.array(DraftToolVariant).max(20).default([]),
      firstComment: FIRST_COMMENT.optional(),
    })
    .superRefine(checkCompositionRequest),
  draftOutput,
  hints(false, false, false, false),
);

const updateDraft = tool(
  "update_draft",
  "Update a draft",
  "Revises a draft in place; only the fields you pass change. Media stay as they are (they change only through add_draft_media and remove_draft_media), including the media of a channel variant, which stay with that channel, so such a channel can only be removed by the user in the app. Fails with not_found when the draft was scheduled or deleted or cannot be read by this version of the app (it stays saved and must not be recreated), and with conflict when the user has it open or changed it since list_drafts. app_outdated means the app needs an update first; never create a new draft in its place.",
  z
    .object({
      draftId: Id.describe("The id from list_drafts."),
      updatedAt: Timestamp.describe("The updatedAt from list_drafts; protects changes the user made since."),
      channelIds: z.array(Id).max(20).optional().describe("Replaces the channels; IDs from list_channels."),
      localTime: LocalDateTime.nullable().optional().describe("New suggested local wall-clock time; null removes it."),
      timeZone: TimeZone.optional().describe("IANA time zone for localTime; defaults to the draft's time zone, else the user's."),
      text: z.string().max(70000).optional(),
      variants: z.array(DraftToolVariant).max(20).optional().describe("Replaces all variants."),
      firstComment: FirstComment.nullable().optional().describe("Replaces the first comment; null removes it."),
    })
    .superRefine((input, ctx) => {
      if (input.timeZone !== undefined && (input.localTime === undefined || input.localTime === null)) {
        ctx.addIssue({ code: "custom", path: ["timeZone"], message: TZ_ONLY_WITH_LOCAL });
      }
    }),
  draftOutput,
  hints(false, true, false, false),
);

const deleteDraft = tool(
  "delete_draft",
  "Delete a draft",
  `Deletes a draft from list_drafts with its media, on the user's command. ${DRAFT_BUSY}`,
  DraftRefInput,
  z.object({ deleted: z.literal(true) }),
  hints(false, true, false, false),
);

const addDraftMedia = tool(
  "add_draft_media",
  "Attach a file to a draft",
  `Attaches an image, video or PDF document to a draft the same way as choosing it in the velmari editor: a file on this computer (filePath) or an image from the user's library (libraryImageId). velmari converts it to a format the platforms accept; it is uploaded only when the draft is scheduled. channelId attaches it to that channel's own version only; the channel must then have a variant. Check the platform rules first. The answer is the draft with its new updatedAt. ${DRAFT_BUSY}`,
  z
    .object({
      ...draftRefShape,
      filePath: z
        .string()
        .min(1)
        .max(4096)
        .optional()
        .describe("Absolute path of a file on this computer; give either this or libraryImageId."),
      libraryImageId: Id.optional().describe("An image from list_library_images; give either this or filePath."),
      channelId: Id.optional().describe("Attach to the own version of this channel instead of all channels."),
      altText: z.string().max(1000).optional().describe("Image description for screen readers."),
      title: z
        .string()
        .min(1)
        .max(400)
        .optional()
        .describe("Title shown above a PDF document; required for documents."),
      aiGenerated: z
        .boolean()
        .optional()
        .describe("Set true only for an image that was generated with AI; Instagram then shows its AI label."),
    })
    .superRefine((input, ctx) => {
      if ((input.filePath === undefined) === (input.libraryImageId === undefined)) {
        ctx.addIssue({ code: "custom", path: ["filePath"], message: EXACTLY_ONE_SOURCE });
      }
    }),
  draftOutput,
  hints(false, false, false, false),
);

const removeDraftMedia = tool(
  "remove_draft_media",
  "Remove a file from a draft",
  `Removes one medium from a draft (from the shared media or from a channel's own version) by its id. The answer is the draft with its new updatedAt. ${DRAFT_BUSY}`,
  z.object({ ...draftRefShape, mediaId: Id.describe("The id of the media item in the draft.") }),
  draftOutput,
  hints(false, true, false, false),
);

const listLibraryImages = tool(
  "list_library_images",
  "List library images",
  "Lists the images of the user's image library on this computer, most recently used first, each with a small preview image in the same order, so that you and the user can choose. Attach a chosen image with add_draft_media and libraryImageId. offset pages through a large library.",
  z.object({
    offset: z.int().min(0).max(LIBRARY_MAX_IMAGES).default(0).describe("Skip this many images."),
    limit: z.int().min(1).max(24).default(12).describe("At most this many images and previews."),
  }),
  z.object({ images: z.array(McpLibraryImage), total: z.int().nonnegative() }),
  READ,
);

const addLibraryImage = tool(
  "add_library_image",
  "Add an image to the library",
  "Saves an image file from this computer into the user's image library on the user's command, the same way as adding it in the velmari app (converted to a format the platforms accept). The answer is the new library image.",
  z.object({
    filePath: z
      .string()
      .min(1)
      .max(4096)
      .describe("Absolute path of a JPEG, PNG, GIF, HEIC or WebP image on this computer."),
    name: z.string().min(1).max(200).optional().describe("A short name for the image; defaults to the file name."),
  }),
  z.object({ image: McpLibraryImage }),
  hints(false, false, false, false),
);

const removeLibraryImage = tool(
  "remove_library_image",
  "Remove an image from the library",
  "Removes an image from the user's image library on the user's command. Drafts that use the image keep their own copy.",
  z.object({ imageId: Id.describe("The id from list_library_images.") }),
  z.object({ removed: z.literal(true) }),
  hints(false, true, true, false),
);

const scheduleDraft = tool(
  "schedule_draft",
  "Schedule a draft",
  `Schedules a draft with its media exactly like the user's schedule button in velmari: one post per channel, and the draft leaves list_drafts. Only on the user's command. Unless the user turned approval off, the posts then wait for approval. Without localTime the draft's own time is used; a draft needs channels and a future time. ${DRAFT_BUSY}`,
  z
    .object({
      ...draftRefShape,
      localTime: LocalDateTime.optional().describe(
        "Local wall-clock time, e.g. 2026-11-02T09:00; defaults to the draft's time.",
      ),
      timeZone: TimeZone.optional().describe(
        "IANA time zone for localTime; defaults to the draft's time zone, else the user's.",
      ),
    })
    .superRefine((input, ctx) => {
      if (input.timeZone !== undefined && input.localTime === undefined) {
        ctx.addIssue({ code: "custom", path: ["timeZone"], message: TZ_ONLY_WITH_LOCAL });
      }
    }),
  postsOutput,
  hints(false, false, false, true),
);

const listPosts = tool(
  "list_posts",
  "List posts",
  "Lists scheduled, waiting, published and failed posts in a time range (local dates in the user's time zone).",
  z.object({
    fromLocalTime: LocalDateTime.optional(),
    toLocalTime: LocalDateTime.optional(),
    states: z.array(PostState).optional(),
    channelId: Id.optional(),
  }),
  postsOutput,
  READ,
);

const updatePost = tool(
  "update_post",
  "Edit a post",
  "Changes a post that has not been sent: text, time, media, and the extras poll, collaborators, trial reel, first comment and reshares. Missing fields stay; null removes the poll or the first comment; collaborators and reshares replace their lists. While the user approves only in the app, only posts still awaiting approval can be changed.",
  PostIdInput.extend({
    localTime: LocalDateTime.optional(),
    timeZone: TimeZone.optional(),
    text: z.string().max(70000).optional(),
    media: z.array(MediaRef).max(10).optional(),
    poll: Poll.nullable().optional().describe("LinkedIn only, and only without media; null removes it."),
    collaborators: z
      .array(InstagramUsername)
      .max(10)
      .optional()
      .describe("Instagram only, up to 3 usernames; replaces the list, [] removes them."),
    trialReel: z.boolean().optional().describe("Instagram only, for a single video: shown to non-followers first."),
    firstComment: FirstComment.pick({ text: true, delayMinutes: true })
      .nullable()
      .optional()
      .describe(`The comment under this post, ${COMMENT_WHEN}; null removes it.`),
    reshares: z
      .array(Reshare)
      .max(20)
      .optional()
      .describe(`LinkedIn only: reshares ${RESHARE_WHEN}; replaces the list.`),
  }),
  postOutput,
  hints(false, true, false, false),
);

const cancelPost = tool(
  "cancel_post",
  "Cancel a post",
  "Cancels a post that awaits approval, or a scheduled one unless the user approves only in the app; its text and media are deleted. Published, failed and unclear posts cannot be cancelled here.",
  PostIdInput,
  postOutput,
  hints(false, true, true, false),
);

const removePost = tool(
  "remove_post",
  "Remove a published post from velmari",
  "Removes a published post from velmari: its entry, calendar event and statistics disappear there, while the post stays on the platform. Comments or reshares still waiting for it are dropped. Deleting it on the platform is left to the user there.",
  PostIdInput,
  z.object({ removed: z.literal(true) }),
  hints(false, true, false, false),
);

const approvePosts = tool(
  "approve_posts",
  "Approve posts",
  "Approves posts awaiting approval, so that they are published at their time without a further step. Only when the user explicitly said so. Posts that no longer wait or whose time has passed are skipped (change the time with update_post first). Fails with approval_in_app when the user approves only in the app; then tell the user to approve them under Posts in the velmari app or to allow approval on command in the settings.",
  z.object({
    postIds: z.array(Id).min(1).max(100).describe("IDs from list_posts with state awaiting_approval."),
  }),
  ApprovePostsResponse,
  hints(false, true, true, true),
);

const retryPost = tool(
  "retry_post",
  "Send a failed post again",
  "Sends a failed post again right away, after the cause from lastError was fixed (for example a channel connected again). Only on the user's command. Fails with approval_in_app when the user approves only in the app.",
  PostIdInput,
  postOutput,
  hints(false, true, false, true),
);

const getPostStats = tool(
  "get_post_stats",
  "Get post statistics",
  "Reads current statistics of a published post live from the platform. Missing numbers are null, never 0.",
  z.object({ postId: Id }),
  z.object({ stats: PostStats }),
  { ...READ, openWorldHint: true },
);

const getChannelStats = tool(
  "get_channel_stats",
  "Get channel statistics",
  "Reads the current follower count of a channel live from the platform.",
  z.object({ channelId: Id }),
  z.object({ stats: AccountStats }),
  { ...READ, openWorldHint: true },
);

const listMedia = tool(
  "list_media",
  "List uploaded media",
  "Lists the images and videos the user uploaded in the velmari app or web app within the last day that are attached to no post yet. Only these can be attached to posts; otherwise ask the user to upload media.",
  noInput,
  z.object({ media: z.array(MediaInfo) }),
  READ,
);

const schedulePosts = tool(
  "schedule_posts",
  "Schedule posts",
  `Schedules one text (optionally with uploaded media) for one or more channels at a local time, one post per channel. Variants give one channel another text or media and carry the extras only some platforms have: a poll on LinkedIn (no media then), reshares (${RESHARE_WHEN}), collaborators (up to 3 usernames) and trial reels (a single video) on Instagram. A PDF document from list_media goes to LinkedIn only and stands alone. Unless the user turned approval off, the posts wait for approval. Reusing a clientRef answers the existing posts instead of creating duplicates.`,
  z
    .object({
      clientRef: z
        .string()
        .min(1)
        .max(100)
        .describe("Your own unique ID for this request, so a retry does not create duplicates."),
      channelIds: z.array(Id).min(1).max(20),
      localTime: LocalDateTime.describe("Local wall-clock time, e.g. 2026-11-02T09:00."),
      timeZone: TimeZone.optional().describe("IANA time zone; defaults to the user's time zone."),
      text: z.string().max(70000),
      media: z.array(MediaRef).max(10).default([]),
      variants: z.array(ToolVariant).max(20).default([]),
      firstComment: FIRST_COMMENT.optional(),
    })
    .superRefine(checkCompositionRequest),
  postsOutput,
  hints(false, false, true, true),
);

const byName = (tools) => Object.freeze(Object.fromEntries(tools.map((t) => [t.name, t])));

export const LOCAL_MCP_TOOLS = byName([
  listChannels,
  listDrafts,
  createDraft,
  updateDraft,
  deleteDraft,
  addDraftMedia,
  removeDraftMedia,
  listLibraryImages,
  addLibraryImage,
  removeLibraryImage,
  scheduleDraft,
  listPosts,
  updatePost,
  cancelPost,
  removePost,
  approvePosts,
  retryPost,
  getPostStats,
  getChannelStats,
]);

export const MCP_TOOLS = byName([
  listChannels,
  listMedia,
  schedulePosts,
  listPosts,
  updatePost,
  cancelPost,
  removePost,
  approvePosts,
  retryPost,
  getPostStats,
  getChannelStats,
]);

export const MCP_TOOL_NAMES = Object.freeze(Object.keys(MCP_TOOLS));
export const McpToolNameSchema = z.enum(MCP_TOOL_NAMES);

// The local tools that go unchanged to the service through the application.
export const RELAYED_MCP_TOOLS = Object.freeze([
  "list_posts",
  "update_post",
  "cancel_post",
  "remove_post",
  "approve_posts",
  "retry_post",
  "get_post_stats",
  "get_channel_stats",
]);

