// What the native reading accepts and the package refuses, judged from a draft record as the
// native conform step writes it. Each departure names the path the package reports it at, so a
// test can check that the package refuses a native-only record for exactly these reasons.
import { isValidTimeZone } from "../src/index.js";

const UUID = /^([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[1-8][0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}|00000000-0000-0000-0000-000000000000|ffffffff-ffff-ffff-ffff-ffffffffffff)$/;
const MAX_SAFE = Number.MAX_SAFE_INTEGER;

function lengthDepartures(list, min, max, path, out) {
  if (!Array.isArray(list)) return;
  if (list.length < min || list.length > max) out.push({ why: "list length", path });
}

function uuidDeparture(value, path, out) {
  if (typeof value === "string" && !UUID.test(value)) out.push({ why: "UUID pattern", path });
}

// Integers above 2^53 − 1 survive the native reading but lose precision in JSON.parse; the raw
// text tells them apart, so the caller passes it.
function factsDepartures(facts, path, out) {
  if (facts === null || typeof facts !== "object") return;
  for (const key of ["sizeBytes", "widthPx", "heightPx"]) {
    if (typeof facts[key] === "number" && facts[key] > MAX_SAFE) out.push({ why: "integer maximum", path: [...path, key] });
  }
  if (facts.kind === "video" && !(facts.durationSec > 0)) out.push({ why: "durationSec not positive", path: [...path, "durationSec"] });
}

function mediaDepartures(media, path, out) {
  if (!Array.isArray(media)) return;
  lengthDepartures(media, 0, 10, path, out);
  media.forEach((medium, i) => {
    uuidDeparture(medium.id, [...path, i, "id"], out);
    factsDepartures(medium.facts, [...path, i, "facts"], out);
  });
}

export function nativeOnlyDepartures(record) {
  const out = [];
  const draft = record.draft;
  const at = (...path) => ["draft", ...path];
  (record.postIds ?? []).forEach((id, i) => uuidDeparture(id, ["postIds", i], out));
  uuidDeparture(draft.id, at("id"), out);
  lengthDepartures(draft.channelIds, 0, 20, at("channelIds"), out);
  (draft.channelIds ?? []).forEach((id, i) => uuidDeparture(id, at("channelIds", i), out));
  mediaDepartures(draft.media, at("media"), out);
  lengthDepartures(draft.variants, 0, 20, at("variants"), out);
  (draft.variants ?? []).forEach((variant, i) => {
    uuidDeparture(variant.channelId, at("variants", i, "channelId"), out);
    mediaDepartures(variant.media, at("variants", i, "media"), out);
    if (variant.collaborators !== undefined) {
      lengthDepartures(variant.collaborators, 1, 10, at("variants", i, "collaborators"), out);
    }
    if (variant.poll !== undefined) lengthDepartures(variant.poll.options, 2, 4, at("variants", i, "poll", "options"), out);
    if (variant.reshares !== undefined) {
      lengthDepartures(variant.reshares, 0, 20, at("variants", i, "reshares"), out);
      variant.reshares.forEach((r, k) => uuidDeparture(r.channelId, at("variants", i, "reshares", k, "channelId"), out));
    }
  });
  if (draft.firstComment !== undefined) {
    lengthDepartures(draft.firstComment.channelIds, 1, 20, at("firstComment", "channelIds"), out);
    draft.firstComment.channelIds.forEach((id, j) => uuidDeparture(id, at("firstComment", "channelIds", j), out));
  }
  if (draft.sendTime !== null && draft.sendTime !== undefined && !isValidTimeZone(draft.sendTime.timeZone)) {
    out.push({ why: "unknown time zone", path: at("sendTime", "timeZone") });
  }
  // The cross-member rules are the draft save's business natively, not the reading's.
  const chosen = draft.channelIds ?? [];
  const cross = [];
  if (new Set(chosen).size !== chosen.length) cross.push(at("channelIds"));
  const seen = new Set();
  (draft.variants ?? []).forEach((variant, i) => {
    if (!chosen.includes(variant.channelId) || seen.has(variant.channelId)) cross.push(at("variants", i, "channelId"));
    seen.add(variant.channelId);
    const sharers = (variant.reshares ?? []).map((r) => r.channelId);
    if (new Set(sharers).size !== sharers.length) cross.push(at("variants", i, "reshares"));
  });
  (draft.firstComment?.channelIds ?? []).forEach((id, j) => {
    if (!chosen.includes(id)) cross.push(at("firstComment", "channelIds", j));
  });
  for (const path of cross) out.push({ why: "composition rule", path });
  return out;
}

// The package reports a list-length or pattern fault at the list or the text, a composition
// rule only when the shapes all read; a departure is explained when some issue lies at or
// under its path.
export function explains(departures, issuePaths) {
  const key = (path) => JSON.stringify(path);
  const under = (issuePath, path) => key(issuePath.slice(0, path.length)) === key(path);
  return issuePaths.every((issuePath) => departures.some((d) => under(issuePath, d.path) || under(d.path, issuePath)));
}
