import { test } from "node:test";
import assert from "node:assert/strict";
import {
  Draft,
  DraftRecord,
  SEND_TIME_GRACE_MS,
  SendTime,
  channelContent,
  checkComposition,
  checkCompositionRequest,
  compositionIssues,
  contentForChannel,
  isValidTimeZone,
  resolveLocalTime,
  sendTimeIsPast,
  snapReshareDelay,
  wallTime,
  wallTimeOf,
} from "../src/index.js";
import { A, B, C, D, accepts, astral, issuesOf, messages } from "./helpers.js";

test("resolveLocalTime across clock changes", () => {
  const cases = [
    { name: "Berlin winter time", local: "2026-11-02T09:00", zone: "Europe/Berlin", want: { ok: true, sendTime: { at: "2026-11-02T09:00:00+01:00", timeZone: "Europe/Berlin" }, ambiguous: false } },
    { name: "Berlin spring gap", local: "2026-03-29T02:30", zone: "Europe/Berlin", want: { ok: false, reason: "nonexistent" } },
    { name: "Berlin autumn overlap takes the earlier", local: "2026-10-25T02:30", zone: "Europe/Berlin", want: { ok: true, sendTime: { at: "2026-10-25T02:30:00+02:00", timeZone: "Europe/Berlin" }, ambiguous: true } },
    { name: "New York spring gap", local: "2026-03-08T02:15", zone: "America/New_York", want: { ok: false, reason: "nonexistent" } },
    { name: "New York overlap", local: "2026-11-01T01:30", zone: "America/New_York", want: { ok: true, sendTime: { at: "2026-11-01T01:30:00-04:00", timeZone: "America/New_York" }, ambiguous: true } },
    { name: "half-hour zone", local: "2026-06-01T12:00:30", zone: "Asia/Kolkata", want: { ok: true, sendTime: { at: "2026-06-01T12:00:30+05:30", timeZone: "Asia/Kolkata" }, ambiguous: false } },
    { name: "UTC", local: "2026-11-02T09:00", zone: "UTC", want: { ok: true, sendTime: { at: "2026-11-02T09:00:00+00:00", timeZone: "UTC" }, ambiguous: false } },
    { name: "seconds kept", local: "2026-11-02T09:00:59", zone: "Europe/Berlin", want: { ok: true, sendTime: { at: "2026-11-02T09:00:59+01:00", timeZone: "Europe/Berlin" }, ambiguous: false } },
    { name: "February 30", local: "2026-02-30T10:00", zone: "Europe/Berlin", want: { ok: false, reason: "invalid" } },
    { name: "hour 24", local: "2026-11-02T24:00", zone: "Europe/Berlin", want: { ok: false, reason: "invalid" } },
    { name: "minute 60", local: "2026-11-02T10:60", zone: "Europe/Berlin", want: { ok: false, reason: "invalid" } },
    { name: "year below 100", local: "0099-01-01T10:00", zone: "Europe/Berlin", want: { ok: false, reason: "invalid" } },
    { name: "unknown zone", local: "2026-11-02T09:00", zone: "Europe/Atlantis", want: { ok: false, reason: "invalid" } },
    { name: "no minutes", local: "2026-11-02T09", zone: "UTC", want: { ok: false, reason: "invalid" } },
  ];
  for (const c of cases) assert.deepEqual(resolveLocalTime(c.local, c.zone), c.want, c.name);
});

test("a resolved time reads as a SendTime", () => {
  const resolved = resolveLocalTime("2026-10-25T02:30", "Europe/Berlin");
  assert.deepEqual(accepts(SendTime, resolved.sendTime), resolved.sendTime);
  assert.deepEqual(messages(SendTime, { at: "2026-10-25T02:30:00Z", timeZone: "Mars/Base" }), ["unknown IANA time zone"]);
});

test("wallTime cuts the fraction and adds the zone's offset", () => {
  assert.equal(wallTime("2026-11-02T08:00:00.500Z", "Europe/Berlin"), "2026-11-02T09:00:00");
  assert.equal(wallTime("2026-07-01T22:30:00Z", "Europe/Berlin"), "2026-07-02T00:30:00");
  assert.equal(wallTimeOf, wallTime);
  assert.equal(isValidTimeZone(""), false);
  assert.equal(isValidTimeZone("Europe/Berlin"), true);
});

test("snapReshareDelay", () => {
  for (const [minutes, want] of [[0, 0], [15, 15], [20, 60], [1441, 1440], [-3, 0], [180, 180], [181, 1440]]) {
    assert.equal(snapReshareDelay(minutes), want, `${minutes}`);
  }
});

test("checkComposition and checkCompositionRequest: paths, messages and rules", () => {
  const cases = [
    {
      name: "a channel twice is reported once",
      composition: { channelIds: [A, A], variants: [] },
      draft: [{ path: ["channelIds"], message: "Kanal doppelt", rule: "channel_twice" }],
    },
    {
      name: "variant for an unchosen channel, then a second variant for one channel",
      composition: { channelIds: [A], variants: [{ channelId: B }, { channelId: A }, { channelId: A }] },
      draft: [
        { path: ["variants", 0, "channelId"], message: "Fassung für einen nicht gewählten Kanal", rule: "variant_unchosen" },
        { path: ["variants", 2, "channelId"], message: "zwei Fassungen für einen Kanal", rule: "variant_twice" },
      ],
    },
    {
      name: "one account resharing twice",
      composition: { channelIds: [A], variants: [{ channelId: A, reshares: [{ channelId: B, delayMinutes: 0 }, { channelId: B, delayMinutes: 15 }] }] },
      draft: [{ path: ["variants", 0, "reshares"], message: "Konto teilt doppelt", rule: "reshare_twice" }],
    },
    {
      name: "first comment for an unchosen channel at its index",
      composition: { channelIds: [A, B], variants: [], firstComment: { text: "x", channelIds: [A, C], delayMinutes: 0 } },
      draft: [{ path: ["firstComment", "channelIds", 1], message: "Kommentar für einen nicht gewählten Kanal", rule: "comment_unchosen" }],
    },
    {
      name: "resharing through an own channel is only a request's fault",
      composition: { channelIds: [A, B], variants: [{ channelId: A, reshares: [{ channelId: C, delayMinutes: 0 }, { channelId: B, delayMinutes: 60 }] }] },
      draft: [],
      request: [{ path: ["variants", 0, "reshares", 1, "channelId"], message: "Teilen über einen selbst gewählten Kanal", rule: "reshare_own_channel" }],
    },
  ];
  for (const c of cases) {
    const sink = [];
    checkComposition(c.composition, sink);
    assert.deepEqual(sink, c.draft, `${c.name} (draft)`);
    const requestSink = [];
    checkCompositionRequest(c.composition, requestSink);
    assert.deepEqual(requestSink, [...c.draft, ...(c.request ?? [])], `${c.name} (request)`);
  }
});

const now = "2026-11-01T10:00:00Z";
const draft = (extra = {}) => ({
  id: D,
  channelIds: [A],
  text: "Hallo",
  media: [],
  variants: [],
  sendTime: null,
  origin: { kind: "self" },
  createdAt: now,
  updatedAt: now,
  ...extra,
});

test("Draft: the composition rules make a draft unreadable as a whole", () => {
  accepts(Draft, draft());
  assert.deepEqual(issuesOf(Draft, draft({ variants: [{ channelId: B }] })), [
    { path: ["variants", 0, "channelId"], message: "Fassung für einen nicht gewählten Kanal" },
  ]);
  // A draft may hold a reshare through one of its own channels; a request may not.
  accepts(Draft, draft({ channelIds: [A, B], variants: [{ channelId: A, reshares: [{ channelId: B, delayMinutes: 0 }] }] }));
  const read = accepts(Draft, { id: D, channelIds: [], text: "", sendTime: null, origin: { kind: "assistant", app: "Claude" }, createdAt: now, updatedAt: now });
  assert.deepEqual([read.media, read.variants], [[], []], "media and variants default to empty");
  assert.deepEqual(issuesOf(Draft, draft({ sendTime: { at: now, timeZone: "Nowhere/City" } })), [
    { path: ["sendTime", "timeZone"], message: "unknown IANA time zone" },
  ]);
  const comment = accepts(Draft, draft({ firstComment: { text: "  Link  ", channelIds: [A], delayMinutes: 5 } }));
  assert.equal(comment.firstComment.text, "Link");
  accepts(DraftRecord, { draft: draft(), postIds: [] });
});

test("first comment lengths: code points for the schema, UTF-16 units for the platform", () => {
  const composition = (text) => ({ channelIds: [A], text: "x", media: [], variants: [], firstComment: { text, channelIds: [A], delayMinutes: 0 } });
  const channels = [{ id: A, platform: "linkedin" }];
  const fits = "a".repeat(1998) + astral(1);
  accepts(Draft, draft({ firstComment: composition(fits).firstComment }));
  assert.deepEqual(compositionIssues(composition(fits), channels, (m) => m), []);
  const over = "a".repeat(1999) + astral(1);
  accepts(Draft, draft({ firstComment: composition(over).firstComment }));
  assert.deepEqual(compositionIssues(composition(over), channels, (m) => m), [
    { channelId: A, issues: [{ code: "first_comment_too_long", limit: 2000, actual: 2001 }] },
  ]);
});

test("channelContent: the first variant decides", () => {
  const photo = { id: "m1" };
  const composition = {
    channelIds: [A, B, C],
    text: "shared",
    media: [photo],
    variants: [
      { channelId: A, media: [] },
      { channelId: B, text: "own", poll: { question: "q" }, reshares: [{ channelId: D, delayMinutes: 15 }] },
      { channelId: B, text: "ignored" },
    ],
    firstComment: { text: "comment", channelIds: [B], delayMinutes: 60 },
  };
  assert.deepEqual(channelContent(composition, A), { text: "shared", media: [], reshares: [], firstComment: null, customized: true });
  assert.deepEqual(channelContent(composition, B), {
    text: "own",
    media: [photo],
    poll: { question: "q" },
    reshares: [{ channelId: D, delayMinutes: 15 }],
    firstComment: { text: "comment", delayMinutes: 60 },
    customized: true,
  });
  assert.deepEqual(channelContent(composition, C), { text: "shared", media: [photo], reshares: [], firstComment: null, customized: false });
  assert.equal(contentForChannel, channelContent);
});

test("compositionIssues: reshares, unknown channels and unknown facts", () => {
  const E = "4f9c2d7e-5a6b-4c93-8edf-4a5b6c7d8e9f";
  const channels = [
    { id: A, platform: "linkedin" },
    { id: B, platform: "linkedin" },
    { id: C, platform: "facebook" },
    { id: D, platform: "facebook" },
    { id: E, platform: "instagram" },
  ];
  const reshareVia = (channelId, via) => ({ channelId, reshares: [{ channelId: via, delayMinutes: 0 }] });
  const base = { text: "x", media: [] };
  const cases = [
    { name: "linkedin through an unchosen linkedin channel", composition: { ...base, channelIds: [A], variants: [reshareVia(A, B)] }, want: [] },
    {
      name: "linkedin through a chosen channel",
      composition: { ...base, channelIds: [A, B], variants: [reshareVia(A, B)] },
      want: [{ channelId: A, issues: [{ code: "reshare_channel_invalid", channelId: B }] }],
    },
    {
      name: "linkedin through a facebook channel",
      composition: { ...base, channelIds: [A], variants: [reshareVia(A, C)] },
      want: [{ channelId: A, issues: [{ code: "reshare_channel_invalid", channelId: C }] }],
    },
    {
      name: "facebook through facebook: reshare_not_supported only",
      composition: { ...base, channelIds: [C], variants: [reshareVia(C, D)] },
      want: [{ channelId: C, issues: [{ code: "reshare_not_supported" }] }],
    },
    {
      name: "a channel that is not connected is skipped",
      composition: { ...base, text: "", channelIds: ["5a0d3e8f-6b7c-4da4-9fe0-5b6c7d8e9fa0"] },
      want: [],
    },
    {
      name: "instagram with only a medium of unknown facts",
      composition: { ...base, channelIds: [E], media: [{ id: "unknown" }] },
      want: [{ channelId: E, issues: [{ code: "media_required" }] }],
    },
  ];
  const factsOf = (medium) => (medium.id === "unknown" ? "unknown" : medium);
  for (const c of cases) assert.deepEqual(compositionIssues(c.composition, channels, factsOf), c.want, c.name);
});

test("sendTimeIsPast: the grace behind the clock is the boundary", () => {
  const now = Date.parse("2026-05-01T12:00:00Z");
  const cases = [
    { name: "ahead", at: now + 1, want: false },
    { name: "now", at: now, want: false },
    { name: "at the grace", at: now - SEND_TIME_GRACE_MS, want: false },
    { name: "one millisecond beyond", at: now - SEND_TIME_GRACE_MS - 1, want: true },
  ];
  for (const c of cases) assert.equal(sendTimeIsPast(c.at, now), c.want, c.name);
});
