// What the assistant tool server and the native shell's local HTTP bridge say to each other, and
// what the shell and the web user interface exchange when the bridge relays an action.
//
// Invariants: the bridge listens on 127.0.0.1 only; every failed answer's body is a BridgeError;
// a not_found answer carrying BRIDGE_UNKNOWN_PATH means the application is older than the tool
// server.
import { z } from "zod";
import { Id, NonNegativeInt, Timestamp, filledText } from "./base.js";
import { ApiErrorCode, ChannelSummary } from "./api.js";
import { AppVersion } from "./app-update.js";
import { LibraryImage, LibraryImageName } from "./library.js";
import { McpPost, McpToolNameSchema } from "./mcp.js";
import { Draft, SendTime, TimeZone } from "./schedule.js";

export const LOCAL_BRIDGE_PORT = 47811;
export const LOCAL_BRIDGE_HOST = "127.0.0.1";
export const LOCAL_BRIDGE_PATHS = Object.freeze({
  account: "/v1/account",
  drafts: "/v1/drafts",
  library: "/v1/library",
});
export const BRIDGE_ACT_PREFIX = "/v1/act/";
export const BRIDGE_UNKNOWN_PATH = "unknown path";
export const BRIDGE_FILE_MAX_BYTES = 536870912;
export const BRIDGE_CALL_EVENT = "bridge-call";

export const BridgeErrorCode = z.enum([
  "unauthorized",
  "forbidden",
  "not_found",
  "invalid_request",
  "conflict",
  "app_not_ready",
  "internal",
]);

export const BridgeError = z.object({ error: z.union([BridgeErrorCode, ApiErrorCode]), message: z.string() });

export function isUnknownPathError(status, body) {
  const read = BridgeError.safeParse(body);
  return status === 404 && read.success && read.data.error === "not_found" && read.data.message === BRIDGE_UNKNOWN_PATH;
}

export const BridgeAccount = z.object({ channels: z.array(ChannelSummary), timeZone: TimeZone });
export const BridgeDrafts = z.object({ drafts: z.array(z.unknown()) });
export const BridgeDraft = z.object({ draft: Draft });
export const BridgeDraftUpdate = z.object({ draft: Draft, expectedUpdatedAt: Timestamp });

export const ClaudeExtensionState = z.enum(["enabled", "disabled", "missing", "unknown"]);
export const ClaudeStatus = z.object({
  available: z.boolean(),
  extension: ClaudeExtensionState,
  extensionVersion: AppVersion.nullable(),
  lastContactAt: Timestamp.nullable(),
});

export const BRIDGE_ACTIONS = [
  "tool",
  "schedule_draft",
  "delete_draft",
  "add_draft_media",
  "remove_draft_media",
  "add_library_media",
  "add_library_image",
  "remove_library_image",
];
export const BridgeAction = z.enum(BRIDGE_ACTIONS);

export const BridgeCall = z.object({ id: z.string().min(1), action: z.string(), body: z.unknown() });
export const BridgeReply = z.object({ status: z.int().min(200).max(599), body: z.unknown() });

export const BridgeToolCall = z.object({ app: filledText(100), name: McpToolNameSchema, input: z.unknown() });

const draftRefShape = { draftId: Id, expectedUpdatedAt: Timestamp };
export const BridgeDraftRef = z.object(draftRefShape);

export const BridgeScheduleDraft = z.object({
  ...draftRefShape,
  app: filledText(100),
  sendTime: SendTime.nullable(),
});
export const BridgeScheduled = z.object({ posts: z.array(McpPost) });

const mediaMemberShape = {
  channelId: Id.optional(),
  altText: z.string().max(1000).optional(),
  title: z.string().min(1).max(400).optional(),
  aiGenerated: z.boolean().optional(),
};
export const BridgeAddMedia = z.object({
  ...draftRefShape,
  filePath: z.string().min(1).max(4096),
  ...mediaMemberShape,
});
export const BridgeAddLibraryMedia = z.object({ ...draftRefShape, ...mediaMemberShape, libraryImageId: Id });

export const BridgeAddLibraryImage = z.object({
  filePath: z.string().min(1).max(4096),
  name: LibraryImageName.optional(),
});
export const BridgeLibraryImage = z.object({ image: LibraryImage });
export const BridgeRemoveLibraryImage = z.object({ imageId: Id });
export const BridgeLibraryRemoved = z.object({ removed: z.literal(true) });

export const BridgeLibraryEntry = z.object({ image: z.unknown(), thumbJpegBase64: z.string().nullable() });
export const BridgeLibrary = z.object({ images: z.array(BridgeLibraryEntry), total: NonNegativeInt });

// Entries whose image does not read as a LibraryImage are passed over; the others keep order.
export function readLibraryEntries(library) {
  const entries = [];
  for (const entry of library.images) {
    const image = LibraryImage.safeParse(entry.image);
    if (image.success) entries.push({ image: image.data, thumbJpegBase64: entry.thumbJpegBase64 });
  }
  return entries;
}

export const BridgeRemoveMedia = z.object({ ...draftRefShape, mediaId: Id });
export const BridgeDeleted = z.object({ deleted: z.literal(true) });

const route = (method, path, request, response) => Object.freeze({ method, path, request, response });
const act = (action, request, response) => route("POST", BRIDGE_ACT_PREFIX + action, request, response);

// The answer of the tool action is the named tool's output schema (MCP_TOOLS), hence null here.
export const LOCAL_BRIDGE_ROUTES = Object.freeze([
  route("GET", LOCAL_BRIDGE_PATHS.account, null, BridgeAccount),
  route("GET", LOCAL_BRIDGE_PATHS.drafts, null, BridgeDrafts),
  route("POST", LOCAL_BRIDGE_PATHS.drafts, BridgeDraft, BridgeDraft),
  route("PUT", LOCAL_BRIDGE_PATHS.drafts, BridgeDraftUpdate, BridgeDraft),
  route("GET", LOCAL_BRIDGE_PATHS.library, null, BridgeLibrary),
  act("tool", BridgeToolCall, null),
  act("schedule_draft", BridgeScheduleDraft, BridgeScheduled),
  act("delete_draft", BridgeDraftRef, BridgeDeleted),
  act("add_draft_media", BridgeAddMedia, BridgeDraft),
  act("add_library_media", BridgeAddLibraryMedia, BridgeDraft),
  act("remove_draft_media", BridgeRemoveMedia, BridgeDraft),
  act("add_library_image", BridgeAddLibraryImage, BridgeLibraryImage),
  act("remove_library_image", BridgeRemoveLibraryImage, BridgeLibraryRemoved),
]);
