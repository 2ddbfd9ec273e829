// Time zones, send times and compositions: how a local wall-clock time in an IANA zone becomes
// an exact instant (clock changes included) and back, and the cross-field rules of a
// composition (the shared part of a draft or a scheduling request) with its per-channel view.
//
// Invariants: offsets come from the runtime's Intl time-zone data only; `resolveLocalTime`
// never throws (bad input and gaps are answers); the composition messages are the ones the
// native draft save repeats, so they must not change.
import { z } from "zod";
import { Id, Timestamp, filledText, InstagramUsername, Poll, DraftMedia } from "./base.js";
import { CAPABILITIES, FIRST_COMMENT_MAX_LENGTH, validateContent } from "./capabilities.js";

export const MINUTE_MS = 60000;
export const DAY_MS = 86400000;

const formatters = new Map();

function formatterFor(timeZone) {
  let formatter = formatters.get(timeZone);
  if (formatter === undefined) {
    formatter = new Intl.DateTimeFormat("en-US", {
      timeZone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    formatters.set(timeZone, formatter);
  }
  return formatter;
}

export function isValidTimeZone(timeZone) {
  if (typeof timeZone !== "string" || timeZone === "") return false;
  try {
    formatterFor(timeZone);
    return true;
  } catch {
    return false;
  }
}

export const TimeZone = z.string().min(1).refine(isValidTimeZone, { message: "unknown IANA time zone" });

export const SendTime = z.object({ at: Timestamp, timeZone: TimeZone });

// How far a send time may lie behind the service's clock and still be accepted: a post sent "now"
// is stamped when the user presses the button and reaches the service a moment later.
export const SEND_TIME_GRACE_MS = 60000;

export function sendTimeIsPast(instantMs, nowMs) {
  return instantMs < nowMs - SEND_TIME_GRACE_MS;
}

export const LOCAL_DATE_TIME_PATTERN = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/;
export const LocalDateTime = z.string().regex(LOCAL_DATE_TIME_PATTERN);

// The zone's offset from UTC at an instant, in milliseconds.
export function offsetMs(instantMs, timeZone) {
  const parts = {};
  for (const part of formatterFor(timeZone).formatToParts(new Date(instantMs))) parts[part.type] = part.value;
  const asUtc = Date.UTC(
    Number(parts.year),
    Number(parts.month) - 1,
    Number(parts.day),
    Number(parts.hour),
    Number(parts.minute),
    Number(parts.second),
  );
  return asUtc - Math.floor(instantMs / 1000) * 1000;
}

function formatWall(utcMs) {
  return new Date(utcMs).toISOString().slice(0, 19);
}

function two(n) {
  return String(n).padStart(2, "0");
}

function formatWithOffset(instantMs, offset) {
  const sign = offset < 0 ? "-" : "+";
  const minutes = Math.floor(Math.abs(offset) / MINUTE_MS);
  return `${formatWall(instantMs + offset)}${sign}${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
}

function parseLocal(local) {
  const [datePart, timePart] = local.split("T");
  const [year, month, day] = datePart.split("-").map(Number);
  const [hour, minute, second = 0] = timePart.split(":").map(Number);
  const value = Date.UTC(year, month - 1, day, hour, minute, second);
  if (!Number.isFinite(value)) return null;
  if (!formatWall(value).startsWith(datePart)) return null;
  if (hour >= 24 || minute >= 60 || second >= 60) return null;
  return value;
}

export function resolveLocalTime(local, timeZone) {
  if (typeof local !== "string" || !LOCAL_DATE_TIME_PATTERN.test(local) || !isValidTimeZone(timeZone)) {
    return { ok: false, reason: "invalid" };
  }
  const value = parseLocal(local);
  if (value === null) return { ok: false, reason: "invalid" };
  const offsets = [...new Set([offsetMs(value - DAY_MS, timeZone), offsetMs(value + DAY_MS, timeZone)])];
  const selected = offsets
    .map((offset) => value - offset)
    .filter((candidate) => candidate + offsetMs(candidate, timeZone) === value)
    .sort((a, b) => a - b);
  if (selected.length === 0) return { ok: false, reason: "nonexistent" };
  const first = selected[0];
  return {
    ok: true,
    sendTime: { at: formatWithOffset(first, offsetMs(first, timeZone)), timeZone },
    ambiguous: selected.length > 1,
  };
}

export function wallTime(at, timeZone) {
  const instant = Date.parse(at);
  return formatWall(instant + offsetMs(instant, timeZone));
}

export const FIRST_COMMENT_DELAYS = Object.freeze([0, 5, 60]);
export const RESHARE_DELAYS = Object.freeze([0, 15, 60, 180, 1440]);

export function snapReshareDelay(minutes) {
  return RESHARE_DELAYS.find((delay) => delay >= minutes) ?? RESHARE_DELAYS[RESHARE_DELAYS.length - 1];
}

export const FirstComment = z.object({
  text: filledText(FIRST_COMMENT_MAX_LENGTH),
  channelIds: z.array(Id).min(1).max(20),
  delayMinutes: z.literal([...FIRST_COMMENT_DELAYS]),
});

export const Reshare = z.object({
  channelId: Id,
  delayMinutes: z.literal([...RESHARE_DELAYS]),
});

export const channelExtrasShape = {
  poll: Poll.optional(),
  collaborators: z.array(InstagramUsername).min(1).max(10).optional(),
  trialReel: z.boolean().optional(),
  reshares: z.array(Reshare).max(20).optional(),
};
export const ChannelExtras = z.object(channelExtrasShape);

export function channelVariant(medium) {
  return z.object({
    channelId: Id,
    text: z.string().max(70000).optional(),
    media: z.array(medium).max(10).optional(),
    ...channelExtrasShape,
  });
}

function channelIdList(minChannels) {
  const list = z.array(Id);
  return (minChannels > 0 ? list.min(minChannels) : list).max(20);
}

export function compositionShape(medium, minChannels) {
  return {
    channelIds: channelIdList(minChannels),
    text: z.string().max(70000),
    media: z.array(medium).max(10).default([]),
    variants: z.array(channelVariant(medium)).max(20).default([]),
    firstComment: FirstComment.optional(),
  };
}

// The composition rules, each by the name an issue carries (`params.rule` of a zod issue, `rule`
// of a plain one), with its message: the user's text, which the composer and the native store
// share; a reader that speaks to someone else chooses its own text by the rule's name.
export const COMPOSITION_RULES = Object.freeze({
  channel_twice: "Kanal doppelt",
  variant_unchosen: "Fassung für einen nicht gewählten Kanal",
  variant_twice: "zwei Fassungen für einen Kanal",
  reshare_twice: "Konto teilt doppelt",
  comment_unchosen: "Kommentar für einen nicht gewählten Kanal",
  reshare_own_channel: "Teilen über einen selbst gewählten Kanal",
});

// A sink is a zod refinement context (addIssue) or a plain array of {path, message, rule}.
function report(sink, path, rule) {
  const message = COMPOSITION_RULES[rule];
  if (typeof sink.addIssue === "function") sink.addIssue({ code: "custom", path, message, params: { rule } });
  else sink.push({ path, message, rule });
}

export function checkComposition(composition, sink) {
  const channelIds = composition.channelIds ?? [];
  const chosen = new Set(channelIds);
  if (chosen.size !== channelIds.length) report(sink, ["channelIds"], "channel_twice");
  const seen = new Set();
  (composition.variants ?? []).forEach((variant, i) => {
    if (!chosen.has(variant.channelId)) report(sink, ["variants", i, "channelId"], "variant_unchosen");
    if (seen.has(variant.channelId)) report(sink, ["variants", i, "channelId"], "variant_twice");
    seen.add(variant.channelId);
    const sharers = (variant.reshares ?? []).map((reshare) => reshare.channelId);
    if (new Set(sharers).size !== sharers.length) report(sink, ["variants", i, "reshares"], "reshare_twice");
  });
  (composition.firstComment?.channelIds ?? []).forEach((id, j) => {
    if (!chosen.has(id)) report(sink, ["firstComment", "channelIds", j], "comment_unchosen");
  });
}

export function checkCompositionRequest(composition, sink) {
  checkComposition(composition, sink);
  const chosen = new Set(composition.channelIds ?? []);
  (composition.variants ?? []).forEach((variant, i) => {
    (variant.reshares ?? []).forEach((reshare, k) => {
      if (chosen.has(reshare.channelId)) report(sink, ["variants", i, "reshares", k, "channelId"], "reshare_own_channel");
    });
  });
}

export function channelContent(composition, channelId) {
  const variant = (composition.variants ?? []).find((v) => v.channelId === channelId);
  const view = {
    text: variant?.text !== undefined ? variant.text : composition.text,
    media: variant?.media !== undefined ? variant.media : (composition.media ?? []),
  };
  if (variant?.poll !== undefined) view.poll = variant.poll;
  if (variant?.collaborators !== undefined) view.collaborators = variant.collaborators;
  if (variant?.trialReel !== undefined) view.trialReel = variant.trialReel;
  view.reshares = variant?.reshares ?? [];
  const comment = composition.firstComment;
  view.firstComment =
    comment != null && comment.channelIds.includes(channelId)
      ? { text: comment.text, delayMinutes: comment.delayMinutes }
      : null;
  view.customized = variant !== undefined && (variant.text !== undefined || variant.media !== undefined);
  return view;
}

// factsOf maps a composition medium to its media facts, or to "unknown".
export function compositionIssues(composition, channels, factsOf) {
  const answer = [];
  const chosen = new Set(composition.channelIds ?? []);
  for (const channelId of composition.channelIds ?? []) {
    const channel = channels.find((c) => c.id === channelId);
    if (channel === undefined) continue;
    const cap = CAPABILITIES[channel.platform];
    const view = channelContent(composition, channelId);
    const media = view.media.map(factsOf).filter((facts) => facts !== "unknown");
    const issues = validateContent(
      { text: view.text, media, poll: view.poll, collaborators: view.collaborators, trialReel: view.trialReel },
      channel.platform,
    );
    if (view.firstComment !== null && view.firstComment.text.length > cap.extras.firstCommentMaxLength) {
      issues.push({
        code: "first_comment_too_long",
        limit: cap.extras.firstCommentMaxLength,
        actual: view.firstComment.text.length,
      });
    }
    if (view.reshares.length > 0 && !cap.extras.reshare) issues.push({ code: "reshare_not_supported" });
    for (const reshare of view.reshares) {
      const sharer = channels.find((c) => c.id === reshare.channelId);
      if (chosen.has(reshare.channelId) || sharer === undefined || sharer.platform !== channel.platform) {
        issues.push({ code: "reshare_channel_invalid", channelId: reshare.channelId });
      }
    }
    if (issues.length > 0) answer.push({ channelId, issues });
  }
  return answer;
}

export const DraftOrigin = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("self") }),
  z.object({ kind: z.literal("assistant"), app: z.string().min(1).max(100) }),
]);

export const draftShape = {
  id: Id,
  ...compositionShape(DraftMedia, 0),
  sendTime: SendTime.nullable(),
  origin: DraftOrigin,
  logo: z.boolean().optional(),
  createdAt: Timestamp,
  updatedAt: Timestamp,
};

export const Draft = z.object(draftShape).superRefine(checkComposition);

export const DraftRecord = z.object({
  draft: Draft,
  postIds: z.array(Id),
});

// Names the web user interface's modules use for the same rules.
export { channelContent as contentForChannel, wallTime as wallTimeOf };
