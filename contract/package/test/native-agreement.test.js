// The package and the native contract agree on draft records: every record the native conform
// step writes either reads through the package's DraftRecord to the same value, or departs
// from the package only where the native reading is knowingly more lenient (list lengths, the
// UUID pattern, integer maxima, positive durations, zone names, the cross-member rules), and
// then the package refuses it for exactly that reason.
//
// Records come from the native side's golden tables (contract/tests/golden/*.json: rows with
// the native conform output of each accepted input) and from the written forms below.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { DraftRecord } from "../src/index.js";
import { explains, nativeOnlyDepartures } from "./native-departures.js";
import { A, B, C, D } from "./helpers.js";

const goldenDir = new URL("../../tests/golden/", import.meta.url);

// Object keys sorted at every level, so that the package's member order and the native byte
// order compare equal.
function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value === null || typeof value !== "object") return value;
  return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sorted(value[k])]));
}

// The package keeps the trimmed value of the texts it trims; the native side keeps them as given.
function trimmedLikeThePackage(record) {
  const copy = structuredClone(record);
  const draft = copy.draft;
  if (draft.firstComment) draft.firstComment.text = draft.firstComment.text.trim();
  for (const variant of draft.variants ?? []) {
    if (variant.poll) {
      variant.poll.question = variant.poll.question.trim();
      variant.poll.options = variant.poll.options.map((o) => o.trim());
    }
  }
  return copy;
}

function checkAgreement(name, record) {
  const departures = nativeOnlyDepartures(record);
  const read = DraftRecord.safeParse(record);
  if (departures.length === 0) {
    if (!read.success) assert.fail(`${name}: valid for both, refused by the package: ${JSON.stringify(read.error.issues)}`);
    assert.deepEqual(sorted(read.data), sorted(trimmedLikeThePackage(record)), `${name}: read back unchanged`);
    return "both";
  }
  assert.equal(read.success, false, `${name}: native-only (${departures.map((d) => d.why).join(", ")}) but accepted`);
  const paths = read.error.issues.map((issue) => issue.path);
  assert.ok(
    explains(departures, paths),
    `${name}: refused for other reasons than ${JSON.stringify(departures)}: ${JSON.stringify(read.error.issues)}`,
  );
  return "native-only";
}

const at = "2026-11-02T08:00:00Z";
const image = (id, extra = {}) => ({
  facts: { heightPx: 1350, kind: "image", mimeType: "image/jpeg", sizeBytes: 1000, widthPx: 1080, ...extra },
  fileName: `${id}.jpg`,
  id,
});
const video = (id, durationSec) => ({
  facts: { durationSec, heightPx: 1920, kind: "video", mimeType: "video/mp4", sizeBytes: 1000, widthPx: 1080 },
  fileName: `${id}.mp4`,
  id,
});
const draft = (extra = {}) => ({
  channelIds: [A],
  createdAt: at,
  id: D,
  media: [],
  origin: { kind: "self" },
  sendTime: null,
  text: "Hallo",
  updatedAt: at,
  variants: [],
  ...extra,
});
const record = (extra = {}, postIds = []) => ({ draft: draft(extra), postIds });
const manyIds = (n) => Array.from({ length: n }, (_, i) => `${String(i).padStart(8, "0")}-0000-4000-8000-000000000000`);

// Records in the form the native conform step writes them (keys in byte order, ids lower case,
// timestamps in UTC, delays as numbers, empty optional lists left out).
const WRITTEN = [
  { name: "a plain draft", record: record() },
  {
    name: "everything a draft can hold",
    record: record(
      {
        channelIds: [A, B],
        firstComment: { channelIds: [A], delayMinutes: 5, text: "  Link im Kommentar  " },
        logo: false,
        media: [{ ...image(C), aiGenerated: true, altText: "", contentCredentials: "kept", title: "Titel" }],
        origin: { app: "Claude", kind: "assistant" },
        sendTime: { at: "2026-11-02T08:00:00.500Z", timeZone: "Europe/Berlin" },
        variants: [
          { channelId: A, media: [], poll: { duration: "ONE_DAY", options: [" Ja ", "Nein"], question: " Wie? " }, reshares: [{ channelId: C, delayMinutes: 1440 }], text: "" },
          { channelId: B, collaborators: ["ada.l_1"], trialReel: true, media: [video(D, 12.5)] },
        ],
      },
      [B],
    ),
  },
  { name: "a draft may reshare through one of its own channels", record: record({ channelIds: [A, B], variants: [{ channelId: A, reshares: [{ channelId: B, delayMinutes: 0 }] }] }) },
  { name: "25 channels", record: record({ channelIds: manyIds(25) }) },
  { name: "a video of 0 seconds", record: record({ media: [video(C, 0)] }) },
  { name: "a video of -1 seconds", record: record({ media: [video(C, -1)] }) },
  { name: "an id whose third group begins with d", record: record({ id: "0b5e8f3a-1c2d-de5f-8a9b-0c1d2e3f4a5b" }) },
  { name: "a post id with variant digit c", record: record({}, ["0b5e8f3a-1c2d-4e5f-ca9b-0c1d2e3f4a5b"]) },
  { name: "a poll with one option", record: record({ variants: [{ channelId: A, poll: { duration: "SEVEN_DAYS", options: ["nur"], question: "Q" } }] }) },
  { name: "a poll with five options", record: record({ variants: [{ channelId: A, poll: { duration: "SEVEN_DAYS", options: ["1", "2", "3", "4", "5"], question: "Q" } }] }) },
  { name: "eleven media", record: record({ media: manyIds(11).map((id) => image(id)) }) },
  { name: "eleven collaborators", record: record({ variants: [{ channelId: A, collaborators: Array(11).fill("ada") }] }) },
  { name: "an image wider than 2^53 - 1", record: record({ media: [image(C, { widthPx: 2 ** 60 })] }) },
  { name: "a zone name that is no zone", record: record({ sendTime: { at, timeZone: "Europe/Atlantis" } }) },
  { name: "a first comment for no channel", record: record({ firstComment: { channelIds: [], delayMinutes: 0, text: "x" } }) },
  { name: "a channel chosen twice", record: record({ channelIds: [A, A] }) },
  { name: "a variant for an unchosen channel", record: record({ variants: [{ channelId: B }] }) },
  { name: "two variants for one channel", record: record({ variants: [{ channelId: A }, { channelId: A, text: "b" }] }) },
  { name: "one account resharing twice", record: record({ variants: [{ channelId: A, reshares: [{ channelId: B, delayMinutes: 0 }, { channelId: B, delayMinutes: 60 }] }] }) },
  { name: "a first comment for an unchosen channel", record: record({ firstComment: { channelIds: [B], delayMinutes: 60, text: "x" } }) },
];

test("records as the native side writes them", () => {
  const kinds = WRITTEN.map((row) => checkAgreement(row.name, row.record));
  assert.ok(kinds.includes("both") && kinds.includes("native-only"));
});

// The native side's golden tables: rows {name, type (Draft or DraftRecord), input, output or
// error, js}. A row with an output is accepted natively; js "refuse" marks the native-only ones.
// A Draft row's output reads in the package as {draft: output, postIds: []}.
function goldenRows() {
  if (!existsSync(goldenDir)) return [];
  const rows = [];
  for (const file of readdirSync(goldenDir).filter((f) => f.endsWith(".json")).sort()) {
    const table = JSON.parse(readFileSync(new URL(file, goldenDir), "utf8"));
    for (const row of table.rows ?? []) rows.push({ file, ...row });
  }
  return rows;
}

test("the native golden tables' conform outputs", (t) => {
  const rows = goldenRows().filter((row) => "output" in row && (row.type === "Draft" || row.type === "DraftRecord"));
  if (rows.length === 0) {
    t.skip("no native golden table under contract/tests/golden");
    return;
  }
  const tally = { both: 0, "native-only": 0 };
  for (const row of rows) {
    const asRecord = row.type === "Draft" ? { draft: row.output, postIds: [] } : row.output;
    const name = `${row.file}: ${row.name}`;
    const marked = row.js === "refuse" ? "native-only" : "both";
    const judged = nativeOnlyDepartures(asRecord).length > 0 ? "native-only" : "both";
    assert.equal(judged, marked, `${name}: the table and the package's list of native departures disagree`);
    tally[checkAgreement(name, asRecord)] += 1;
  }
  assert.ok(tally.both > 0 && tally["native-only"] > 0, JSON.stringify(tally));
});
