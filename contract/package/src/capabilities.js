// What each platform accepts (CAPABILITIES) and the pure check that lists why a platform would
// refuse a post's content (validateContent). No state, no I/O.
//
// Invariants: every comparison with a limit is strict (a value equal to its limit passes);
// issues come in the order of the checks, media in list order; text limits count UTF-16 units,
// LinkedIn's after escaping its reserved characters.
import { z } from "zod";
import { Id, NonNegativeInt } from "./base.js";

export const MIB = 1048576;

export const CAPABILITIES = Object.freeze({
  linkedin: Object.freeze({
    platform: "linkedin",
    maxTextLength: 3000,
    mediaRequired: false,
    maxMediaCount: 9,
    image: Object.freeze({
      mimeTypes: Object.freeze(["image/jpeg", "image/png", "image/gif"]),
      maxBytes: 8 * MIB,
      maxPixels: 36152320,
      aspectRatio: null,
    }),
    video: Object.freeze({
      mimeTypes: Object.freeze(["video/mp4"]),
      minDurationSec: 3,
      maxDurationSec: 1800,
      maxBytes: 200 * MIB,
    }),
    videoInCarousel: false,
    canDelete: true,
    extras: Object.freeze({
      document: Object.freeze({ mimeTypes: Object.freeze(["application/pdf"]), maxBytes: 50 * MIB }),
      poll: true,
      maxCollaborators: 0,
      trialReel: false,
      reshare: true,
      firstCommentMaxLength: 2000,
    }),
  }),
  facebook: Object.freeze({
    platform: "facebook",
    maxTextLength: 63206,
    mediaRequired: false,
    maxMediaCount: 10,
    image: Object.freeze({
      mimeTypes: Object.freeze(["image/jpeg", "image/png"]),
      maxBytes: null,
      maxPixels: null,
      aspectRatio: null,
    }),
    video: null,
    videoInCarousel: false,
    canDelete: true,
    extras: Object.freeze({
      document: null,
      poll: false,
      maxCollaborators: 0,
      trialReel: false,
      reshare: false,
      firstCommentMaxLength: 2000,
    }),
  }),
  instagram: Object.freeze({
    platform: "instagram",
    maxTextLength: 2200,
    mediaRequired: true,
    maxMediaCount: 10,
    image: Object.freeze({
      mimeTypes: Object.freeze(["image/jpeg"]),
      maxBytes: 8 * MIB,
      maxPixels: null,
      aspectRatio: Object.freeze({ min: 4 / 5, max: 1.91, minLabel: "4:5", maxLabel: "1.91:1" }),
    }),
    video: Object.freeze({
      mimeTypes: Object.freeze(["video/mp4", "video/quicktime"]),
      minDurationSec: 3,
      maxDurationSec: 900,
      maxBytes: 300 * MIB,
    }),
    videoInCarousel: true,
    canDelete: false,
    extras: Object.freeze({
      document: null,
      poll: false,
      maxCollaborators: 3,
      trialReel: true,
      reshare: false,
      firstCommentMaxLength: 2000,
    }),
  }),
});

const capabilityList = () => Object.values(CAPABILITIES);

// The largest single medium any platform takes; bounds an upload request.
export const MEDIA_MAX_BYTES = Math.max(
  ...capabilityList().flatMap((c) => [
    c.image?.maxBytes ?? 0,
    c.video?.maxBytes ?? 0,
    c.extras.document?.maxBytes ?? 0,
  ]),
);

export const FIRST_COMMENT_MAX_LENGTH = Math.max(
  ...capabilityList().map((c) => c.extras.firstCommentMaxLength),
);

export const LITTLE_TEXT_RESERVED = "\\|{}@[]()<>*_~";

export function escapeLittleText(text) {
  let out = "";
  for (const ch of text) out += LITTLE_TEXT_RESERVED.includes(ch) ? "\\" + ch : ch;
  return out;
}

export function littleTextLength(text) {
  return escapeLittleText(text).length;
}

export function textLength(text, platform) {
  return platform === "linkedin" ? littleTextLength(text) : text.length;
}

const limitActual = { limit: z.number(), actual: z.number() };
const at = { mediaIndex: NonNegativeInt };
const issue = (code, fields = {}) => z.object({ code: z.literal(code), ...fields });

export const ContentIssue = z.discriminatedUnion("code", [
  issue("text_or_media_required"),
  issue("media_required"),
  issue("text_too_long", limitActual),
  issue("too_many_media", limitActual),
  issue("video_not_supported", at),
  issue("video_not_alone", at),
  issue("image_type_not_allowed", { ...at, actual: z.string() }),
  issue("image_too_large", { ...at, ...limitActual }),
  issue("image_too_many_pixels", { ...at, ...limitActual }),
  issue("image_aspect_ratio", { ...at, min: z.string(), max: z.string(), actual: z.number() }),
  issue("video_type_not_allowed", { ...at, actual: z.string() }),
  issue("video_too_short", { ...at, ...limitActual }),
  issue("video_too_long", { ...at, ...limitActual }),
  issue("video_too_large", { ...at, ...limitActual }),
  issue("document_not_supported", at),
  issue("document_not_alone", at),
  issue("document_too_large", { ...at, ...limitActual }),
  issue("poll_not_supported"),
  issue("poll_with_media"),
  issue("collaborators_not_supported"),
  issue("too_many_collaborators", limitActual),
  issue("trial_reel_not_supported"),
  issue("trial_reel_requires_video"),
  issue("first_comment_too_long", limitActual),
  issue("reshare_not_supported"),
  issue("reshare_channel_invalid", { channelId: Id }),
]);

function imageIssues(cap, medium, mediaIndex, issues) {
  const image = cap.image;
  if (!image.mimeTypes.includes(medium.mimeType)) {
    issues.push({ code: "image_type_not_allowed", mediaIndex, actual: medium.mimeType });
  }
  if (image.maxBytes != null && medium.sizeBytes > image.maxBytes) {
    issues.push({ code: "image_too_large", mediaIndex, limit: image.maxBytes, actual: medium.sizeBytes });
  }
  const pixels = medium.widthPx * medium.heightPx;
  if (image.maxPixels != null && pixels > image.maxPixels) {
    issues.push({ code: "image_too_many_pixels", mediaIndex, limit: image.maxPixels, actual: pixels });
  }
  const ratio = medium.widthPx / medium.heightPx;
  const range = image.aspectRatio;
  if (range != null && (ratio < range.min || ratio > range.max)) {
    issues.push({ code: "image_aspect_ratio", mediaIndex, min: range.minLabel, max: range.maxLabel, actual: ratio });
  }
}

function documentIssues(cap, medium, mediaIndex, count, issues) {
  const document = cap.extras.document;
  if (document == null) {
    issues.push({ code: "document_not_supported", mediaIndex });
    return;
  }
  if (count > 1) issues.push({ code: "document_not_alone", mediaIndex });
  if (medium.sizeBytes > document.maxBytes) {
    issues.push({ code: "document_too_large", mediaIndex, limit: document.maxBytes, actual: medium.sizeBytes });
  }
}

function videoIssues(cap, medium, mediaIndex, count, issues) {
  const video = cap.video;
  if (video == null) {
    issues.push({ code: "video_not_supported", mediaIndex });
    return;
  }
  if (count > 1 && !cap.videoInCarousel) issues.push({ code: "video_not_alone", mediaIndex });
  if (!video.mimeTypes.includes(medium.mimeType)) {
    issues.push({ code: "video_type_not_allowed", mediaIndex, actual: medium.mimeType });
  }
  if (medium.durationSec < video.minDurationSec) {
    issues.push({ code: "video_too_short", mediaIndex, limit: video.minDurationSec, actual: medium.durationSec });
  }
  if (medium.durationSec > video.maxDurationSec) {
    issues.push({ code: "video_too_long", mediaIndex, limit: video.maxDurationSec, actual: medium.durationSec });
  }
  if (medium.sizeBytes > video.maxBytes) {
    issues.push({ code: "video_too_large", mediaIndex, limit: video.maxBytes, actual: medium.sizeBytes });
  }
}

// content: {text, media (facts or Media values), poll?, collaborators?, trialReel?}.
export function validateContent(content, platform) {
  const cap = CAPABILITIES[platform];
  const issues = [];
  const media = content.media ?? [];
  const hasText = (content.text ?? "").trim() !== "";
  const hasPoll = content.poll != null;

  if (cap.mediaRequired && media.length === 0) issues.push({ code: "media_required" });
  else if (!hasText && media.length === 0 && !hasPoll) issues.push({ code: "text_or_media_required" });

  const counted = textLength(content.text ?? "", platform);
  if (counted > cap.maxTextLength) {
    issues.push({ code: "text_too_long", limit: cap.maxTextLength, actual: counted });
  }
  if (media.length > cap.maxMediaCount) {
    issues.push({ code: "too_many_media", limit: cap.maxMediaCount, actual: media.length });
  }

  media.forEach((medium, i) => {
    if (medium.kind === "image") imageIssues(cap, medium, i, issues);
    else if (medium.kind === "document") documentIssues(cap, medium, i, media.length, issues);
    else if (medium.kind === "video") videoIssues(cap, medium, i, media.length, issues);
  });

  if (hasPoll) {
    if (cap.extras.poll) {
      if (media.length > 0) issues.push({ code: "poll_with_media" });
    } else {
      issues.push({ code: "poll_not_supported" });
    }
  }
  const collaborators = content.collaborators ?? [];
  if (collaborators.length > 0) {
    if (cap.extras.maxCollaborators === 0) issues.push({ code: "collaborators_not_supported" });
    else if (collaborators.length > cap.extras.maxCollaborators) {
      issues.push({ code: "too_many_collaborators", limit: cap.extras.maxCollaborators, actual: collaborators.length });
    }
  }
  if (content.trialReel === true) {
    if (cap.extras.trialReel) {
      if (!(media.length === 1 && media[0].kind === "video")) issues.push({ code: "trial_reel_requires_video" });
    } else {
      issues.push({ code: "trial_reel_not_supported" });
    }
  }
  return issues;
}

// Names the web user interface's modules use for the same rules.
export { validateContent as contentIssues, textLength as platformTextLength };
