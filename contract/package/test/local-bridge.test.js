import { test } from "node:test";
import assert from "node:assert/strict";
import {
  BRIDGE_UNKNOWN_PATH,
  BridgeAddMedia,
  BridgeCall,
  BridgeReply,
  BridgeToolCall,
  ClaudeStatus,
  LOCAL_BRIDGE_ROUTES,
  isUnknownPathError,
  readLibraryEntries,
} from "../src/index.js";
import { A, B, accepts, refuses } from "./helpers.js";

test("bridge bodies", () => {
  refuses(BridgeReply, { status: 199, body: null });
  refuses(BridgeReply, { status: 600, body: null });
  accepts(BridgeReply, { status: 200, body: null });
  accepts(BridgeReply, { status: 599, body: { any: "thing" } });
  refuses(BridgeCall, { id: "", action: "tool", body: {} });
  const media = { draftId: A, expectedUpdatedAt: "2026-11-02T09:00:00Z" };
  refuses(BridgeAddMedia, { ...media, filePath: "/".repeat(4097) });
  accepts(BridgeAddMedia, { ...media, filePath: "/".repeat(4096) });
  refuses(BridgeToolCall, { app: "Claude", name: "list_drafts", input: {} });
  assert.equal(accepts(BridgeToolCall, { app: " Claude ", name: "list_posts", input: {} }).app, "Claude");
  accepts(ClaudeStatus, { available: true, extension: "enabled", extensionVersion: "0.4.1", lastContactAt: null });
  refuses(ClaudeStatus, { available: true, extension: "enabled", extensionVersion: "v0.4", lastContactAt: null });
});

test("library entries that do not read are passed over", () => {
  const image = {
    id: A,
    fileName: `${A}.jpg`,
    thumbFileName: `${B}.jpg`,
    facts: { kind: "image", mimeType: "image/jpeg", sizeBytes: 1, widthPx: 1, heightPx: 1 },
    name: "a",
    addedAt: "2026-11-02T09:00:00Z",
    usedAt: null,
  };
  const entries = readLibraryEntries({
    images: [
      { image, thumbJpegBase64: "AAAA" },
      { image: { ...image, name: "" }, thumbJpegBase64: null },
      { image: { ...image, id: B }, thumbJpegBase64: null },
    ],
    total: 3,
  });
  assert.deepEqual(entries.map((e) => e.image.id), [A, B]);
});

test("unknown path answers and the route table", () => {
  assert.equal(isUnknownPathError(404, { error: "not_found", message: BRIDGE_UNKNOWN_PATH }), true);
  assert.equal(isUnknownPathError(404, { error: "not_found", message: "Entwurf fehlt" }), false);
  assert.equal(isUnknownPathError(400, { error: "not_found", message: BRIDGE_UNKNOWN_PATH }), false);
  assert.equal(LOCAL_BRIDGE_ROUTES.length, 13);
  assert.ok(LOCAL_BRIDGE_ROUTES.every((r) => r.path.startsWith("/v1/")));
});
