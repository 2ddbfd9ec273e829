import { test } from "node:test";
import assert from "node:assert/strict";
import {
  AppUpdateCheck,
  AppUpdateProgress,
  BACKUP_MAX_BYTES,
  BACKUP_UPLOAD_WINDOW_MS,
  BackupEnvelope,
  BackupUploadRequest,
  CalendarEntries,
  LibraryImage,
  LogoSettings,
  appleCalendarActive,
  appleCalendarOn,
  appleCalendarReady,
  calendarStates,
  isCalendarPostState,
  logoApplies,
  logoBox,
  logoPlacement,
  logoSampleBox,
  logoVariantFor,
  logoWanted,
  meanLuma,
  toMcpLibraryImage,
  transferTimeoutMs,
} from "../src/index.js";
import { A, B, C, accepts, messages, refuses } from "./helpers.js";

test("transferTimeoutMs", () => {
  const cases = [[0, 60000], [1, 61000], [125000, 61000], [125001, 62000], [BACKUP_MAX_BYTES, 480000]];
  for (const [bytes, want] of cases) assert.equal(transferTimeoutMs(bytes), want, `${bytes} bytes`);
  assert.equal(BACKUP_UPLOAD_WINDOW_MS, 660000);
});

test("logoBox", () => {
  const cases = [
    { name: "bottom right, medium", medium: [1000, 500], logo: [200, 100], corner: "bottom_right", size: "medium", want: { left: 810, top: 405, width: 150, height: 75 } },
    { name: "top left keeps the margins", medium: [1000, 500], logo: [200, 100], corner: "top_left", size: "medium", want: { left: 40, top: 20, width: 150, height: 75 } },
    { name: "a tall logo on a low medium gets its full height", medium: [2000, 100], logo: [10, 1000], corner: "bottom_left", size: "large", want: { left: 80, top: 0, width: 440, height: 100 } },
    { name: "ten pixels wide, small: one pixel", medium: [10, 10], logo: [50, 50], corner: "top_right", size: "small", want: { left: 9, top: 0, width: 1, height: 1 } },
    { name: "halves round upward", medium: [25, 25], logo: [1, 1], corner: "top_left", size: "small", want: { left: 1, top: 1, width: 3, height: 3 } },
  ];
  for (const c of cases) {
    const [width, height] = c.medium;
    const [lw, lh] = c.logo;
    assert.deepEqual(logoBox({ width, height }, { width: lw, height: lh }, c.corner, c.size), c.want, c.name);
  }
  assert.deepEqual(logoSampleBox({ width: 1000, height: 500 }, "bottom_right", "medium"), { left: 810, top: 330, width: 150, height: 150 });
  assert.equal(logoPlacement, logoBox);
});

test("logo choice", () => {
  const both = { light: { fileName: "l.png", mimeType: "image/png" }, dark: { fileName: "d.png", mimeType: "image/png" }, corner: "top_left", size: "small", defaultOn: true };
  assert.equal(logoVariantFor(128, both), "light");
  assert.equal(logoVariantFor(128.5, both), "dark");
  assert.equal(logoVariantFor(255, { ...both, dark: undefined }), "light");
  assert.equal(logoVariantFor(0, { ...both, light: undefined }), "dark");
  assert.equal(meanLuma(new Uint8ClampedArray([255, 255, 255, 255, 0, 0, 0, 255])), 127.5);
  assert.equal(meanLuma(new Uint8ClampedArray([10, 20, 30])), 0, "no whole pixel");
  assert.equal(logoApplies({ logo: false }, both), false);
  assert.equal(logoApplies({}, both), true);
  assert.equal(logoApplies({ logo: true }, null), false);
  assert.equal(logoWanted, logoApplies);
  accepts(LogoSettings, { dark: both.dark, corner: "bottom_left", size: "large", defaultOn: false });
  assert.deepEqual(messages(LogoSettings, { corner: "bottom_left", size: "large", defaultOn: false }), ["kein Logo hinterlegt"]);
  refuses(LogoSettings, { ...both, corner: "middle" });
});

test("library images", () => {
  const image = {
    id: A,
    fileName: `${A}.jpg`,
    thumbFileName: `${B}.png`,
    facts: { kind: "image", mimeType: "image/jpeg", sizeBytes: 100, widthPx: 800, heightPx: 600 },
    name: "Sommer",
    addedAt: "2026-11-02T09:00:00Z",
    usedAt: null,
  };
  accepts(LibraryImage, image);
  refuses(LibraryImage, { ...image, fileName: `${A.toUpperCase()}.jpg` });
  refuses(LibraryImage, { ...image, fileName: `${A}.mp4` });
  refuses(LibraryImage, { ...image, usedAt: undefined });
  assert.deepEqual(toMcpLibraryImage(image), { id: A, name: "Sommer", widthPx: 800, heightPx: 600, addedAt: image.addedAt, usedAt: null });
});

test("backup bodies", () => {
  const envelope = {
    cipher: "xchacha20poly1305",
    ciphertext: "AAAA",
    format: 1,
    kdf: { algorithm: "argon2id", iterations: 3, memoryKib: 65536, parallelism: 1, salt: "c2FsdHNhbHRzYWx0c2FsdA==", version: 19 },
    nonce: "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
  };
  accepts(BackupEnvelope, envelope);
  refuses(BackupEnvelope, { ...envelope, kdf: { ...envelope.kdf, memoryKib: 8191 } });
  refuses(BackupEnvelope, { ...envelope, kdf: { ...envelope.kdf, parallelism: 9 } });
  refuses(BackupEnvelope, { ...envelope, nonce: "not base64!" });
  refuses(BackupEnvelope, { ...envelope, format: 2 });
  refuses(BackupUploadRequest, { sizeBytes: BACKUP_MAX_BYTES + 1, baseRevision: null });
  refuses(BackupUploadRequest, { sizeBytes: 1, baseRevision: null, discardUploadIds: [A, B, C, A] });
  accepts(BackupUploadRequest, { sizeBytes: 1, baseRevision: 2, discardUploadIds: [A, B, C] });
});

test("calendar entries and Apple Calendar state", () => {
  const entry = {
    postId: A,
    title: "Beitrag",
    titleFromText: true,
    notes: "",
    start: "2026-11-02T09:00:00Z",
    end: "2026-11-02T09:30:00Z",
    timeZone: "Europe/Berlin",
    url: null,
    reminderMinutes: 40320,
  };
  const doc = (postUrl) => ({
    postUrlPrefix: "https://app.example/p/",
    postUrlSuffix: "?k=0123456789ab",
    since: "2026-11-01T00:00:00Z",
    enabled: true,
    entries: [{ entry, postUrl }],
  });
  accepts(CalendarEntries, doc("https://app.example/p/1?k=0123456789ab"));
  assert.deepEqual(messages(CalendarEntries, doc("https://other.example/p/1?k=0123456789ab")), ["postUrl ohne postUrlPrefix oder postUrlSuffix"]);
  refuses(CalendarEntries, { ...doc("https://app.example/p/1?k=0123456789ab"), postUrlPrefix: "ftp://app.example/p/" });
  refuses(CalendarEntries, { ...doc("x"), entries: [{ entry: { ...entry, reminderMinutes: 40321 }, postUrl: "https://app.example/p/1?k=0123456789ab" }] });
  const status = { available: true, access: "full", calendar: true, settingsUrl: "app-settings:" };
  assert.equal(appleCalendarReady(status), true);
  assert.equal(appleCalendarReady({ ...status, access: "write_only" }), false);
  assert.equal(appleCalendarActive(false, status), false);
  assert.equal(appleCalendarOn, appleCalendarActive);
  assert.deepEqual(["scheduled", "awaiting_approval", "cancelled", "unclear"].map(isCalendarPostState), [true, false, false, true]);
  assert.equal(calendarStates.length, 5);
});

test("update bodies", () => {
  accepts(AppUpdateCheck, { updatedBy: "app", currentVersion: "1.2.3", available: { version: "1.3.0-beta.1", publishedAt: null } });
  refuses(AppUpdateCheck, { updatedBy: "app", currentVersion: "1.2", available: null });
  refuses(AppUpdateCheck, { updatedBy: "steam", currentVersion: "1.2.3", available: null });
  accepts(AppUpdateProgress, { downloaded: 0, total: null });
  refuses(AppUpdateProgress, { downloaded: 0, total: 0 });
});
