// The posts list's filtering, chip counts, month sections and row actions: pure functions of the
// post groups and the list's filter state.
import { wallTimeOf } from '@velmari/contract';
import { GROUP_STATES, hasUnclear, platformUrl } from './groups.js';

export const CHIPS = Object.freeze(['all', ...GROUP_STATES]);
// The order of the delete confirmation's paragraphs.
export const DELETE_EFFECT_ORDER = Object.freeze(['draft', 'approval', 'scheduled', 'failed', 'unclear', 'published']);

// The text a search looks in: the title, the draft's text and each post's text at the service.
export function searchText(group) {
  const parts = [group.title ?? '', group.draft?.draft.text ?? ''];
  for (const post of group.posts) parts.push(post.content?.text ?? '');
  return parts.join('\n').toLowerCase();
}

function passesOrigin(group, origin) {
  if (origin === '') return true;
  if (origin === 'self') return group.origin.kind === 'self';
  return group.origin.kind === 'assistant' && group.origin.app === origin;
}

// Search, then origin (empty, "self" or an app name), then channel (empty or a channel id).
export function filterGroups(groups, { search = '', origin = '', channel = '' } = {}) {
  const needle = search.trim().toLowerCase();
  return groups.filter(
    (g) =>
      (needle === '' || searchText(g).includes(needle)) &&
      passesOrigin(g, origin) &&
      (channel === '' || g.channelIds.includes(channel)),
  );
}

// The number of groups of each chip in a filtered list.
export function stateCounts(groups) {
  const counts = Object.fromEntries(CHIPS.map((c) => [c, 0]));
  counts.all = groups.length;
  for (const g of groups) counts[g.state] += 1;
  return counts;
}

export const shownGroups = (groups, chip) => (chip === 'all' ? groups : groups.filter((g) => g.state === chip));

// Each distinct assistant app name of the groups' origins, sorted by code units.
export function assistantApps(groups) {
  const names = new Set();
  for (const g of groups) if (g.origin.kind === 'assistant' && g.origin.app) names.add(g.origin.app);
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

const HOUR = 3_600_000;
// No time zone is further than 16 hours from UTC: an instant at least that far inside a UTC month
// lies in the same month everywhere.
const ZONE_REACH = 16 * HOUR;

// The local year and month ("YYYY-MM") of an instant in a time zone. Only instants near a month's
// edge ask the time zone; the others are read off the UTC date.
export function localMonthOf(at, timeZone) {
  const t = Date.parse(at);
  const d = new Date(t);
  const y = d.getUTCFullYear();
  const m = d.getUTCMonth();
  if (t >= Date.UTC(y, m, 1) + ZONE_REACH && t < Date.UTC(y, m + 1, 1) - ZONE_REACH) {
    return `${String(y).padStart(4, '0')}-${String(m + 1).padStart(2, '0')}`;
  }
  return wallTimeOf(at, timeZone).slice(0, 7);
}

// Sections by the local year and month of each group's time, in the order of their first group;
// groups without time go to the section with month null.
export function monthSections(groups, timeZone) {
  const sections = new Map();
  for (const g of groups) {
    const key = g.at === null ? 'none' : localMonthOf(g.at, timeZone);
    if (!sections.has(key)) {
      const dated = key !== 'none';
      sections.set(key, { key, year: dated ? Number(key.slice(0, 4)) : null, month: dated ? Number(key.slice(5, 7)) : null, groups: [] });
    }
    sections.get(key).groups.push(g);
  }
  return [...sections.values()];
}

// What a row's action button does: "open" the platform page, "retry" the failed posts, or open
// the group like a click on the row ("row").
export function rowAction(group) {
  if (group.state === 'published' && platformUrl(group) !== null) return 'open';
  if (group.state === 'failed' && !hasUnclear(group)) return 'retry';
  return 'row';
}

// The sections' rows cut into blocks of at most `size` rows, in order; each block has a key
// (its section's and its place in it) and `before`, the number of rows before it in the list.
export function sectionBlocks(sections, size) {
  let before = 0;
  return sections.map((section) => {
    const blocks = [];
    for (let i = 0; i < section.groups.length; i += size) {
      const groups = section.groups.slice(i, i + size);
      blocks.push({ key: `${section.key}/${i / size}`, groups, before });
      before += groups.length;
    }
    return { ...section, blocks };
  });
}
