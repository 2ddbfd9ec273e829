import { test } from "node:test";
import assert from "node:assert/strict";
import {
  IMAGE_TARGET,
  StockPhoto,
  StockSearchQuery,
  VIDEO_TARGET,
  canvaExportTypeMatches,
  imageTargetIssues,
  videoTargetIssues,
} from "../src/index.js";
import { accepts, refuses } from "./helpers.js";

const MIB = 1048576;

test("videoTargetIssues", () => {
  const onTarget = { brand: "isom", videoCodec: "avc1", audioCodec: "mp4a", widthPx: 1080, heightPx: 1920, frameRate: 60, videoBitrateBps: 8000000, moovFirst: true };
  const cases = [
    ["on target", onTarget, 100 * MIB, []],
    ["60.4 frames per second", { ...onTarget, frameRate: 60.4 }, 100 * MIB, []],
    ["61 frames per second", { ...onTarget, frameRate: 61 }, 100 * MIB, ["frame_rate"]],
    ["QuickTime with H.264", { ...onTarget, brand: "qt  " }, 100 * MIB, ["container"]],
    ["no sound", { ...onTarget, audioCodec: null }, 100 * MIB, []],
    [
      "everything off",
      { brand: "qt  ", videoCodec: "hvc1", audioCodec: "opus", widthPx: 3840, heightPx: 2160, frameRate: 120, videoBitrateBps: 25000001, moovFirst: false },
      200 * MIB + 1,
      ["container", "video_codec", "audio_codec", "resolution", "frame_rate", "bitrate", "moov", "size"],
    ],
  ];
  for (const [name, facts, size, want] of cases) assert.deepEqual(videoTargetIssues(facts, size), want, name);
  assert.equal(VIDEO_TARGET.maxBytes, 209715200);
});

test("imageTargetIssues", () => {
  const cases = [
    ["PNG of 2000 × 2000 and 1 MiB", { mimeType: "image/png", widthPx: 2000, heightPx: 2000, sizeBytes: MIB }, ["type"]],
    ["JPEG at the JPEG limit", { mimeType: "image/jpeg", widthPx: 100, heightPx: 100, sizeBytes: 8355840 }, []],
    ["JPEG one byte over", { mimeType: "image/jpeg", widthPx: 100, heightPx: 100, sizeBytes: 8355841 }, ["size"]],
    ["GIF at the image limit", { mimeType: "image/gif", widthPx: 100, heightPx: 100, sizeBytes: 8388608 }, []],
    ["too many pixels", { mimeType: "image/jpeg", widthPx: 6000, heightPx: 6026, sizeBytes: 1 }, ["pixels"]],
  ];
  for (const [name, facts, want] of cases) assert.deepEqual(imageTargetIssues(facts), want, name);
  assert.deepEqual([IMAGE_TARGET.maxBytes, IMAGE_TARGET.jpegMaxBytes, IMAGE_TARGET.maxPixels], [8388608, 8355840, 36152320]);
});

test("stock search and photos", () => {
  refuses(StockSearchQuery, { query: "Berg", page: 0 });
  refuses(StockSearchQuery, { query: "Berg", page: 51 });
  assert.equal(accepts(StockSearchQuery, { query: "Berg", page: "3" }).page, 3);
  assert.deepEqual(accepts(StockSearchQuery, { query: "  Berg " }), { query: "Berg", page: 1, locale: "de" });
  refuses(StockSearchQuery, { query: " B " });
  const photo = {
    id: "123",
    thumbUrl: "https://images.pexels.com/photos/123/a.jpg?w=300",
    fullUrl: "https://images.pexels.com/photos/123/a.jpg?w=1200",
    width: 1200,
    height: 800,
    photographer: "Ada",
    photographerUrl: "https://www.pexels.com/@ada",
    pageUrl: "https://www.pexels.com/photo/123/",
    alt: "",
    avgColor: null,
  };
  accepts(StockPhoto, photo);
  refuses(StockPhoto, { ...photo, fullUrl: "https://evil.example/photos/123/a.jpg" });
  refuses(StockPhoto, { ...photo, thumbUrl: "http://images.pexels.com/photos/123/a.jpg" });
  refuses(StockPhoto, { ...photo, avgColor: "#12345" });
});

test("Canva export type check", () => {
  assert.equal(canvaExportTypeMatches("image", "image/png; charset=binary"), true);
  assert.equal(canvaExportTypeMatches("document", " application/pdf "), true);
  assert.equal(canvaExportTypeMatches("video", "image/png"), false);
});
