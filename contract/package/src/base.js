// The base vocabulary of the contract: identifiers and timestamps, the two reading helpers,
// platforms and channel kinds, and the content of a post with its media descriptions.
//
// Invariants every schema of the package keeps:
// - text lengths are counted in Unicode code points (zod counts strings that way), list sizes
//   in elements; platform limits (capabilities.js) count UTF-16 units and say so;
// - object schemas drop keys they do not name; the JSON Schema document sees them as closed;
// - integers stay within ±(2^53 − 1) (zod's int()).
import { z } from "zod";

export const Id = z.uuid();
export const Timestamp = z.iso.datetime({ offset: true });
export const Day = z.iso.date();
export const PositiveInt = z.int().positive();
export const NonNegativeInt = z.int().nonnegative();

// Trimmed text: the trimmed value is kept; too short ends the checks for it, so a blank text
// gets one issue, not two.
export function filledText(max, min = 1) {
  return z.string().trim().min(min, { abort: true }).max(max).regex(/\S/);
}

// Reads each element on its own; a failure becomes a count, never an exception.
export function readEach(schema, list) {
  const items = [];
  let unreadable = 0;
  for (const value of Array.isArray(list) ? list : []) {
    const read = schema.safeParse(value);
    if (read.success) items.push(read.data);
    else unreadable += 1;
  }
  return { items, unreadable };
}

export const PLATFORMS = ["linkedin", "facebook", "instagram"];
export const Platform = z.enum(PLATFORMS);

export const CHANNEL_KIND_PLATFORM = Object.freeze({
  linkedin_member: "linkedin",
  linkedin_organization: "linkedin",
  facebook_page: "facebook",
  instagram_account: "instagram",
});

export const Channel = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("linkedin_member"), memberId: z.string().regex(/^[A-Za-z0-9_-]{1,64}$/) }),
  z.object({ kind: z.literal("linkedin_organization"), organizationId: z.string().regex(/^\d{1,20}$/) }),
  z.object({ kind: z.literal("facebook_page"), pageId: z.string().regex(/^\d{1,30}$/) }),
  z.object({
    kind: z.literal("instagram_account"),
    igUserId: z.string().regex(/^\d{1,30}$/),
    facebookPageId: z.string().regex(/^\d{1,30}$/),
  }),
]);

export function kindPlatform(kind) {
  return CHANNEL_KIND_PLATFORM[kind];
}

export function channelPlatform(channel) {
  return kindPlatform(channel.kind);
}

function parsesAsHttps(text) {
  try {
    return new URL(text).protocol === "https:";
  } catch {
    return false;
  }
}

// The document carries only the prefix; the parse and protocol test is the package's own.
export const HttpsUrl = z
  .string()
  .regex(/^https:\/\//)
  .refine(parsesAsHttps);

export const IMAGE_MIME_TYPES = ["image/jpeg", "image/png", "image/gif"];
export const VIDEO_MIME_TYPES = ["video/mp4", "video/quicktime"];
export const DOCUMENT_MIME_TYPES = ["application/pdf"];
export const ImageMimeType = z.enum(IMAGE_MIME_TYPES).meta({ title: "ImageMimeType" });
export const VideoMimeType = z.enum(VIDEO_MIME_TYPES).meta({ title: "VideoMimeType" });
export const DocumentMimeType = z.enum(DOCUMENT_MIME_TYPES).meta({ title: "DocumentMimeType" });

export const Media = z.discriminatedUnion("kind", [
  z.object({
    kind: z.literal("image"),
    url: HttpsUrl,
    mimeType: ImageMimeType,
    sizeBytes: PositiveInt,
    widthPx: PositiveInt,
    heightPx: PositiveInt,
    altText: z.string().optional(),
    aiGenerated: z.boolean().optional(),
  }),
  z.object({
    kind: z.literal("video"),
    url: HttpsUrl,
    mimeType: VideoMimeType,
    sizeBytes: PositiveInt,
    durationSec: z.number().positive(),
    widthPx: PositiveInt,
    heightPx: PositiveInt,
    coverUrl: HttpsUrl.optional(),
  }),
  z.object({
    kind: z.literal("document"),
    url: HttpsUrl,
    mimeType: DocumentMimeType,
    sizeBytes: PositiveInt,
    title: z.string().min(1).max(400),
  }),
]);

export const POLL_DURATIONS = ["ONE_DAY", "THREE_DAYS", "SEVEN_DAYS", "FOURTEEN_DAYS"];
export const PollDuration = z.enum(POLL_DURATIONS);

export const Poll = z.object({
  question: filledText(140),
  options: z.array(filledText(30)).min(2).max(4),
  duration: PollDuration,
});

export const InstagramUsername = z.string().regex(/^[A-Za-z0-9._]{1,30}$/);

export const PostContent = z.object({
  text: z.string(),
  media: z.array(Media).default([]),
  poll: Poll.optional(),
  collaborators: z.array(InstagramUsername).min(1).max(10).optional(),
  trialReel: z.boolean().optional(),
});

export const ImageFacts = z.object({
  kind: z.literal("image"),
  mimeType: ImageMimeType,
  sizeBytes: PositiveInt,
  widthPx: PositiveInt,
  heightPx: PositiveInt,
});

export const MediaFactsSchema = z.discriminatedUnion("kind", [
  ImageFacts,
  z.object({
    kind: z.literal("video"),
    mimeType: VideoMimeType,
    sizeBytes: PositiveInt,
    widthPx: PositiveInt,
    heightPx: PositiveInt,
    durationSec: z.number().positive(),
  }),
  z.object({
    kind: z.literal("document"),
    mimeType: DocumentMimeType,
    sizeBytes: PositiveInt,
  }),
]);

export const ContentCredentials = z.enum(["kept", "lost"]);

export const DraftMedia = z.object({
  id: Id,
  fileName: z.string().min(1).max(255),
  facts: MediaFactsSchema,
  altText: z.string().max(1000).optional(),
  title: z.string().min(1).max(400).optional(),
  aiGenerated: z.boolean().optional(),
  contentCredentials: ContentCredentials.optional(),
});
