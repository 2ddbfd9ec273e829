import { test } from "node:test";
import assert from "node:assert/strict";
import {
  CAPABILITIES,
  ContentIssue,
  LITTLE_TEXT_RESERVED,
  MEDIA_MAX_BYTES,
  escapeLittleText,
  textLength,
  validateContent,
} from "../src/index.js";
import { accepts } from "./helpers.js";

const MIB = 1048576;
const image = (widthPx, heightPx, extra = {}) => ({ kind: "image", mimeType: "image/jpeg", sizeBytes: 1000, widthPx, heightPx, ...extra });
const video = (extra = {}) => ({ kind: "video", mimeType: "video/mp4", sizeBytes: 1000, widthPx: 1080, heightPx: 1920, durationSec: 10, ...extra });
const pdf = (extra = {}) => ({ kind: "document", mimeType: "application/pdf", sizeBytes: 1000, ...extra });
const poll = { question: "Q?", options: ["a", "b"], duration: "ONE_DAY" };

test("validateContent: order of the checks and the limits", () => {
  const cases = [
    {
      name: "linkedin: 2998 plain characters and one @ count 3000",
      platform: "linkedin",
      content: { text: "a".repeat(2998) + "@", media: [] },
      issues: [],
    },
    {
      name: "linkedin: 2999 plain characters and one @ count 3001",
      platform: "linkedin",
      content: { text: "a".repeat(2999) + "@", media: [] },
      issues: [{ code: "text_too_long", limit: 3000, actual: 3001 }],
    },
    {
      name: "facebook: an astral emoji counts two UTF-16 units",
      platform: "facebook",
      content: { text: "a".repeat(63205) + "😀", media: [] },
      issues: [{ code: "text_too_long", limit: 63206, actual: 63207 }],
    },
    {
      name: "instagram: blank text and no media gives only media_required",
      platform: "instagram",
      content: { text: "   ", media: [] },
      issues: [{ code: "media_required" }],
    },
    {
      name: "linkedin: blank text, no media, a poll: nothing about text or media",
      platform: "linkedin",
      content: { text: " ", media: [], poll },
      issues: [],
    },
    {
      name: "facebook: blank text and no media",
      platform: "facebook",
      content: { text: "\n", media: [] },
      issues: [{ code: "text_or_media_required" }],
    },
    {
      name: "instagram: ratio 0.8 passes",
      platform: "instagram",
      content: { text: "x", media: [image(1080, 1350)] },
      issues: [],
    },
    {
      name: "instagram: ratio just under 4:5",
      platform: "instagram",
      content: { text: "x", media: [image(1080, 1351)] },
      issues: [{ code: "image_aspect_ratio", mediaIndex: 0, min: "4:5", max: "1.91:1", actual: 1080 / 1351 }],
    },
    {
      name: "instagram: ratio 1.91 passes",
      platform: "instagram",
      content: { text: "x", media: [image(1910, 1000)] },
      issues: [],
    },
    {
      name: "linkedin: too large and too many pixels, in this order",
      platform: "linkedin",
      content: { text: "x", media: [image(7000, 6000, { mimeType: "image/png", sizeBytes: 9000000 })] },
      issues: [
        { code: "image_too_large", mediaIndex: 0, limit: 8388608, actual: 9000000 },
        { code: "image_too_many_pixels", mediaIndex: 0, limit: 36152320, actual: 42000000 },
      ],
    },
    {
      name: "instagram: image type, size exactly at the limit passes",
      platform: "instagram",
      content: { text: "x", media: [image(1000, 1000, { mimeType: "image/png", sizeBytes: 8 * MIB })] },
      issues: [{ code: "image_type_not_allowed", mediaIndex: 0, actual: "image/png" }],
    },
    {
      name: "instagram: one byte over the image limit",
      platform: "instagram",
      content: { text: "x", media: [image(1000, 1000, { sizeBytes: 8 * MIB + 1 })] },
      issues: [{ code: "image_too_large", mediaIndex: 0, limit: 8388608, actual: 8388609 }],
    },
    {
      name: "facebook: a video gives video_not_supported and nothing else for it",
      platform: "facebook",
      content: { text: "x", media: [video({ mimeType: "video/quicktime", durationSec: 1, sizeBytes: 900 * MIB })] },
      issues: [{ code: "video_not_supported", mediaIndex: 0 }],
    },
    {
      name: "linkedin: a video among images, then its own checks",
      platform: "linkedin",
      content: {
        text: "x",
        media: [image(100, 100), image(100, 100), video({ mimeType: "video/quicktime", durationSec: 2, sizeBytes: 200 * MIB + 1 })],
      },
      issues: [
        { code: "video_not_alone", mediaIndex: 2 },
        { code: "video_type_not_allowed", mediaIndex: 2, actual: "video/quicktime" },
        { code: "video_too_short", mediaIndex: 2, limit: 3, actual: 2 },
        { code: "video_too_large", mediaIndex: 2, limit: 209715200, actual: 209715201 },
      ],
    },
    {
      name: "instagram: videos may stand in a carousel; too long",
      platform: "instagram",
      content: { text: "x", media: [image(1000, 1000), video({ durationSec: 901 })] },
      issues: [{ code: "video_too_long", mediaIndex: 1, limit: 900, actual: 901 }],
    },
    {
      name: "linkedin: a PDF with an image",
      platform: "linkedin",
      content: { text: "x", media: [pdf(), image(100, 100)] },
      issues: [{ code: "document_not_alone", mediaIndex: 0 }],
    },
    {
      name: "linkedin: a PDF with an image and a poll",
      platform: "linkedin",
      content: { text: "x", media: [pdf({ sizeBytes: 50 * MIB + 1 }), image(100, 100)], poll },
      issues: [
        { code: "document_not_alone", mediaIndex: 0 },
        { code: "document_too_large", mediaIndex: 0, limit: 52428800, actual: 52428801 },
        { code: "poll_with_media" },
      ],
    },
    {
      name: "instagram: a PDF is not supported and nothing else is checked for it",
      platform: "instagram",
      content: { text: "x", media: [pdf({ sizeBytes: 900 * MIB })] },
      issues: [{ code: "document_not_supported", mediaIndex: 0 }],
    },
    {
      name: "linkedin: ten media",
      platform: "linkedin",
      content: { text: "x", media: Array.from({ length: 10 }, () => image(100, 100)) },
      issues: [{ code: "too_many_media", limit: 9, actual: 10 }],
    },
    {
      name: "facebook: a poll is not supported",
      platform: "facebook",
      content: { text: "x", media: [], poll },
      issues: [{ code: "poll_not_supported" }],
    },
    {
      name: "instagram: trial reel with two videos",
      platform: "instagram",
      content: { text: "x", media: [video(), video()], trialReel: true },
      issues: [{ code: "trial_reel_requires_video" }],
    },
    {
      name: "instagram: trial reel with one video passes",
      platform: "instagram",
      content: { text: "x", media: [video()], trialReel: true },
      issues: [],
    },
    {
      name: "linkedin: trial reel is not supported",
      platform: "linkedin",
      content: { text: "x", media: [], trialReel: true },
      issues: [{ code: "trial_reel_not_supported" }],
    },
    {
      name: "instagram: four collaborators",
      platform: "instagram",
      content: { text: "x", media: [image(1000, 1000)], collaborators: ["a", "b", "c", "d"] },
      issues: [{ code: "too_many_collaborators", limit: 3, actual: 4 }],
    },
    {
      name: "linkedin: one collaborator",
      platform: "linkedin",
      content: { text: "x", media: [], collaborators: ["a"] },
      issues: [{ code: "collaborators_not_supported" }],
    },
  ];
  for (const c of cases) {
    const issues = validateContent(c.content, c.platform);
    assert.deepEqual(issues, c.issues, c.name);
    for (const issue of issues) accepts(ContentIssue, issue);
  }
});

test("LinkedIn's reserved characters count twice", () => {
  assert.equal(LITTLE_TEXT_RESERVED.length, 14);
  assert.equal(escapeLittleText("a_b*(c)"), "a\\_b\\*\\(c\\)");
  assert.equal(textLength(LITTLE_TEXT_RESERVED, "linkedin"), 28);
  assert.equal(textLength(LITTLE_TEXT_RESERVED, "facebook"), 14);
  assert.equal(textLength("😀", "instagram"), 2);
});

test("derived constants", () => {
  assert.equal(MEDIA_MAX_BYTES, 314572800);
  assert.deepEqual(Object.keys(CAPABILITIES), ["linkedin", "facebook", "instagram"]);
  assert.equal(ContentIssue.options.length, 26);
});
