import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CACHE_MS,
  chartGeometry,
  computeStats,
  createStatsLoader,
  followerGain,
  percentChange,
  statsPostIds,
  sumKnown,
  weekCount,
} from './stats.js';
import { deferred } from '../../tests/support/common.js';

const TODAY = '2026-03-31';
const dayOf = (at) => at.slice(0, 10);
const stat = (views, extra = {}) => ({ views, reach: null, reactions: null, comments: null, shares: null, saves: null, clicks: null, fetchedAt: '2026-03-31T08:00:00.000Z', ...extra });
const published = (key, day, posts) => ({
  key,
  state: 'published',
  at: `${day}T10:00:00.000Z`,
  posts: posts.map(([id, channelId]) => ({ id, channelId, state: 'published' })),
});
const history = (rows) => rows.map(([day, followers]) => ({ day, stats: { followers, fetchedAt: `${day}T08:00:00.000Z` } }));

describe('statistics arithmetic', () => {
  it.each([
    ['all known', [1, 2, 3], 6],
    ['unknown left out', [null, 4, null], 4],
    ['zero is known', [0, null], 0],
    ['all unknown', [null, null], null],
    ['none', [], null],
  ])('sumKnown: %s', (_, values, want) => {
    expect(sumKnown(values)).toBe(want);
  });

  it.each([
    [150, 100, 50],
    [50, 100, -50],
    [1, 3, -67],
    [3, 8, -62],
    [101, 200, -49],
    [5, 0, null],
    [null, 10, null],
    [10, null, null],
  ])('percentChange(%s, %s) = %s', (current, previous, want) => {
    expect(percentChange(current, previous)).toBe(want);
  });

  it.each([
    [7, 1],
    [30, 4],
    [90, 13],
    [180, 26],
    [365, 52],
  ])('range %s gives %s weeks', (days, want) => {
    expect(weekCount(days)).toBe(want);
    expect(computeStats({ items: [], postStats: new Map(), followers: new Map(), channelIds: [], channelId: null, days, today: TODAY, dayOf }).weeks).toHaveLength(want);
  });

  it('follower gain from a history with gaps and unknown counts', () => {
    const followers = new Map([
      // the last known count on or before each end counts: 100 at the start, 130 at the end
      ['a', history([['2026-03-05', 120], ['2026-02-20', 100], ['2026-03-01', null], ['2026-03-30', 130], ['2026-03-31', null]])],
      // nothing on or before the start: unknown gain
      ['b', history([['2026-03-10', 50], ['2026-03-31', 60]])],
      ['c', history([['2026-02-01', 10], ['2026-03-31', 7]])],
    ]);
    expect(followerGain(followers, ['a'], '2026-03-01', TODAY)).toBe(30);
    expect(followerGain(followers, ['b'], '2026-03-01', TODAY)).toBe(null);
    expect(followerGain(followers, ['a', 'b', 'c'], '2026-03-01', TODAY)).toBe(27);
    expect(followerGain(followers, ['missing'], '2026-03-01', TODAY)).toBe(null);
  });

  it('key figures, per channel, against the period before', () => {
    const items = [
      published('g1', '2026-03-30', [['p1', 'li'], ['p2', 'fb'], ['p3', 'ig']]),
      published('g2', '2026-03-10', [['p4', 'li']]),
      published('old', '2026-02-20', [['p5', 'li']]),
      published('older', '2026-01-01', [['p6', 'li']]),
      { key: 'plan', state: 'scheduled', at: '2026-03-20T10:00:00.000Z', posts: [{ id: 'p7', channelId: 'li', state: 'scheduled' }] },
    ];
    const postStats = new Map([
      ['p1', stat(100, { reactions: 5 })],
      ['p2', stat(50)],
      ['p3', stat(null)],
      ['p4', stat(0, { reactions: 1 })],
      ['p5', stat(100, { reactions: 0 })],
    ]);
    const followers = new Map([['li', history([['2026-01-30', 10], ['2026-03-01', 20], ['2026-03-31', 50]])]]);
    const input = { items, postStats, followers, channelIds: ['li', 'fb', 'ig'], channelId: null, days: 30, today: TODAY, dayOf };
    const all = computeStats(input);
    expect(all.kpis).toEqual([
      { key: 'published', value: 2, change: null },
      { key: 'views', value: 150, change: 50 },
      { key: 'reactions', value: 6, change: null },
      { key: 'comments', value: null, change: null },
      { key: 'shares', value: null, change: null },
      { key: 'followers', value: 30, change: 200 },
    ]);
    expect(all.rows.map((r) => [r.item.key, r.channelIds, r.views])).toEqual([
      ['g1', ['li', 'fb', 'ig'], 150],
      ['g2', ['li'], 0],
    ]);
    expect(all.weeks.map((w) => [w.end, w.views])).toEqual([
      ['2026-03-10', 0],
      ['2026-03-17', null],
      ['2026-03-24', null],
      ['2026-03-31', 150],
    ]);

    const li = computeStats({ ...input, channelId: 'li' });
    expect(li.kpis.map((k) => [k.key, k.value, k.change])).toEqual([
      ['published', 2, null],
      ['views', 100, 0],
      ['reactions', 6, null],
      ['comments', null, null],
      ['shares', null, null],
      ['followers', 30, 200],
    ]);
    expect(computeStats({ ...input, channelId: 'fb' }).rows.map((r) => r.item.key)).toEqual(['g1']);
  });

  it.each([
    ['all zero weeks keep the top at 500 with bars of no height', [0, 0, 0, 0], 500, [0, 0, 0, 0]],
    ['1,234 rounds the top up to 1,500', [1234, null, 750, 0], 1500, [184 * (1234 / 1500), 92, 0]],
  ])('chart: %s', (_, views, top, heights) => {
    const g = chartGeometry(views.map((v, i) => ({ end: `2026-03-0${i + 1}`, views: v })));
    expect(g.top).toBe(top);
    expect(g.grid.map((l) => l.y)).toEqual([194, 102, 10]);
    expect(g.bars.map((b) => b.height)).toEqual(heights);
    expect(g.bars.at(-1).last).toBe(true);
    expect(g.bars[0]).toMatchObject({ x: 46 + 176 * 0.18, width: 176 * 0.64 });
  });

  it('chart labels every n-th week and the last', () => {
    const weeks = Array.from({ length: 13 }, (_, i) => ({ end: String(i), views: 1 }));
    expect(chartGeometry(weeks).labels.map((l) => l.index)).toEqual([0, 2, 4, 6, 8, 10, 12]);
    const year = Array.from({ length: 52 }, (_, i) => ({ end: String(i), views: 1 }));
    expect(chartGeometry(year).labels.map((l) => l.index)).toEqual([0, 7, 14, 21, 28, 35, 42, 49, 51]);
  });

  it('asks for the published posts of both periods only', () => {
    const items = [
      published('in', '2026-03-02', [['a', 'li']]),
      published('edge', '2026-01-30', [['b', 'li']]),
      published('out', '2026-01-29', [['c', 'li']]),
      { key: 'f', state: 'failed', at: '2026-03-20T10:00:00.000Z', posts: [{ id: 'd', state: 'published' }] },
    ];
    expect(statsPostIds(items, 30, TODAY, dayOf)).toEqual(['a', 'b']);
  });
});


describe('loading the statistics', () => {
  beforeEach(() => vi.useFakeTimers({ now: Date.parse('2026-03-31T08:00:00Z') }));
  afterEach(() => vi.useRealTimers());

  function ports({ postStats, channelStats, postHistory = async () => [], accountHistory = async (id) => history([[TODAY, id.length]]) } = {}) {
    const recorded = [];
    const asked = [];
    const api = {
      postStats: async (id) => {
        asked.push(id);
        return postStats ? postStats(id) : stat(10);
      },
      channelStats: async (id) => (channelStats ? channelStats(id) : { followers: 5, fetchedAt: 'x' }),
    };
    const localStore = {
      recordPostStats: async (id, day) => recorded.push(['post', id, day]),
      recordAccountStats: async (id, day) => recorded.push(['account', id, day]),
      postStatsHistory: postHistory,
      accountStatsHistory: accountHistory,
    };
    return { loader: createStatsLoader({ api, localStore, now: () => Date.now() }), recorded, asked };
  }
  const request = (over = {}) => ({ postIds: ['p1', 'p2'], channelIds: ['li'], today: TODAY, from: '2026-01-29', isCurrent: () => true, ...over });

  it('asks each post once in 30 minutes, recording each fresh answer', async () => {
    const { loader, recorded, asked } = ports();
    const first = await loader.loadStats(request());
    expect([...first.postStats.keys()]).toEqual(['p1', 'p2']);
    expect(first.followers.get('li')).toEqual(history([[TODAY, 2]]));
    await loader.loadStats(request());
    vi.advanceTimersByTime(CACHE_MS - 1);
    await loader.loadStats(request());
    expect(asked).toEqual(['p1', 'p2']);
    expect(recorded.filter((r) => r[0] === 'post')).toEqual([
      ['post', 'p1', TODAY],
      ['post', 'p2', TODAY],
    ]);
    vi.advanceTimersByTime(1);
    await loader.loadStats(request());
    expect(asked).toEqual(['p1', 'p2', 'p1', 'p2']);
  });

  it('a failing service call falls back to the recorded day; a channel failure keeps its history', async () => {
    const { loader, recorded } = ports({
      postStats: async (id) => {
        if (id === 'p1') throw new Error('down');
        return stat(3);
      },
      postHistory: async (id) => (id === 'p1' ? [{ day: '2026-03-29', stats: stat(1) }, { day: '2026-03-30', stats: stat(2) }] : []),
      channelStats: async () => {
        throw new Error('down');
      },
    });
    const { postStats, followers } = await loader.loadStats(request({ postIds: ['p1', 'p2'] }));
    expect(postStats.get('p1').views).toBe(2);
    expect(postStats.get('p2').views).toBe(3);
    expect(followers.get('li')).toHaveLength(1);
    expect(recorded).toEqual([['post', 'p2', TODAY]]);

    const empty = ports({ postStats: async () => Promise.reject(new Error('down')) });
    expect((await empty.loader.loadStats(request({ postIds: ['x'] }))).postStats.has('x')).toBe(false);
  });

  it('a failing history read fails the load; after a sign-out nothing is recorded', async () => {
    const broken = ports({ accountHistory: async () => Promise.reject(new Error('store')) });
    await expect(broken.loader.loadStats(request())).rejects.toThrow('store');
    const gone = ports();
    await gone.loader.loadStats(request({ isCurrent: () => false }));
    expect(gone.recorded).toEqual([]);
  });

  it('keeps at most four post requests in flight', async () => {
    let inFlight = 0;
    let most = 0;
    const { loader } = ports({
      postStats: async () => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise((r) => setTimeout(r, 10));
        inFlight -= 1;
        return stat(1);
      },
    });
    const loading = loader.loadStats(request({ postIds: Array.from({ length: 11 }, (_, i) => `p${i}`) }));
    await vi.runAllTimersAsync();
    expect((await loading).postStats.size).toBe(11);
    expect(most).toBe(4);
  });

  it('only the newest request reaches the view, even when an older one finishes last', async () => {
    const slow = deferred();
    const { loader } = ports({
      postStats: (id) => (id === 'slow' ? slow.promise : new Promise((r) => setTimeout(() => r(stat(7)), 50))),
    });
    const applied = [];
    const errors = [];
    const older = loader.loadLatest(request({ postIds: ['slow'] }), (f) => applied.push(['older', [...f.postStats.keys()]]), (e) => errors.push(e));
    const newer = loader.loadLatest(request({ postIds: ['fast'] }), (f) => applied.push(['newer', [...f.postStats.keys()]]), (e) => errors.push(e));
    await vi.advanceTimersByTimeAsync(50);
    expect(await newer).toBe(true);
    slow.resolve(stat(1));
    expect(await older).toBe(false);
    expect(applied).toEqual([['newer', ['fast']]]);

    // an older load that fails after a newer one started reports nothing
    const failing = deferred();
    const again = ports({
      postStats: (id) => (id === 'bad' ? failing.promise : Promise.resolve(stat(1))),
      postHistory: async () => Promise.reject(new Error('store')),
    }).loader;
    const stale = again.loadLatest(request({ postIds: ['bad'], channelIds: [] }), () => {}, (e) => errors.push(e));
    await again.loadLatest(request({ postIds: ['ok'], channelIds: [] }), () => {}, (e) => errors.push(e));
    failing.reject(new Error('down'));
    await stale;
    expect(errors).toEqual([]);
  });

  it('the newest load that fails reports its error while the session is current', async () => {
    const { loader } = ports({ accountHistory: async () => Promise.reject(new Error('store')) });
    const errors = [];
    await loader.loadLatest(request(), () => {}, (e) => errors.push(e.message));
    await loader.loadLatest(request({ isCurrent: () => false }), () => {}, (e) => errors.push(e.message));
    expect(errors).toEqual(['store']);
  });
});
