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

// Sections by the local year and month of each group's time, in the order of their first group;
// groups without time go to the section with month null.
export function monthSections(groups, timeZone) {
  const sections = new Map();
  for (const g of groups) {
    let key = 'none';
    let year = null;
    let month = null;
    if (g.at !== null) {
      const local = wallTimeOf(g.at, timeZone);
      year = Number(local.slice(0, 4));
      month = Number(local.slice(5, 7));
      key = local.slice(0, 7);
    }
    if (!sections.has(key)) sections.set(key, { key, year, month, groups: [] });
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
