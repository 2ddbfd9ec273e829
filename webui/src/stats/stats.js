// The arithmetic and loading of the statistics view. Figures come from the service (per post and
// per channel); every fresh answer is recorded in the local store under today's day, so the store
// keeps a daily history: follower gains are computed from it, and a post's last recorded day
// stands in when the service cannot be asked.
//
// Days are local days of the account's zone, written YYYY-MM-DD; the current period of d days is
// (today - d, today], the previous one (today - 2d, today - d].
import { addDays } from '../calendar/days.js';

export const RANGES = Object.freeze([7, 30, 90, 180, 365]);
export const CACHE_MS = 1_800_000;
const WORKERS = 4;
const FIGURES = ['views', 'reactions', 'comments', 'shares'];

export function sumKnown(values) {
  let sum = null;
  for (const v of values) if (v !== null && v !== undefined) sum = (sum ?? 0) + v;
  return sum;
}

// Rounded to the nearest integer, halves up (towards +infinity).
export function percentChange(current, previous) {
  if (current === null || previous === null || previous === 0) return null;
  return Math.floor(((current - previous) / previous) * 100 + 0.5);
}

export const weekCount = (days) => Math.min(52, Math.max(1, Math.round(days / 7)));

// The last known follower count on or before `day` within the loaded history, or null.
function countAt(history, day) {
  let count = null;
  for (const row of history) {
    if (row.day > day) break;
    if (row.stats.followers !== null) count = row.stats.followers;
  }
  return count;
}

// Follower gain over (from, to] summed over the channels; null when no channel's gain is known.
export function followerGain(followers, channelIds, from, to) {
  return sumKnown(
    channelIds.map((id) => {
      const history = [...(followers.get?.(id) ?? followers[id] ?? [])].sort((a, b) => (a.day < b.day ? -1 : a.day > b.day ? 1 : 0));
      const start = countAt(history, from);
      const end = countAt(history, to);
      return start === null || end === null ? null : end - start;
    }),
  );
}

const statsOf = (postStats, id) => postStats.get?.(id) ?? postStats[id] ?? null;

// The published groups with a day in (from, to], each with the figures of its posts on the
// chosen channel (all posts when none is chosen).
function periodRows({ items, postStats, channelId, dayOf }, from, to) {
  const rows = [];
  for (const item of items) {
    if (item.state !== 'published' || item.at === null) continue;
    const day = dayOf(item.at);
    if (!(day > from && day <= to)) continue;
    const posts = item.posts.filter((p) => channelId === null || p.channelId === channelId);
    if (posts.length === 0) continue;
    const row = { item, day, channelIds: posts.map((p) => p.channelId) };
    for (const key of FIGURES) row[key] = sumKnown(posts.map((p) => statsOf(postStats, p.id)?.[key] ?? null));
    rows.push(row);
  }
  return rows;
}

export function computeStats(input) {
  const { followers, channelIds, channelId, days, today } = input;
  const start = addDays(today, -days);
  const before = addDays(today, -2 * days);
  const current = periodRows(input, start, today);
  const previous = periodRows(input, before, start);
  const kpis = [{ key: 'published', value: current.length, change: null }];
  for (const key of FIGURES) {
    const now = sumKnown(current.map((r) => r[key]));
    kpis.push({ key, value: now, change: percentChange(now, sumKnown(previous.map((r) => r[key]))) });
  }
  const chosen = channelId === null ? channelIds : [channelId];
  const gain = followerGain(followers, chosen, start, today);
  kpis.push({ key: 'followers', value: gain, change: percentChange(gain, followerGain(followers, chosen, before, start)) });

  const count = weekCount(days);
  const weeks = Array.from({ length: count }, (_, i) => {
    const end = addDays(today, -7 * (count - 1 - i));
    const from = addDays(end, -7);
    return { end, views: sumKnown(current.filter((r) => r.day > from && r.day <= end).map((r) => r.views)) };
  });
  const rows = [...current].sort((a, b) => Date.parse(b.item.at) - Date.parse(a.item.at));
  return { kpis, weeks, rows };
}

// The geometry of the weekly chart in a 760 x 220 view box.
export function chartGeometry(weeks) {
  const largest = Math.max(0, ...weeks.map((w) => w.views ?? 0));
  const top = Math.max(500, Math.ceil(largest / 500) * 500);
  const yOf = (value) => 10 + 184 * (1 - value / top);
  const slot = 704 / weeks.length;
  const step = Math.ceil(weeks.length / 8);
  return {
    top,
    grid: [0, top / 2, top].map((value) => ({ value, y: yOf(value) })),
    bars: weeks.flatMap((w, i) => {
      if (w.views === null) return [];
      const height = (184 * w.views) / top;
      return [{ index: i, views: w.views, x: 46 + i * slot + 0.18 * slot, width: 0.64 * slot, y: 194 - height, height, last: i === weeks.length - 1 }];
    }),
    labels: weeks
      .map((w, i) => ({ index: i, end: w.end, x: 46 + i * slot + slot / 2 }))
      .filter((l) => l.index % step === 0 || l.index === weeks.length - 1),
  };
}

// Runs `work` over the items with at most `limit` in flight; the first failure fails the whole.
async function pool(items, limit, work) {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const item = items[next];
      next += 1;
      await work(item);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

// ports: {api, localStore, now()}. The post-statistics cache lives as long as the loader.
export function createStatsLoader({ api, localStore, now = () => Date.now() }) {
  const cache = new Map();

  async function postStatsFor(postId, today, isCurrent) {
    const hit = cache.get(postId);
    if (hit && now() - hit.at < CACHE_MS) return hit.stats;
    try {
      const stats = await api.postStats(postId);
      cache.set(postId, { stats, at: now() });
      if (isCurrent()) await localStore.recordPostStats(postId, today, stats);
      return stats;
    } catch {
      const history = await localStore.postStatsHistory(postId);
      return history.length === 0 ? null : history[history.length - 1].stats;
    }
  }

  async function loadStats({ postIds, channelIds, today, from, isCurrent }) {
    const postStats = new Map();
    const followers = new Map();
    await Promise.all([
      pool(postIds, WORKERS, async (id) => {
        const stats = await postStatsFor(id, today, isCurrent);
        if (stats !== null) postStats.set(id, stats);
      }),
      pool(channelIds, WORKERS, async (id) => {
        try {
          const stats = await api.channelStats(id);
          if (isCurrent()) await localStore.recordAccountStats(id, today, stats);
        } catch {
          // the recorded history stands in
        }
        followers.set(id, await localStore.accountStatsHistory(id, from, today));
      }),
    ]);
    return { postStats, followers };
  }

  // Loads may overlap; only the answer of the newest request reaches `apply`, so an older, slower
  // answer never overwrites the figures of a later period or channel choice. Answers `true` when
  // this request's figures were applied.
  let latest = 0;
  async function loadLatest(request, apply, onError) {
    latest += 1;
    const mine = latest;
    try {
      const figures = await loadStats(request);
      if (mine !== latest) return false;
      apply(figures);
      return true;
    } catch (error) {
      if (mine === latest && request.isCurrent()) onError(error);
      return false;
    }
  }

  return { postStatsFor, loadStats, loadLatest };
}

// The post ids whose figures the view needs: the published posts of every published group whose
// day is on or after today - 2d.
export function statsPostIds(groups, days, today, dayOf) {
  const first = addDays(today, -2 * days);
  return groups
    .filter((g) => g.state === 'published' && g.at !== null && dayOf(g.at) >= first)
    .flatMap((g) => g.posts.filter((p) => p.state === 'published').map((p) => p.id));
}
