// The composer's editable record and the pure functions around it. A `Composer` is kept apart from
// the stored `Draft`: it may hold media that live only at the service, it remembers switches the
// draft does not store (a first comment switched off but keeping its text, own versions of
// channels no longer chosen, whether the user has chosen a time), and it holds the send time as
// a wall time in the account's time zone.
//
// Invariants: everything that is checked, previewed, counted or written goes through
// `compositionOf`, so a variant of an unchosen channel, an empty first comment or one switched off
// on every channel never reaches validation or storage; a written draft carries local media only.
import {
  CAPABILITIES,
  compositionIssues,
  contentForChannel,
  DAY_MS,
  resolveLocalTime,
  snapReshareDelay,
  wallTimeOf,
} from '@velmari/contract';

const DEFAULT_TIME = '08:30';

// Tomorrow 08:30 in the zone, as a wall time YYYY-MM-DDTHH:MM; day arithmetic on UTC midnights.
export function defaultLocalTime(zone, nowMs) {
  const today = wallTimeOf(new Date(nowMs).toISOString(), zone).slice(0, 10);
  const tomorrow = new Date(Date.parse(`${today}T00:00:00Z`) + DAY_MS).toISOString().slice(0, 10);
  return `${tomorrow}T${DEFAULT_TIME}`;
}

const emptyComment = () => ({ on: false, text: '', offChannelIds: [], delayMinutes: 0 });

export function newComposer(defaultLocal) {
  return {
    source: { kind: 'draft', draft: null },
    channelIds: [],
    text: '',
    media: [],
    variants: [],
    comment: emptyComment(),
    when: { mode: 'later', local: defaultLocal, chosen: false },
  };
}

const local = (media) => ({ source: 'local', media });
const server = (view) => ({ source: 'server', view });

function copyVariant(variant) {
  const copy = { channelId: variant.channelId };
  if (variant.text !== undefined) copy.text = variant.text;
  if (variant.media !== undefined) copy.media = variant.media.map(local);
  if (variant.poll !== undefined) copy.poll = { ...variant.poll, options: [...variant.poll.options] };
  if (variant.collaborators !== undefined) copy.collaborators = [...variant.collaborators];
  if (variant.trialReel !== undefined) copy.trialReel = variant.trialReel;
  if (variant.reshares !== undefined) copy.reshares = variant.reshares.map((r) => ({ ...r }));
  return copy;
}

export function composerFromDraft(draft, zone, defaultLocal) {
  const comment = draft.firstComment
    ? {
        on: true,
        text: draft.firstComment.text,
        offChannelIds: draft.channelIds.filter((id) => !draft.firstComment.channelIds.includes(id)),
        delayMinutes: draft.firstComment.delayMinutes,
      }
    : emptyComment();
  const when =
    draft.sendTime === null
      ? { mode: 'none', local: defaultLocal, chosen: false }
      : { mode: 'later', local: wallTimeOf(draft.sendTime.at, zone).slice(0, 16), chosen: true };
  const composer = {
    source: { kind: 'draft', draft },
    channelIds: [...draft.channelIds],
    text: draft.text,
    media: (draft.media ?? []).map(local),
    variants: (draft.variants ?? []).map(copyVariant),
    comment,
    when,
  };
  if (draft.logo !== undefined) composer.logo = draft.logo;
  return dropSelfReshares(draft.channelIds, composer);
}

const sameMedia = (a, b) => a.length === b.length && a.every((m, i) => m.mediaId === b[i].mediaId);

export function composerFromPosts(posts, zone, excluded = []) {
  if (posts.length === 0) throw new Error('keine Beiträge');
  const reference = posts[0];
  const refText = reference.content?.text ?? '';
  const refMedia = reference.content?.media ?? [];
  const variants = posts.map((post) => {
    const variant = { channelId: post.channelId };
    const content = post.content;
    if (content !== null) {
      if (content.text !== refText) variant.text = content.text;
      if (!sameMedia(content.media, refMedia)) variant.media = content.media.map(server);
      if (content.poll) variant.poll = content.poll;
      if (content.collaborators.length > 0) variant.collaborators = [...content.collaborators];
      if (content.trialReel === true) variant.trialReel = true;
    }
    const reshares = post.followUps.filter((f) => f.kind === 'reshare');
    if (reshares.length > 0) {
      variant.reshares = reshares.map((f) => ({ channelId: f.channelId, delayMinutes: snapReshareDelay(f.delayMinutes) }));
    }
    return variant;
  });
  let comment = emptyComment();
  for (const post of posts) {
    const first = post.followUps.find((f) => f.kind === 'first_comment');
    if (first) {
      comment = {
        on: true,
        text: first.text ?? '',
        offChannelIds: posts
          .filter((p) => !p.followUps.some((f) => f.kind === 'first_comment'))
          .map((p) => p.channelId),
        delayMinutes: first.delayMinutes,
      };
      break;
    }
  }
  const composer = {
    source: { kind: 'server', posts },
    channelIds: posts.map((p) => p.channelId),
    text: refText,
    media: refMedia.map(server),
    variants,
    comment,
    when: { mode: 'later', local: wallTimeOf(reference.sendTime.at, zone).slice(0, 16), chosen: true },
  };
  return dropSelfReshares([...posts.map((p) => p.channelId), ...excluded], composer);
}

// A variant reduced to what is written: null when nothing but its channel id is left.
function reduceVariant(variant, mapMedium) {
  const out = { channelId: variant.channelId };
  if (variant.text !== undefined) out.text = variant.text;
  if (variant.media !== undefined) out.media = variant.media.map(mapMedium);
  if (variant.poll !== undefined) out.poll = variant.poll;
  if ((variant.collaborators ?? []).length > 0) out.collaborators = [...variant.collaborators];
  if (variant.trialReel === true) out.trialReel = true;
  if ((variant.reshares ?? []).length > 0) out.reshares = variant.reshares.map((r) => ({ ...r }));
  return Object.keys(out).length > 1 ? out : null;
}

function firstCommentOf(composer) {
  const { comment } = composer;
  if (!comment.on) return undefined;
  const text = comment.text.trim();
  const channelIds = composer.channelIds.filter((id) => !comment.offChannelIds.includes(id));
  if (text === '' || channelIds.length === 0) return undefined;
  return { text, channelIds, delayMinutes: comment.delayMinutes };
}

function reduce(composer, mapMedium) {
  const chosen = new Set(composer.channelIds);
  const composition = {
    channelIds: [...composer.channelIds],
    text: composer.text,
    media: composer.media.map(mapMedium),
    variants: composer.variants
      .filter((v) => chosen.has(v.channelId))
      .map((v) => reduceVariant(v, mapMedium))
      .filter((v) => v !== null),
  };
  const firstComment = firstCommentOf(composer);
  if (firstComment) composition.firstComment = firstComment;
  return composition;
}

export const compositionOf = (composer) => reduce(composer, (m) => m);

function draftMediumOf(item) {
  if (item.source !== 'local') throw new Error('Ein Entwurf trägt nur lokale Medien');
  return item.media;
}

// identity: {id, origin, createdAt, now (ms or ISO text), timeZone}
export function draftFromComposer(composer, identity) {
  const composition = reduce(composer, draftMediumOf);
  let sendTime = null;
  if (composer.when.mode === 'later' && composer.when.chosen) {
    const resolved = resolveLocalTime(composer.when.local, identity.timeZone);
    if (resolved.ok) sendTime = resolved.sendTime;
  }
  const draft = {
    id: identity.id,
    channelIds: composition.channelIds,
    text: composition.text,
    media: composition.media,
    variants: composition.variants,
  };
  if (composition.firstComment) draft.firstComment = composition.firstComment;
  draft.sendTime = sendTime;
  draft.origin = identity.origin;
  if (composer.logo !== undefined) draft.logo = composer.logo;
  draft.createdAt = identity.createdAt;
  draft.updatedAt = new Date(identity.now).toISOString();
  return draft;
}

export function composerSendTime(composer, zone, nowMs) {
  const { mode, local: wall } = composer.when;
  if (mode === 'none') return { ok: true, sendTime: null };
  if (mode === 'now') return { ok: true, sendTime: { at: new Date(nowMs).toISOString(), timeZone: zone } };
  const resolved = resolveLocalTime(wall, zone);
  if (!resolved.ok) return { ok: false, reason: resolved.reason };
  if (Date.parse(resolved.sendTime.at) <= nowMs) return { ok: false, reason: 'past' };
  return { ok: true, sendTime: resolved.sendTime };
}

export function mediaFacts(item) {
  if (item.source === 'local') return item.media.facts;
  const info = item.view.media;
  if (info.kind === 'document') return { kind: 'document', mimeType: 'application/pdf', sizeBytes: info.sizeBytes };
  if (info.widthPx == null || info.heightPx == null) return undefined;
  const size = { sizeBytes: info.sizeBytes, widthPx: info.widthPx, heightPx: info.heightPx };
  if (info.kind === 'video') {
    if (info.durationSec == null || !['video/mp4', 'video/quicktime'].includes(info.mimeType)) return undefined;
    return { kind: 'video', mimeType: info.mimeType, ...size, durationSec: info.durationSec };
  }
  if (info.kind === 'image' && ['image/jpeg', 'image/png', 'image/gif'].includes(info.mimeType)) {
    return { kind: 'image', mimeType: info.mimeType, ...size };
  }
  return undefined;
}

// channels: [{id, platform}] (ChannelSummary records will do)
export function issuesByChannel(composer, channels) {
  const list = channels.map((c) => ({ id: c.id, platform: c.platform }));
  const found = compositionIssues(compositionOf(composer), list, (item) => mediaFacts(item) ?? 'unknown');
  return new Map(found.map((entry) => [entry.channelId, entry.issues]));
}

function mediaRefOf(item) {
  if (item.source !== 'server') throw new Error('Ein Vorschlag trägt nur Medien vom Server');
  const { media, ...ref } = item.view;
  return { ...ref, mediaId: media.id };
}

export function postUpdates(composer, sendTime) {
  if (composer.source.kind !== 'server') throw new Error('Nur Beiträge vom Server werden über PATCH geändert');
  const composition = compositionOf(composer);
  return composer.source.posts.map((post) => {
    const c = contentForChannel(composition, post.channelId);
    return {
      post,
      request: {
        version: post.version,
        sendTime,
        text: c.text,
        media: c.media.map(mediaRefOf),
        poll: c.poll ?? null,
        collaborators: c.collaborators ?? [],
        trialReel: c.trialReel ?? false,
        firstComment: c.firstComment ? { text: c.firstComment.text, delayMinutes: c.firstComment.delayMinutes } : null,
        reshares: c.reshares.map((r) => ({ ...r })),
      },
    };
  });
}

export const findVariant = (composer, channelId) => composer.variants.find((v) => v.channelId === channelId);

export function ensureVariant(composer, channelId) {
  let variant = findVariant(composer, channelId);
  if (!variant) {
    composer.variants.push({ channelId });
    variant = findVariant(composer, channelId);
  }
  return variant;
}

export function hasOwnVersion(composer, channelId) {
  const variant = findVariant(composer, channelId);
  return variant !== undefined && (variant.text !== undefined || variant.media !== undefined);
}

export function setOwnVersion(composer, channelId, on) {
  if (on) {
    const variant = ensureVariant(composer, channelId);
    variant.text = composer.text;
    variant.media = [...composer.media];
  } else {
    const variant = findVariant(composer, channelId);
    if (variant) {
      delete variant.text;
      delete variant.media;
    }
  }
}

export function dropSelfReshares(ids, composer) {
  const through = new Set(ids);
  for (const variant of composer.variants) {
    if (variant.reshares === undefined) continue;
    variant.reshares = variant.reshares.filter((r) => !through.has(r.channelId));
    if (variant.reshares.length === 0) delete variant.reshares;
  }
  return composer;
}

export function setChannel(composer, channelId, on) {
  if (on) {
    if (!composer.channelIds.includes(channelId)) composer.channelIds.push(channelId);
    dropSelfReshares([channelId], composer);
  } else {
    const at = composer.channelIds.indexOf(channelId);
    if (at >= 0) composer.channelIds.splice(at, 1);
  }
}

export function reshareTargets(composer, channels, channelId, excluded = []) {
  const self = channels.find((c) => c.id === channelId);
  if (!self) return [];
  const platform = self.platform;
  return channels.filter(
    (c) =>
      c.id !== channelId &&
      c.platform === platform &&
      c.status === 'active' &&
      !composer.channelIds.includes(c.id) &&
      !excluded.includes(c.id),
  );
}

export function localFileNames(composer) {
  const names = new Set();
  const add = (items) => {
    for (const item of items ?? []) if (item.source === 'local') names.add(item.media.fileName);
  };
  add(composer.media);
  for (const variant of composer.variants) add(variant.media);
  return [...names];
}

export function missingCount(items, missing) {
  const names = new Set();
  for (const item of items) if (item.source === 'local' && missing.has(item.media.fileName)) names.add(item.media.fileName);
  return names.size;
}

export function lockKind(composer) {
  if (composer.source.kind !== 'server') return undefined;
  return composer.source.posts.some((p) => p.origin === 'assistant') ? 'assistant' : 'elsewhere';
}

// The platform's maximum text length, for the editors' counters.
export const maxTextLength = (platform) => CAPABILITIES[platform].maxTextLength;
