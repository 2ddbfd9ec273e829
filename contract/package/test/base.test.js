import { test } from "node:test";
import assert from "node:assert/strict";
import {
  Channel,
  Id,
  Media,
  Poll,
  PostContent,
  Timestamp,
  channelPlatform,
  kindPlatform,
  readEach,
  DraftMedia,
} from "../src/index.js";
import { A, accepts, astral, messages, refuses } from "./helpers.js";

test("Id: the UUID forms the contract takes", () => {
  const cases = [
    { name: "lower case", value: A, ok: true },
    { name: "upper case kept as given", value: A.toUpperCase(), ok: true },
    { name: "nil UUID", value: "00000000-0000-0000-0000-000000000000", ok: true },
    { name: "all-f UUID", value: "ffffffff-ffff-ffff-ffff-ffffffffffff", ok: true },
    { name: "version digit 0", value: "0b5e8f3a-1c2d-0e5f-8a9b-0c1d2e3f4a5b", ok: false },
    { name: "variant digit c", value: "0b5e8f3a-1c2d-4e5f-ca9b-0c1d2e3f4a5b", ok: false },
    { name: "no hyphens", value: "0b5e8f3a1c2d4e5f8a9b0c1d2e3f4a5b", ok: false },
    { name: "braced", value: `{${A}}`, ok: false },
  ];
  for (const c of cases) {
    const read = Id.safeParse(c.value);
    assert.equal(read.success, c.ok, c.name);
    if (c.ok) assert.equal(read.data, c.value, `${c.name}: value unchanged`);
  }
});

test("Timestamp: RFC 3339 with offset, real calendar days, seconds required", () => {
  const cases = [
    ["2028-02-29T10:00:00Z", true, "leap day of a leap year"],
    ["2026-02-29T10:00:00Z", false, "leap day of a common year"],
    ["2100-02-29T10:00:00Z", false, "century without leap day"],
    ["2000-02-29T10:00:00Z", true, "leap century"],
    ["2026-11-02T09:00Z", false, "no seconds"],
    ["2026-11-02T09:00:00.123456789+05:30", true, "nine-digit fraction and offset"],
    ["2026-11-02t09:00:00z", false, "lower-case t and z"],
    ["2026-11-02T24:00:00Z", false, "hour 24"],
    ["2026-11-02T09:00:00", false, "no offset"],
    ["2026-04-31T09:00:00Z", false, "April 31"],
  ];
  for (const [value, ok, name] of cases) assert.equal(Timestamp.safeParse(value).success, ok, name);
});

test("filledText through Poll: trimming, one issue for blank, code-point lengths", () => {
  const poll = (question, options = ["Ja", "Nein"]) => ({ question, options, duration: "ONE_DAY" });
  assert.equal(accepts(Poll, poll("  Wie gehts?  ")).question, "Wie gehts?");
  assert.deepEqual(messages(Poll, poll("     ")).length, 1, "only spaces: one issue");
  refuses(Poll, poll("Frage", ["Ja", "   "]));
  refuses(Poll, poll("Frage", ["1", "2", "3", "4", "5"]));
  refuses(Poll, poll("Frage", ["nur eine"]));
  accepts(Poll, poll("Frage", [astral(30), "b"]));
  refuses(Poll, poll("Frage", [astral(31), "b"]));
  accepts(Poll, poll("x".repeat(140)));
  refuses(Poll, poll("x".repeat(141)));
});

test("PostContent: media defaults to empty, unnamed keys are dropped", () => {
  const read = accepts(PostContent, { text: "Hallo", extra: 1 });
  assert.deepEqual(read, { text: "Hallo", media: [] });
});

test("Channel kinds and their platforms", () => {
  refuses(Channel, { kind: "facebook_page", pageId: "12a4" });
  const member = accepts(Channel, { kind: "linkedin_member", memberId: "Ab_9-x" });
  assert.equal(channelPlatform(member), "linkedin");
  refuses(Channel, { kind: "linkedin_organization", organizationId: "1".repeat(21) });
  refuses(Channel, { kind: "instagram_account", igUserId: "1" });
  refuses(Channel, { kind: "mastodon", id: "1" });
  assert.deepEqual(
    ["linkedin_member", "linkedin_organization", "facebook_page", "instagram_account"].map(kindPlatform),
    ["linkedin", "linkedin", "facebook", "instagram"],
  );
});

test("Media: positive integers, https addresses, document titles", () => {
  const image = { kind: "image", url: "https://cdn.example/a.jpg", mimeType: "image/jpeg", sizeBytes: 10, widthPx: 10, heightPx: 10 };
  accepts(Media, image);
  refuses(Media, { ...image, widthPx: 0 });
  refuses(Media, { ...image, widthPx: 1.5 });
  refuses(Media, { ...image, url: "http://cdn.example/a.jpg" });
  refuses(Media, { ...image, url: "https://" });
  refuses(Media, { ...image, mimeType: "image/webp" });
  const video = { kind: "video", url: "https://x.example/v.mp4", mimeType: "video/mp4", sizeBytes: 1, durationSec: 0, widthPx: 1, heightPx: 1 };
  refuses(Media, video);
  accepts(Media, { ...video, durationSec: 0.5 });
  refuses(Media, { kind: "document", url: "https://x.example/a.pdf", mimeType: "application/pdf", sizeBytes: 1, title: "" });
});

test("DraftMedia: file name and text limits", () => {
  const medium = { id: "0b5e8f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b", fileName: "a.jpg", facts: { kind: "document", mimeType: "application/pdf", sizeBytes: 3 } };
  accepts(DraftMedia, { ...medium, altText: "" });
  refuses(DraftMedia, { ...medium, title: "" });
  refuses(DraftMedia, { ...medium, fileName: "" });
  refuses(DraftMedia, { ...medium, fileName: "f".repeat(256) });
  refuses(DraftMedia, { ...medium, contentCredentials: "gone" });
});

test("readEach counts what it cannot read and keeps the order of the rest", () => {
  const result = readEach(Id, [A, "kaputt", A.toUpperCase()]);
  assert.deepEqual(result, { items: [A, A.toUpperCase()], unreadable: 1 });
  assert.deepEqual(readEach(Id, "not a list"), { items: [], unreadable: 0 });
});
