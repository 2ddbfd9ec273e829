import { test } from "node:test";
import assert from "node:assert/strict";
import {
  API_ENDPOINTS,
  AccountSettingsPatch,
  ApiError,
  ConnectRedeemRequest,
  ContactRequest,
  MEDIA_FILE_EXTENSIONS,
  MediaUploadRequest,
  Me,
  SchedulePostRequest,
  UPLOAD_SLOT_WINDOW_MS,
  UpdatePostRequest,
  apiPath,
  approvalLevel,
  approvalSettings,
  draftClientRef,
  mediaTypeExtensions,
} from "../src/index.js";
import { A, B, C, accepts, messages, refuses } from "./helpers.js";

test("approval level and settings map onto each other", () => {
  const cases = [
    [{ requireApproval: true, assistantMayApprove: false }, "in_app"],
    [{ requireApproval: true, assistantMayApprove: true }, "on_command"],
    [{ requireApproval: false, assistantMayApprove: false }, "off"],
    [{ requireApproval: false, assistantMayApprove: true }, "off"],
  ];
  for (const [settings, level] of cases) assert.equal(approvalLevel(settings), level, JSON.stringify(settings));
  assert.deepEqual(approvalSettings("on_command"), { requireApproval: true, assistantMayApprove: true });
  assert.deepEqual(approvalSettings("off"), { requireApproval: false, assistantMayApprove: false });
  assert.deepEqual(approvalSettings("in_app"), { requireApproval: true, assistantMayApprove: false });
});

test("request refinements", () => {
  assert.deepEqual(messages(AccountSettingsPatch, {}), ["mindestens ein Feld"]);
  accepts(AccountSettingsPatch, { locale: "en" });
  assert.deepEqual(messages(UpdatePostRequest, { version: 3 }), ["nichts zu ändern"]);
  assert.deepEqual(accepts(UpdatePostRequest, { version: 3, poll: null }), { version: 3, poll: null });
  const sendTime = { at: "2026-11-02T09:00:00+01:00", timeZone: "Europe/Berlin" };
  refuses(SchedulePostRequest, { sendTime, channelIds: [], text: "x" });
  accepts(SchedulePostRequest, { sendTime, channelIds: [A], text: "x" });
  assert.deepEqual(
    messages(SchedulePostRequest, {
      sendTime,
      channelIds: [A, B],
      text: "x",
      variants: [{ channelId: A, reshares: [{ channelId: B, delayMinutes: 0 }] }],
    }),
    ["Teilen über einen selbst gewählten Kanal"],
  );
});

test("body limits", () => {
  const video = { kind: "video", mimeType: "video/mp4", widthPx: 1, heightPx: 1, durationSec: 1 };
  accepts(MediaUploadRequest, { ...video, sizeBytes: 314572800 });
  refuses(MediaUploadRequest, { ...video, sizeBytes: 314572801 });
  refuses(ConnectRedeemRequest, { code: "x".repeat(15) });
  accepts(ConnectRedeemRequest, { code: "x".repeat(128) });
  refuses(ConnectRedeemRequest, { code: "x".repeat(129) });
  const me = accepts(Me, {
    accountId: A,
    email: "a@example.com",
    settings: { locale: "de", timeZone: "Europe/Berlin", requireApproval: true, assistantMayApprove: false },
  });
  assert.deepEqual(me.terms, { acceptedVersion: null, pending: null });
  const contact = { name: "Ada", email: "ada@example.com", message: "Hallo\nWelt\r\n\tEnde", locale: "de" };
  assert.equal(accepts(ContactRequest, contact).website, "");
  refuses(ContactRequest, { ...contact, name: "Ada\nLovelace" });
  refuses(ContactRequest, { ...contact, message: "Seite\fzwei" });
  refuses(ContactRequest, { ...contact, website: "w".repeat(201) });
});

test("ApiError keeps every channel's issues in order", () => {
  const body = {
    error: {
      code: "content_invalid",
      message: "passt nicht",
      issues: [
        { channelId: A, issues: [{ code: "media_required" }] },
        { channelId: C, issues: [{ code: "text_too_long", limit: 3000, actual: 3001 }, { code: "poll_not_supported" }] },
      ],
    },
  };
  assert.deepEqual(accepts(ApiError, body), body);
  refuses(ApiError, { error: { code: "teapot", message: "" } });
});

test("endpoint table, path filling, client reference and file extensions", () => {
  assert.equal(API_ENDPOINTS.length, 27);
  assert.equal(new Set(API_ENDPOINTS.map((e) => `${e.method} ${e.path}`)).size, 27);
  assert.equal(apiPath("/posts/{postId}/cancel", { postId: "a/b c" }), "/posts/a%2Fb%20c/cancel");
  assert.equal(draftClientRef({ id: A, updatedAt: "2026-11-02T09:00:00.123Z" }), `${A}@2026-11-02T09:00:00.123Z`);
  assert.equal(draftClientRef(A, "2026-11-02T09:00:00Z"), `${A}@2026-11-02T09:00:00Z`);
  assert.equal(UPLOAD_SLOT_WINDOW_MS, 7500000);
  assert.equal(mediaTypeExtensions, MEDIA_FILE_EXTENSIONS);
  assert.equal(MEDIA_FILE_EXTENSIONS["video/quicktime"], "mov");
  assert.equal(MEDIA_FILE_EXTENSIONS["image/webp"], undefined);
  assert.equal(MEDIA_FILE_EXTENSIONS.constructor, undefined);
});
