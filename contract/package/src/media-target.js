// What an imported image or video must be like to be sent unchanged, and the checks that list
// how a medium misses that target.
//
// Invariant: the byte and pixel targets are the smallest limits any platform sets, so a medium
// on target passes every platform's size checks.
import { z } from "zod";
import { CAPABILITIES } from "./capabilities.js";

const caps = Object.values(CAPABILITIES);
const smallest = (values) => Math.min(...values.filter((v) => v != null));

export const C2PA_HEADROOM_BYTES = 32768;
export const IMAGE_MAX_BYTES = smallest(caps.map((c) => c.image.maxBytes));

export const VIDEO_TARGET = Object.freeze({
  mimeType: "video/mp4",
  videoCodecs: Object.freeze(["avc1", "avc3"]),
  audioCodecs: Object.freeze(["mp4a"]),
  maxLongSidePx: 1920,
  maxFrameRate: 60,
  maxBitrateBps: 25000000,
  moovFirst: true,
  maxBytes: smallest(caps.map((c) => c.video?.maxBytes)),
});

export const IMAGE_TARGET = Object.freeze({
  mimeType: "image/jpeg",
  keep: Object.freeze(["image/gif"]),
  maxBytes: IMAGE_MAX_BYTES,
  jpegMaxBytes: IMAGE_MAX_BYTES - C2PA_HEADROOM_BYTES,
  maxPixels: smallest(caps.map((c) => c.image.maxPixels)),
});

export const MediaConvertProgress = z.object({ fileName: z.string(), fraction: z.number().min(0).max(1) });
export const MediaConvertErrorCode = z.enum(["codec_missing", "convert_failed", "unsupported"]);
export const MEDIA_CONVERT_PROGRESS_EVENT = "media-convert-progress";

// Half a frame of tolerance: 60.4 frames per second still counts as 60.
const FRAME_RATE_TOLERANCE = 0.5;

export function videoTargetIssues(facts, sizeBytes) {
  const issues = [];
  if (facts.brand === "qt  ") issues.push("container");
  if (!VIDEO_TARGET.videoCodecs.includes(facts.videoCodec)) issues.push("video_codec");
  if (facts.audioCodec != null && !VIDEO_TARGET.audioCodecs.includes(facts.audioCodec)) issues.push("audio_codec");
  if (Math.max(facts.widthPx, facts.heightPx) > VIDEO_TARGET.maxLongSidePx) issues.push("resolution");
  if (facts.frameRate > VIDEO_TARGET.maxFrameRate + FRAME_RATE_TOLERANCE) issues.push("frame_rate");
  if (facts.videoBitrateBps > VIDEO_TARGET.maxBitrateBps) issues.push("bitrate");
  if (facts.moovFirst === false) issues.push("moov");
  if (sizeBytes > VIDEO_TARGET.maxBytes) issues.push("size");
  return issues;
}

export function imageTargetIssues(facts) {
  const issues = [];
  const isJpeg = facts.mimeType === IMAGE_TARGET.mimeType;
  if (!isJpeg && !IMAGE_TARGET.keep.includes(facts.mimeType)) issues.push("type");
  if (facts.widthPx * facts.heightPx > IMAGE_TARGET.maxPixels) issues.push("pixels");
  if (facts.sizeBytes > (isJpeg ? IMAGE_TARGET.jpegMaxBytes : IMAGE_TARGET.maxBytes)) issues.push("size");
  return issues;
}
