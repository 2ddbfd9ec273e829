// The online service's HTTP interface under /v1: every body that crosses it, the error body with
// its codes, and the endpoint table that names the request and answer schema of each route.
//
// Invariants: a 2xx answer is read through the schema the endpoint table names (unnamed keys are
// dropped); a failed answer carries an ApiError; request refinements use the package's German
// messages named here and nowhere else.
import { z } from "zod";
import {
  Channel,
  DocumentMimeType,
  Id,
  ImageMimeType,
  InstagramUsername,
  NonNegativeInt,
  Platform,
  Poll,
  PositiveInt,
  Timestamp,
  VideoMimeType,
  filledText,
} from "./base.js";
import { ContentIssue, MEDIA_MAX_BYTES } from "./capabilities.js";
import { PlatformErrorCode, PostFailureCode, PostState, AccountStats, PostStats } from "./results.js";
import {
  FirstComment,
  Reshare,
  SendTime,
  TimeZone,
  checkCompositionRequest,
  compositionShape,
} from "./schedule.js";

export const API_ERROR_CODES = [
  "unauthorized",
  "not_found",
  "invalid_request",
  "content_invalid",
  "send_time_invalid",
  "version_conflict",
  "state_conflict",
  "approval_in_app",
  "draft_already_scheduled",
  "reconnect_required",
  "connection_in_use",
  "connection_mismatch",
  "media_not_ready",
  "media_quota_exceeded",
  "server_storage_full",
  "rate_limited",
  "stock_unavailable",
  "canva_unavailable",
  "canva_not_connected",
  "calendar_unavailable",
  "platform_error",
  "internal",
];
export const ApiErrorCode = z.enum(API_ERROR_CODES);

export const ChannelIssues = z.object({ channelId: Id, issues: z.array(ContentIssue) });

export const ApiError = z.object({
  error: z.object({
    code: ApiErrorCode,
    message: z.string(),
    issues: z.array(ChannelIssues).optional(),
    platformError: z.object({ code: PlatformErrorCode }).optional(),
    mediaId: Id.optional(),
  }),
});

// Account, settings and terms.
export const Locale = z.enum(["de", "en"]);

export const accountSettingsShape = {
  locale: Locale,
  timeZone: TimeZone,
  requireApproval: z.boolean(),
  assistantMayApprove: z.boolean(),
};
export const AccountSettings = z.object(accountSettingsShape);

export const ApprovalLevel = z.enum(["in_app", "on_command", "off"]);

export const AccountSettingsPatch = z
  .object(AccountSettings.partial().shape)
  .refine((patch) => Object.keys(patch).length > 0, { message: "mindestens ein Feld" });

export function approvalLevel(settings) {
  if (!settings.requireApproval) return "off";
  return settings.assistantMayApprove ? "on_command" : "in_app";
}

export function approvalSettings(level) {
  return { requireApproval: level !== "off", assistantMayApprove: level === "on_command" };
}

export const TermsPending = z.object({
  kind: z.enum(["initial", "change"]),
  version: PositiveInt,
  effectiveAt: Timestamp,
});

export const TermsStatus = z.object({
  acceptedVersion: PositiveInt.nullable(),
  pending: TermsPending.nullable(),
});

// The service's subscription record; its texts come from the service's own lists and pass
// through unchanged.
export const AccountLicense = z.object({
  licensed: z.boolean(),
  source: z.string().nullable(),
  product: z.string().nullable(),
  status: z.string().nullable(),
  validUntil: Timestamp.nullable(),
  renews: z.boolean(),
  renewalHold: z.string().nullable().default(null),
  unlocked: z.boolean().default(false),
});

// The signed-in account. The subscription record and the trial's end pass through to the data
// export unchanged.
export const Me = z.object({
  accountId: Id,
  email: z.email(),
  settings: AccountSettings,
  terms: TermsStatus.default({ acceptedVersion: null, pending: null }),
  license: AccountLicense.optional(),
  trialEndsAt: Timestamp.nullable().optional(),
});

// The body of DELETE /me: the service defines no member of it, so the client sends an empty object.
export const DeleteAccountRequest = z.object({});

export const AcceptTermsRequest = z.object({ version: PositiveInt });

// eslint-disable-next-line no-control-regex
const noControl = (text) => !/[\u0000-\u001f\u007f-\u009f]/.test(text);
// eslint-disable-next-line no-control-regex
const onlyLayoutControl = (text) => !/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/.test(text);

export const ContactRequest = z.object({
  name: filledText(200).refine(noControl),
  email: z.email().max(254),
  message: filledText(5000).refine(onlyLayoutControl),
  locale: Locale,
  website: z.string().max(200).default(""),
});

// Channels and connections.
export const Provider = z.enum(["linkedin", "meta"]);
export const ConnectTarget = z.enum(["linkedin", "meta", "canva", "google"]);
export const ConnectionStatus = z.enum(["active", "reconnect_required"]);

export const ChannelSummary = z.object({
  id: Id,
  platform: Platform,
  channel: Channel,
  name: z.string(),
  status: ConnectionStatus,
  accessValidUntil: Timestamp,
});

export const ChannelList = z.object({ channels: z.array(ChannelSummary) });
export const ClientKind = z.enum(["desktop", "web"]);
export const ConnectStartRequest = z.object({ client: ClientKind });
export const ConnectStartResponse = z.object({ authorizeUrl: z.url() });
export const ConnectRedeemRequest = z.object({ code: z.string().min(16).max(128) });
export const DiscoveredChannel = z.object({ channel: Channel, name: z.string(), added: z.boolean() });
export const ConnectRedeemResponse = z.object({ provider: Provider, discovered: z.array(DiscoveredChannel) });
export const AddChannelsRequest = z.object({ provider: Provider, channels: z.array(Channel).min(1).max(50) });

// Media uploads.
export const GIB = 1073741824;
export const MEDIA_QUOTA = Object.freeze({ openUploads: 100, unconfirmedUploads: 10, storedBytes: 20 * GIB });
export const STORAGE_FREE_RESERVE_BYTES = 24 * GIB;

const UploadSize = PositiveInt.max(MEDIA_MAX_BYTES);

export const MediaUploadRequest = z.discriminatedUnion("kind", [
  z.object({
    kind: z.literal("image"),
    mimeType: ImageMimeType,
    sizeBytes: UploadSize,
    widthPx: PositiveInt,
    heightPx: PositiveInt,
  }),
  z.object({
    kind: z.literal("video"),
    mimeType: VideoMimeType,
    sizeBytes: UploadSize,
    widthPx: PositiveInt,
    heightPx: PositiveInt,
    durationSec: z.number().positive(),
  }),
  z.object({ kind: z.literal("document"), mimeType: DocumentMimeType, sizeBytes: UploadSize }),
]);

export const SIGNED_UPLOAD_URL_TTL_SEC = 7200;
export const UPLOAD_SLOT_WINDOW_MS = SIGNED_UPLOAD_URL_TTL_SEC * 1000 + 5 * 60000;

export const MediaUploadResponse = z.object({ mediaId: Id, uploadUrl: z.url() });

export const MediaKind = z.enum(["image", "video", "document"]);
export const MediaMimeType = z.union([ImageMimeType, VideoMimeType, DocumentMimeType]);

export const MediaInfo = z.object({
  id: Id,
  kind: MediaKind,
  mimeType: MediaMimeType,
  sizeBytes: PositiveInt,
  widthPx: PositiveInt.nullable(),
  heightPx: PositiveInt.nullable(),
  durationSec: z.number().positive().nullable(),
  ready: z.boolean(),
});

// No prototype: a type outside the table has no entry, whatever its name.
export const MEDIA_FILE_EXTENSIONS = Object.freeze(
  Object.assign(Object.create(null), {
  "image/jpeg": "jpg",
  "image/png": "png",
  "image/gif": "gif",
  "video/mp4": "mp4",
  "video/quicktime": "mov",
  "application/pdf": "pdf",
  }),
);

// Posts.
export const PostMediaRef = z.object({
  mediaId: Id,
  altText: z.string().max(1000).optional(),
  coverMediaId: Id.optional(),
  title: filledText(400).optional(),
  aiGenerated: z.boolean().optional(),
});

export const PostOrigin = z.enum(["app", "web", "assistant"]);
export const PostVersionRef = z.object({ id: Id, version: NonNegativeInt });

export const SchedulePostRequest = z
  .object({
    clientRef: z.string().min(1).max(100).optional(),
    replaces: z.array(PostVersionRef).max(20).optional(),
    assistantApp: filledText(100).optional(),
    sendTime: SendTime,
    ...compositionShape(PostMediaRef, 1),
  })
  .superRefine(checkCompositionRequest);

export const UnscheduleDraftRequest = z.object({ posts: z.array(PostVersionRef).min(1).max(20) });

export const FollowUpKind = z.enum(["first_comment", "reshare"]);
export const FollowUpState = z.enum(["waiting", "scheduled", "sending", "done", "failed"]);
export const LastError = z.object({ code: PostFailureCode, at: Timestamp });

export const FollowUp = z.object({
  id: Id,
  kind: FollowUpKind,
  channelId: Id,
  delayMinutes: NonNegativeInt,
  state: FollowUpState,
  dueAt: Timestamp.nullable(),
  text: z.string().nullable(),
  platformUrl: z.url().nullable(),
  doneAt: Timestamp.nullable(),
  lastError: LastError.nullable(),
});

export const PostMediaView = PostMediaRef.extend({ media: MediaInfo });

export const ScheduledPost = z.object({
  id: Id,
  channelId: Id,
  groupId: Id.nullable(),
  origin: PostOrigin,
  originApp: z.string().nullable(),
  state: PostState,
  version: PositiveInt,
  sendTime: SendTime,
  content: z
    .object({
      text: z.string(),
      media: z.array(PostMediaView),
      poll: Poll.nullable(),
      collaborators: z.array(InstagramUsername),
      trialReel: z.boolean(),
    })
    .nullable(),
  followUps: z.array(FollowUp),
  collaboratorsDropped: z.boolean(),
  attempts: NonNegativeInt,
  lastError: LastError.nullable(),
  platformPostId: z.string().nullable(),
  platformUrl: z.url().nullable(),
  publishedAt: Timestamp.nullable(),
  updatedAt: Timestamp,
});

export const PostList = z.object({ posts: z.array(ScheduledPost) });

export const PostListQuery = z.object({
  from: Timestamp.optional(),
  to: Timestamp.optional(),
  state: z.array(PostState).optional(),
  channelId: Id.optional(),
  updatedSince: Timestamp.optional(),
  limit: z.int().min(1).max(500).default(200),
});

export const UpdatePostRequest = z
  .object({
    version: PositiveInt,
    sendTime: SendTime.optional(),
    text: z.string().max(70000).optional(),
    media: z.array(PostMediaRef).max(10).optional(),
    poll: Poll.nullable().optional(),
    collaborators: z.array(InstagramUsername).max(10).optional(),
    trialReel: z.boolean().optional(),
    firstComment: FirstComment.pick({ text: true, delayMinutes: true }).nullable().optional(),
    reshares: z.array(Reshare).max(20).optional(),
  })
  .refine((request) => Object.keys(request).some((key) => key !== "version" && request[key] !== undefined), {
    message: "nichts zu ändern",
  });

export const PostActionRequest = z.object({ version: PositiveInt });
export const ApprovePostsRequest = z.object({ postIds: z.array(Id).min(1).max(500) });
export const ApprovePostsResponse = z.object({ approved: z.array(Id), skipped: z.array(Id) });

export const ResolvePostRequest = z.discriminatedUnion("outcome", [
  z.object({ outcome: z.literal("published"), version: PositiveInt, platformUrl: z.url().optional() }),
  z.object({ outcome: z.literal("missing"), version: PositiveInt }),
]);

export const Notice = z.discriminatedUnion("kind", [
  z.object({
    kind: z.literal("access_expires_before_post"),
    channelId: Id,
    accessValidUntil: Timestamp,
    firstPostAt: Timestamp,
  }),
  z.object({ kind: z.literal("reconnect_required"), channelId: Id }),
  z.object({ kind: z.literal("awaiting_approval"), count: PositiveInt }),
  z.object({ kind: z.literal("needs_attention"), postIds: z.array(Id).min(1) }),
]);
export const NoticeList = z.object({ notices: z.array(Notice) });
export const RedirectResponse = z.object({ url: z.url() });

// Takes a draft, or its id and updatedAt: the same unchanged draft always gives the same
// reference, so scheduling it twice creates its posts once.
export function draftClientRef(draftOrId, updatedAt) {
  if (typeof draftOrId === "string") return `${draftOrId}@${updatedAt}`;
  return `${draftOrId.id}@${draftOrId.updatedAt}`;
}

// The body of a relayed assistant tool call (POST /assistant/{tool name}).
export const AssistantToolCall = z.object({ app: filledText(100), input: z.unknown() });

export const API_PREFIX = "/v1";
export const CLIENT_HEADER = "x-velmari-client";

const endpoint = (method, path, request, response, note) =>
  Object.freeze({ method, path, request, response, ...(note ? { note } : {}) });

// request/response are schemas, or null where no body is sent or read. Path parameters are in
// braces and are URL-encoded when filled in. The answer of POST /assistant/{tool} is the tool's
// output schema from the tool registry.
export const API_ENDPOINTS = Object.freeze([
  endpoint("GET", "/me", null, Me),
  endpoint("PATCH", "/me/settings", AccountSettingsPatch, AccountSettings),
  endpoint("POST", "/me/terms", AcceptTermsRequest, null),
  endpoint("DELETE", "/me", null, null),
  endpoint("GET", "/channels", null, ChannelList),
  endpoint("POST", "/channels", AddChannelsRequest, ChannelList),
  endpoint("DELETE", "/channels/{channelId}", null, null),
  endpoint("POST", "/connections/{provider}/start", ConnectStartRequest, ConnectStartResponse),
  endpoint("POST", "/connections/redeem", ConnectRedeemRequest, ConnectRedeemResponse),
  endpoint("GET", "/posts", PostListQuery, PostList, "query parameters; state repeated once per value"),
  endpoint("GET", "/posts/{postId}", null, ScheduledPost),
  endpoint("POST", "/posts", SchedulePostRequest, PostList),
  endpoint("PATCH", "/posts/{postId}", UpdatePostRequest, ScheduledPost),
  endpoint("POST", "/posts/{postId}/cancel", PostActionRequest, ScheduledPost),
  endpoint("POST", "/posts/{postId}/retry", PostActionRequest, ScheduledPost),
  endpoint("POST", "/posts/{postId}/resolve", ResolvePostRequest, ScheduledPost),
  endpoint("POST", "/posts/{postId}/remove", PostActionRequest, null),
  endpoint("POST", "/posts/approve", ApprovePostsRequest, ApprovePostsResponse),
  endpoint("POST", "/drafts/{draftId}/unschedule", UnscheduleDraftRequest, null),
  endpoint("GET", "/posts/{postId}/stats", null, PostStats),
  endpoint("GET", "/channels/{channelId}/stats", null, AccountStats),
  endpoint("POST", "/media", MediaUploadRequest, MediaUploadResponse),
  endpoint("POST", "/media/{mediaId}/complete", null, MediaInfo),
  endpoint("GET", "/media/{mediaId}/download", null, RedirectResponse),
  endpoint("GET", "/notices", null, NoticeList),
  endpoint("POST", "/contact", ContactRequest, null),
  endpoint("POST", "/assistant/{tool}", AssistantToolCall, null, "answer: the tool's output schema"),
]);

// Fills a path template; every parameter is URL-encoded.
export function apiPath(template, params = {}) {
  return template.replace(/\{(\w+)\}/g, (_, name) => {
    if (params[name] === undefined) throw new Error(`missing path parameter ${name}`);
    return encodeURIComponent(String(params[name]));
  });
}

export function findEndpoint(method, path) {
  return API_ENDPOINTS.find((e) => e.method === method && e.path === path) ?? null;
}

export { MEDIA_FILE_EXTENSIONS as mediaTypeExtensions };
