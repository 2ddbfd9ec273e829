// The entries of the posts area. A post group is either a local draft that has not been
// scheduled ("draft:" + draft id) or the service posts that one scheduling created, joined with
// the local draft they came from ("group:" + the first post's group id, else its id). The keys stay
// stable across reloads: the list, the selection and the detail dialog key on them.
//
// Everything here is a pure function of the drafts and posts of the app state; groups are rebuilt
// on every change and never stored. A cancelled post never belongs to a group.
import { calendarStates } from '@velmari/contract';

export const GROUP_STATES = Object.freeze(['draft', 'approval', 'scheduled', 'published', 'failed']);
const URGENCY = Object.freeze({ failed: 0, approval: 1, scheduled: 2, published: 3, draft: 4 });
const CANCELLABLE = new Set(['awaiting_approval', 'scheduled', 'failed', 'unclear']);
const PLATFORM_ORDER = ['linkedin', 'facebook', 'instagram'];
const TITLE_MAX = 120;

const STATE_OF_POST = Object.freeze({
  awaiting_approval: 'approval',
  scheduled: 'scheduled',
  publishing: 'scheduled',
  published: 'published',
  failed: 'failed',
  unclear: 'failed',
});

// The group state of one post state; null for a cancelled post.
export function groupStateOf(postState) {
  return STATE_OF_POST[postState] ?? null;
}

export const isCancellable = (post) => CANCELLABLE.has(post.state);
export const openPosts = (posts) => posts.filter((p) => p.state !== 'cancelled' && p.state !== 'published');
export const publishedChannelIds = (posts) => posts.filter((p) => p.state === 'published').map((p) => p.channelId);

// The record's posts in the order of its post ids; ids not found are skipped.
export function draftPosts(record, postsById) {
  const byId = postsById instanceof Map ? postsById : new Map(postsById.map((p) => [p.id, p]));
  return record.postIds.map((id) => byId.get(id)).filter((p) => p !== undefined);
}

// The first non-empty trimmed line, cut to 117 characters and "..." when longer than 120;
// characters are code points, so a character of two UTF-16 units is never split.
export function groupTitle(text) {
  for (const raw of String(text ?? '').split(/\r\n|\r|\n/)) {
    const line = raw.trim();
    if (line === '') continue;
    const chars = [...line];
    return chars.length > TITLE_MAX ? `${chars.slice(0, TITLE_MAX - 3).join('')}...` : line;
  }
  return null;
}

function mediaSummary(kinds) {
  if (kinds.length === 0) return { kind: 'none' };
  if (kinds[0] === 'document') return { kind: 'document' };
  if (kinds[0] === 'video') return { kind: 'video' };
  return { kind: 'image', count: kinds.length };
}

// A draft's own versions: the variants of its chosen channels that carry a text or media of their
// own, in variant order.
function ownVersions(draft) {
  const chosen = new Set(draft.channelIds);
  return (draft.variants ?? []).filter((v) => chosen.has(v.channelId) && (v.text !== undefined || v.media !== undefined));
}

// What a draft's summary (its title, media summary and thumbnail) is made of: the shared text and
// media; where one of them is empty, the first own version's that is not, so that a post written
// wholly in its channels' own versions does not read as empty.
export function draftTitle(draft) {
  const shared = groupTitle(draft.text);
  if (shared !== null) return shared;
  for (const version of ownVersions(draft)) {
    const own = groupTitle(version.text);
    if (own !== null) return own;
  }
  return null;
}
export function draftSummaryMedia(draft) {
  if ((draft.media ?? []).length > 0) return draft.media;
  return ownVersions(draft).find((v) => (v.media ?? []).length > 0)?.media ?? [];
}

const draftMedia = (draft) => mediaSummary(draftSummaryMedia(draft).map((m) => m.facts.kind));
const postsMedia = (posts) =>
  mediaSummary((posts.find((p) => p.content != null)?.content.media ?? []).map((m) => m.media.kind));

function collectExtras(add) {
  const found = [];
  add((extra) => {
    if (!found.includes(extra)) found.push(extra);
  });
  return found;
}

function draftExtras(draft) {
  return collectExtras((add) => {
    if (draft.firstComment) add('first_comment');
    for (const variant of draft.variants ?? []) {
      if (variant.poll) add('poll');
      if (variant.collaborators !== undefined) add('collaborators');
      if (variant.trialReel === true) add('trial_reel');
      if ((variant.reshares ?? []).length > 0) add('reshare');
    }
  });
}

function postsExtras(posts) {
  return collectExtras((add) => {
    for (const post of posts) {
      if (post.content?.poll) add('poll');
      if ((post.content?.collaborators ?? []).length > 0) add('collaborators');
      if (post.content?.trialReel === true) add('trial_reel');
      for (const followUp of post.followUps ?? []) add(followUp.kind === 'first_comment' ? 'first_comment' : 'reshare');
    }
  });
}

const originOfDraft = (draft) =>
  draft.origin?.kind === 'assistant' ? { kind: 'assistant', app: draft.origin.app ?? null } : { kind: 'self' };

export function draftGroup(record) {
  const { draft } = record;
  return {
    key: `draft:${draft.id}`,
    draft: record,
    posts: [],
    state: 'draft',
    title: draftTitle(draft),
    channelIds: [...draft.channelIds],
    at: draft.sendTime?.at ?? null,
    origin: originOfDraft(draft),
    media: draftMedia(draft),
    extras: draftExtras(draft),
  };
}

export function serviceGroup(key, posts, record) {
  if (posts.length === 0) throw new Error('leere Gruppe');
  let state = 'published';
  for (const post of posts) {
    const s = groupStateOf(post.state);
    if (s !== null && URGENCY[s] < URGENCY[state]) state = s;
  }
  let at = posts[0].sendTime.at;
  if (state === 'published') {
    const times = posts.map((p) => p.publishedAt).filter((t) => t != null);
    if (times.length > 0) at = times.reduce((a, b) => (b < a ? b : a));
  }
  const first = posts[0];
  const withContent = posts.find((p) => p.content != null);
  return {
    key,
    draft: record,
    posts,
    state,
    title: record ? draftTitle(record.draft) : groupTitle(withContent?.content.text ?? ''),
    channelIds: posts.map((p) => p.channelId),
    at,
    origin: first.origin === 'assistant' ? { kind: 'assistant', app: first.originApp ?? null } : { kind: 'self' },
    media: record ? draftMedia(record.draft) : postsMedia(posts),
    extras: record ? draftExtras(record.draft) : postsExtras(posts),
  };
}

const serviceKey = (post) => `group:${post.groupId ?? post.id}`;

export function buildGroups(drafts, posts) {
  const byId = new Map(posts.map((p) => [p.id, p]));
  const members = new Map();
  for (const post of posts) {
    if (post.state === 'cancelled') continue;
    const key = serviceKey(post);
    if (!members.has(key)) members.set(key, []);
    members.get(key).push(post);
  }
  const draftGroups = [];
  const linked = new Map();
  for (const record of drafts) {
    if (record.postIds.length === 0) {
      draftGroups.push(draftGroup(record));
      continue;
    }
    const found = draftPosts(record, byId);
    const published = found.filter((p) => p.state === 'published');
    const publishedOn = new Set(published.map((p) => p.channelId));
    const missing = record.draft.channelIds.some((id) => !publishedOn.has(id));
    let anchor = openPosts(found)[0];
    if (anchor === undefined && !missing) {
      const channels = new Set(record.draft.channelIds);
      anchor = published.find((p) => channels.has(p.channelId)) ?? published.at(-1);
    }
    if (anchor === undefined) {
      if (found.length > 0) draftGroups.push(draftGroup(record));
      continue;
    }
    linked.set(serviceKey(anchor), record);
  }
  const serviceGroups = [...members].map(([key, list]) => serviceGroup(key, list, linked.get(key) ?? null));
  return [...draftGroups, ...serviceGroups];
}

// Dated groups first, newest first; undated last; ties keep the building order.
export function sortGroups(groups) {
  const dated = groups.map((g, i) => ({ g, i, t: g.at === null ? null : Date.parse(g.at) }));
  dated.sort((a, b) => {
    if (a.t === null || b.t === null) return (a.t === null) - (b.t === null) || a.i - b.i;
    return b.t - a.t || a.i - b.i;
  });
  return dated.map((d) => d.g);
}

export const postGroupsOf = (drafts, posts) => sortGroups(buildGroups(drafts, posts));

export const isDeletable = (group) => !group.posts.some((p) => p.state === 'publishing');
export const hasUnclear = (group) => group.posts.some((p) => p.state === 'unclear');
export const platformUrl = (group) => group.posts.find((p) => p.platformUrl != null)?.platformUrl ?? null;
export const inCalendar = (group) => group.at !== null && group.posts.some((p) => calendarStates.includes(p.state));

export function countByState(groups) {
  const counts = { draft: 0, approval: 0, scheduled: 0, published: 0, failed: 0, unclear: 0 };
  for (const group of groups) {
    if (group.posts.length === 0) {
      counts[group.state] += 1;
      continue;
    }
    for (const post of group.posts) {
      if (post.state === 'cancelled') continue;
      counts[post.state === 'unclear' ? 'unclear' : groupStateOf(post.state)] += 1;
    }
  }
  return counts;
}

// What discarding the failed posts leaves: other open posts (`rest`), the draft alone (`draft`) or
// nothing (`gone`).
export function discardOutcome(group) {
  if (openPosts(group.posts).some((p) => p.state !== 'failed')) return 'rest';
  return group.draft === null ? 'gone' : 'draft';
}

// Display helpers; `t` is the app text table.
export const displayTitle = (group, t) => group.title ?? t.posts.noTitle;
export const stateLabel = (group, t) =>
  group.state === 'draft' && group.at !== null ? t.state.draftWithDate : t.state[group.state];
export function mediaLabel(group, t) {
  const { media } = group;
  if (media.kind === 'none') return t.media.textOnly;
  if (media.kind === 'image') return t.media.images(media.count);
  return t.media[media.kind];
}
export function groupChannels(group, channels) {
  const ids = new Set(group.channelIds);
  return channels.filter((c) => ids.has(c.id));
}
export function groupPlatforms(group, channels) {
  const present = new Set(groupChannels(group, channels).map((c) => c.platform));
  return PLATFORM_ORDER.filter((p) => present.has(p));
}
