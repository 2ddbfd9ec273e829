import { afterEach, describe, expect, it, vi } from 'vitest';
import { isProxy, nextTick, watch } from 'vue';
import { ApiClientError, createApiClient } from '../api/client.js';
import { createLocalStore, createProfileQueue } from '../native/localStore.js';
import { createSessionGuard } from './sessionGuard.js';
import { fetchPostsSince, nextRefreshDelay } from './refresh.js';
import { createSpine } from './spine.js';
import { createBridgePort } from '../bridge/port.js';
import { uuid } from '../../tests/support/common.js';
import { servicePost, storedDraft } from '../../tests/support/records.js';
import { ME, USER, reloadFetch } from '../../tests/support/service.js';

const NOW = Date.parse('2026-06-01T12:00:00Z');

let seq = 0;
const post = (over = {}) => {
  seq += 1;
  return servicePost(uuid(seq), uuid(9000), {
    sendTime: { at: '2026-06-02T09:00:00Z', timeZone: 'Europe/Berlin' },
    updatedAt: '2026-06-01T10:00:00Z',
    ...over,
  });
};
const draftRecord = (n, postIds = []) => ({
  draft: storedDraft({
    id: uuid(5000 + n),
    text: `Entwurf ${n}`,
    createdAt: '2026-05-01T10:00:00Z',
    updatedAt: '2026-05-01T10:00:00Z',
  }),
  postIds,
});

const at = (ms) => new Date(ms).toISOString();

describe('nextRefreshDelay', () => {
  const followUp = (state, dueAt) => ({
    id: uuid(7000),
    kind: 'first_comment',
    channelId: uuid(9000),
    delayMinutes: 5,
    state,
    dueAt,
    text: 'x',
    platformUrl: null,
    doneAt: null,
    lastError: null,
  });
  const rows = [
    ['nothing due: no timer', [post({ state: 'published' }), post({ state: 'failed' })], false, null],
    ['a post two minutes ahead: 2 min 10 s', [post({ sendTime: { at: at(NOW + 120_000), timeZone: 'UTC' } })], false, 130_000],
    ['a send time that passed without a change: 30 s', [post({ sendTime: { at: at(NOW - 60_000), timeZone: 'UTC' } })], false, 30_000],
    ['a send time a second ago: 9 s', [post({ sendTime: { at: at(NOW - 1_000), timeZone: 'UTC' } })], false, 9_000],
    ['a publishing post: 5 s', [post({ state: 'publishing' })], false, 5_000],
    ['three hours ahead: one hour', [post({ sendTime: { at: at(NOW + 3 * 3_600_000), timeZone: 'UTC' } })], false, 3_600_000],
    ['after a failed reload with a publishing post: 30 s', [post({ state: 'publishing' })], true, 30_000],
    ['after a failed reload a later time stays', [post({ sendTime: { at: at(NOW + 120_000), timeZone: 'UTC' } })], true, 130_000],
    ['a follow-up sending: 5 s', [post({ state: 'published', followUps: [followUp('sending', null)] })], false, 5_000],
    ['a scheduled follow-up: 10 s after it is due', [post({ state: 'published', followUps: [followUp('scheduled', at(NOW + 60_000))] })], false, 70_000],
    ['a scheduled follow-up without a due time: no timer', [post({ state: 'published', followUps: [followUp('scheduled', null)] })], false, null],
    ['the smallest candidate wins', [post({ sendTime: { at: at(NOW + 600_000), timeZone: 'UTC' } }), post({ state: 'publishing' })], false, 5_000],
  ];
  for (const [name, posts, failed, want] of rows) {
    it(name, () => expect(nextRefreshDelay(posts, NOW, failed)).toBe(want));
  }
});

describe('fetchPostsSince', () => {
  // A service that answers `from` inclusively in ascending send time, at most `limit` posts.
  function service(posts) {
    const sorted = [...posts].sort((a, b) => Date.parse(a.sendTime.at) - Date.parse(b.sendTime.at));
    const requests = [];
    return {
      requests,
      posts: async ({ from, limit }) => {
        requests.push(from);
        return sorted.filter((p) => Date.parse(p.sendTime.at) >= Date.parse(from)).slice(0, limit);
      },
    };
  }
  const START = '2024-06-01T00:00:00.000Z';

  it('500 posts at one instant take two requests; the second repeats them and ends the paging', async () => {
    const same = Array.from({ length: 600 }, () => post({ sendTime: { at: '2026-01-01T08:00:00Z', timeZone: 'UTC' } }));
    const api = service(same);
    const got = await fetchPostsSince(api, START);
    expect(api.requests).toEqual([START, '2026-01-01T08:00:00Z']);
    expect(got).toHaveLength(500);
  });

  it('1,000 distinct send times take three requests: 1-500, 500-999, 999-1,000', async () => {
    const distinct = Array.from({ length: 1000 }, (_, i) =>
      post({ sendTime: { at: at(Date.parse('2025-01-01T00:00:00Z') + i * 60_000), timeZone: 'UTC' } }),
    );
    const api = service(distinct);
    const got = await fetchPostsSince(api, START);
    expect(api.requests).toEqual([START, distinct[499].sendTime.at, distinct[998].sendTime.at]);
    expect(got.map((p) => p.id)).toEqual(distinct.map((p) => p.id));
  });

  const distinctPosts = (n) =>
    Array.from({ length: n }, (_, i) => post({ sendTime: { at: at(Date.parse('2025-01-01T00:00:00Z') + i * 60_000), timeZone: 'UTC' } }));

  it("over the service client a page is asked before the check of the page before ends, each signed by one read", async () => {
    const distinct = distinctPosts(1000);
    const events = [];
    let reads = 0;
    const fetch = async (url, init) => {
      const from = new URL(url).searchParams.get('from');
      events.push(`GET ${from} ${init.headers.authorization}`);
      await new Promise((r) => setTimeout(r, 1));
      const page = distinct.filter((p) => Date.parse(p.sendTime.at) >= Date.parse(from)).slice(0, 500);
      return Response.json({ posts: page });
    };
    const accessToken = async () => `t${(reads += 1)}`;
    const client = createApiClient({ baseUrl: 'http://api.test', client: 'desktop', accessToken, fetch }).withDeadline(60_000);
    const api = {
      ...client,
      posts: (query, ahead) => client.posts(query, ahead).then((page) => (events.push(`checked ${query.from}`), page)),
    };
    const got = await fetchPostsSince(api, START);
    expect(got.map((p) => p.id)).toEqual(distinct.map((p) => p.id));
    const [second, third] = [distinct[499].sendTime.at, distinct[998].sendTime.at];
    expect(events.filter((e) => e.startsWith('GET'))).toEqual([`GET ${START} Bearer t1`, `GET ${second} Bearer t2`, `GET ${third} Bearer t3`]);
    expect(events.indexOf(`GET ${second} Bearer t2`)).toBeLessThan(events.indexOf(`checked ${START}`));
    expect(events.indexOf(`GET ${third} Bearer t3`)).toBeLessThan(events.indexOf(`checked ${second}`));
    expect(reads).toBe(3);
  });

  it('a page that fails its check ends the paging with that failure; the page asked ahead of it is dropped', async () => {
    const full = distinctPosts(500);
    full[10] = { ...full[10], state: 'lost' };
    const requests = [];
    const fetch = async (url) => (requests.push(new URL(url).searchParams.get('from')), Response.json({ posts: full }));
    const api = createApiClient({ baseUrl: 'http://api.test', client: 'desktop', accessToken: async () => 't', fetch });
    await expect(fetchPostsSince(api, START)).rejects.toMatchObject({ code: 'invalid_response' });
    await new Promise((r) => setTimeout(r, 5));
    // The one asked ahead starts at the failed page's last send time and asks none after it.
    expect(requests).toEqual([START, full[499].sendTime.at]);
  });

  // A page asked ahead is taken only when the checked page ends where its answer said it would.
  const aheadRows = [
    ['the answer as checked: the page asked ahead is taken', (page) => page, 3],
    [
      "a last send time the check gives otherwise: the page from the answer's is dropped, the checked one asked",
      (page) => (page.length === 500 ? [...page.slice(0, 499), { ...page[499], sendTime: { ...page[499].sendTime, at: at(Date.parse(page[499].sendTime.at) - 1000) } }] : page),
      null,
    ],
    ['an answer that shows no following page: the next is asked after the check', (page) => page.slice(0, 10), 3],
  ];
  for (const [name, answerOf, requestCount] of aheadRows) {
    it(name, async () => {
      const distinct = distinctPosts(1000);
      const requests = [];
      const api = {
        posts: async ({ from, limit }, { received }) => {
          requests.push(from);
          const page = distinct.filter((p) => Date.parse(p.sendTime.at) >= Date.parse(from)).slice(0, limit);
          await received({ posts: answerOf(page) });
          return page;
        },
      };
      const got = await fetchPostsSince(api, START);
      expect(got.map((p) => p.id)).toEqual(distinct.map((p) => p.id));
      if (requestCount !== null) expect(requests).toHaveLength(requestCount);
      const checkedCursors = [START, distinct[499].sendTime.at, distinct[998].sendTime.at];
      expect(requests.filter((r) => checkedCursors.includes(r))).toEqual(checkedCursors);
    });
  }

  it('a page that does not move past its start ends the paging', async () => {
    const older = Array.from({ length: 500 }, () => post({ sendTime: { at: '2024-01-01T00:00:00Z', timeZone: 'UTC' } }));
    const api = { calls: 0, posts: async () => (api.calls++, older) };
    await fetchPostsSince(api, START);
    expect(api.calls).toBe(1);
  });
});

describe('sessionGuard', () => {
  it('a check holds while its session is the current one', () => {
    const guard = createSessionGuard();
    guard.begin();
    const first = guard.current();
    expect(first()).toBe(true);
    guard.end();
    expect(first()).toBe(false);
    guard.begin();
    expect(first()).toBe(false);
    expect(guard.current()()).toBe(true);
  });

  it('single joins the running run of the same session and never one of an earlier session', async () => {
    const guard = createSessionGuard();
    const gates = [];
    const task = vi.fn(() => new Promise((resolve) => gates.push(resolve)));
    const run = guard.single(task);
    await run(); // inactive: resolves at once without running
    expect(task).not.toHaveBeenCalled();
    guard.begin();
    const a = run();
    const b = run();
    expect(a).toBe(b);
    await Promise.resolve();
    expect(task).toHaveBeenCalledTimes(1);
    guard.end();
    guard.begin();
    const c = run();
    expect(c).not.toBe(a);
    await Promise.resolve();
    expect(task).toHaveBeenCalledTimes(2);
    gates.forEach((g) => g());
    await Promise.all([a, c]);
    run();
    await Promise.resolve();
    expect(task).toHaveBeenCalledTimes(3);
  });

  it('single starts the task at once; a call from its first part joins it; a throw rejects the run', async () => {
    const guard = createSessionGuard();
    guard.begin();
    let run;
    let joined = null;
    const task = vi.fn(async () => {
      joined = run();
      await Promise.resolve();
    });
    run = guard.single(task);
    const a = run();
    expect(task).toHaveBeenCalledTimes(1);
    expect(joined).toBe(a);
    await a;
    const failing = guard.single(() => {
      throw new Error('kaputt');
    });
    await expect(failing()).rejects.toThrow('kaputt');
  });
});

// A spine over fakes: the real service client over a fake fetch, the real store port over a fake
// invoke, and a sign-in client that answers a fixed session.
function fixture({ routes = {}, drafts = [], session = USER, storage, holds, bridge = false, accessToken = async () => 't', profileOpen = null } = {}) {
  const { fetch, requests } = reloadFetch({ routes });
  const commands = [];
  const published = [];
  const invoke = async (command, args) => {
    commands.push(command);
    if (command === 'bridge_account_set') published.push(args.account);
    if (command === 'profile_open' && profileOpen) await profileOpen();
    if (command === 'drafts_list') return typeof drafts === 'function' ? drafts() : drafts;
    if (command === 'draft_drop_post_ids') return null;
    return null;
  };
  const store = createLocalStore(invoke);
  const logged = [];
  const spine = createSpine({
    api: createApiClient({ baseUrl: 'http://api.test', client: 'desktop', accessToken, fetch }),
    auth: { session: async () => session },
    localStore: store,
    profileQueue: createProfileQueue(store),
    texts: () => ({
      shared: {},
      app: { posts: { unreadable: (n) => `${n} unlesbar` }, compose: { importStillRunning: 'läuft noch' } },
    }),
    errorTextFor: (_shared, d) => `${d.source}:${d.code ?? d.kind ?? ''}`,
    now: () => NOW,
    storage,
    systemLanguage: () => 'de-DE',
    systemTimeZone: () => 'Europe/Berlin',
    log: (e) => logged.push(e),
    holds,
    ...(bridge ? { bridge: createBridgePort(invoke) } : {}),
  });
  return { spine, requests, commands, published, logged, count: (key) => requests.filter((r) => r === key).length };
}

describe('the full reload', () => {
  afterEach(() => vi.useRealTimers());

  it('a stored session opens the profile, reloads, and shows the account', async () => {
    const { spine, commands } = fixture({ drafts: [draftRecord(1)] });
    await spine.startApp();
    expect(commands.slice(0, 2)).toEqual(['profile_open', 'drafts_list']);
    expect(spine.appState.phase).toBe('ready');
    expect(spine.appState.me.email).toBe(ME.email);
    expect(spine.appState.drafts).toHaveLength(1);
    expect(spine.appState.sync).toBe('idle');
    spine.stopApp();
  });

  it("the account's requests go out while the profile opens; the drafts listing and the answers' taking follow it, before the signed-in window's first render", async () => {
    const order = [];
    let open;
    const { spine, commands, requests } = fixture({
      profileOpen: () => {
        order.push('profile opening');
        return new Promise((ok) => {
          open = () => {
            order.push(`profile open, requests sent: ${requests.join(', ')}`);
            ok();
          };
        });
      },
      routes: {
        'GET /v1/posts': () => {
          order.push('posts asked');
          return Response.json({ posts: [] });
        },
      },
    });
    const stop = watch(
      () => spine.appState.phase,
      (phase) => order.push(`rendered ${phase}, drafts listings asked: ${commands.filter((c) => c === 'drafts_list').length}`),
    );
    const started = spine.startApp();
    await vi.waitFor(() => expect(open).toBeTypeOf('function'));
    await vi.waitFor(() => expect(requests).toHaveLength(4));
    // Answered, yet not taken while the profile opens: what follows the account finds it open.
    await new Promise((ok) => setTimeout(ok, 20));
    expect(commands).not.toContain('drafts_list');
    expect(spine.appState.me).toBeNull();
    open();
    await started;
    stop();
    expect(order).toEqual([
      'profile opening',
      'posts asked',
      'profile open, requests sent: GET /v1/me, GET /v1/channels, GET /v1/posts, GET /v1/notices',
      'rendered ready, drafts listings asked: 1',
    ]);
    expect(spine.appState.sync).toBe('idle');
    spine.stopApp();
  });

  it('a profile that does not open is reported, and the reload still asks the drafts listing after it', async () => {
    const { spine, commands } = fixture({
      profileOpen: async () => {
        throw new Error('kaputt');
      },
    });
    await spine.startApp();
    expect(spine.toastState.text).not.toBe('');
    expect(commands.indexOf('drafts_list')).toBeGreaterThan(commands.indexOf('profile_open'));
    expect(spine.appState.phase).toBe('ready');
    expect(spine.appState.me.email).toBe(ME.email);
    spine.stopApp();
  });

  it('the account snapshot follows the reloads; at sign-out null goes before the profile closes', async () => {
    const channel = {
      id: uuid(9000),
      platform: 'linkedin',
      channel: { kind: 'linkedin_member', memberId: 'ada' },
      name: 'Ada',
      status: 'active',
      accessValidUntil: '2027-01-01T00:00:00Z',
    };
    const { spine, commands, published } = fixture({
      bridge: true,
      routes: { 'GET /v1/channels': () => Response.json({ channels: [channel] }) },
    });
    let listening = 0;
    await spine.startApp({
      listenCalls: async () => {
        listening += 1;
        return () => {
          listening -= 1;
        };
      },
    });
    await Promise.resolve();
    expect(published).toEqual([{ channels: [channel], timeZone: 'Europe/Berlin' }]);
    expect(listening).toBe(1);
    spine.resetSignedOut();
    await new Promise((r) => setTimeout(r, 0));
    expect(published.at(-1)).toBe(null);
    expect(commands.indexOf('profile_close')).toBeGreaterThan(commands.lastIndexOf('bridge_account_set'));
    spine.stopApp();
    expect(listening).toBe(0);
  });

  it('posts and drafts are held as plain objects in reactive lists: a merge or an upsert still regroups', async () => {
    const first = post({ id: uuid(1) });
    const { spine } = fixture({
      drafts: [draftRecord(1)],
      routes: { 'GET /v1/posts': () => Response.json({ posts: [first] }) },
    });
    await spine.startApp();
    expect(isProxy(spine.appState.posts)).toBe(true);
    expect(isProxy(spine.appState.posts[0])).toBe(false);
    expect(isProxy(spine.appState.drafts[0])).toBe(false);
    const groups = spine.postGroups.value.length;
    spine.mergePosts([post({ id: uuid(2) })], spine.current());
    expect(spine.postGroups.value).toHaveLength(groups + 1);
    expect(isProxy(spine.appState.posts[1])).toBe(false);
    spine.upsertDraft(draftRecord(2).draft);
    expect(spine.postGroups.value).toHaveLength(groups + 2);
    expect(isProxy(spine.appState.drafts[0])).toBe(false);
    spine.stopApp();
  });

  it('no stored session: the sign-in screen', async () => {
    const { spine, commands } = fixture({ session: null });
    await spine.startApp();
    expect(spine.appState.phase).toBe('signed_out');
    expect(commands).toEqual([]);
    spine.stopApp();
  });

  it('two reloads asked for in a row run once and both resolve when it ends', async () => {
    const { spine, count } = fixture();
    await spine.startApp();
    const a = spine.requestReload();
    const b = spine.requestReload();
    await Promise.all([a, b]);
    expect(count('GET /v1/me')).toBe(2); // the start's reload and one more
    spine.stopApp();
  });

  it('a 401 during a reload signs out on this computer', async () => {
    const { spine, commands } = fixture({
      routes: { 'GET /v1/channels': () => Response.json({ error: { code: 'unauthorized', message: 'x' } }, { status: 401 }) },
    });
    await spine.startApp();
    expect(spine.appState.phase).toBe('signed_out');
    expect(spine.appState.session).toBeNull();
    expect(commands).toContain('profile_close');
    spine.stopApp();
  });

  it('a dropped connection keeps the data, shows the error and goes offline; the next reload recovers', async () => {
    let down = false;
    const { spine } = fixture({
      routes: { 'GET /v1/notices': () => (down ? Promise.reject(new TypeError('Failed to fetch')) : Response.json({ notices: [] })) },
    });
    await spine.startApp();
    down = true;
    await spine.requestReload();
    expect(spine.appState.sync).toBe('offline');
    expect(spine.appState.loadError).toBe('api:network');
    expect(spine.appState.me).not.toBeNull();
    down = false;
    await spine.requestReload();
    expect(spine.appState.sync).toBe('idle');
    expect(spine.appState.loadError).toBeNull();
    spine.stopApp();
  });

  it('a request that never answers fails as network after 60 s and the next reload runs', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let hang = false;
    const { spine, count } = fixture({
      routes: {
        'GET /v1/me': (_u, init) =>
          hang
            ? new Promise((_r, reject) => init.signal.addEventListener('abort', () => reject(init.signal.reason)))
            : Response.json(ME),
      },
    });
    await spine.startApp();
    hang = true;
    const stuck = spine.requestReload();
    await vi.advanceTimersByTimeAsync(60_000);
    await stuck;
    expect(spine.appState.sync).toBe('offline');
    hang = false;
    await spine.requestReload();
    expect(count('GET /v1/me')).toBe(3);
    expect(spine.appState.sync).toBe('idle');
    spine.stopApp();
  });

  it('signing out while a reload runs leaves the posts empty: late answers are dropped', async () => {
    let release;
    const { spine } = fixture({
      routes: {
        'GET /v1/posts': () => new Promise((resolve) => (release = () => resolve(Response.json({ posts: [post()] })))),
      },
    });
    const started = spine.startApp();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    spine.resetSignedOut();
    release();
    await started;
    expect(spine.appState.posts).toEqual([]);
    expect(spine.appState.phase).toBe('signed_out');
    spine.stopApp();
  });

  it('cancelled posts are dropped from their drafts in the store and in the state', async () => {
    const cancelled = post({ state: 'cancelled' });
    const live = post();
    const { spine, commands } = fixture({
      drafts: [draftRecord(1, [cancelled.id, live.id])],
      routes: { 'GET /v1/posts': () => Response.json({ posts: [cancelled, live] }) },
    });
    await spine.startApp();
    expect(commands).toContain('draft_drop_post_ids');
    expect(spine.appState.drafts[0].postIds).toEqual([live.id]);
    spine.stopApp();
  });

  it('unreadable drafts warn when their number rises, not when it stays', async () => {
    const good = draftRecord(1);
    let list = [good, { draft: {} }, { draft: {} }];
    const { spine } = fixture({ drafts: () => list });
    const shown = [];
    await spine.startApp();
    shown.push(spine.toastState.text);
    spine.toastState.text = '';
    await spine.loadDrafts();
    shown.push(spine.toastState.text);
    list = [good, { draft: {} }, { draft: {} }, { draft: {} }];
    await spine.loadDrafts();
    shown.push(spine.toastState.text);
    expect(shown).toEqual(['2 unlesbar', '', '3 unlesbar']);
    spine.stopApp();
  });

  it('the refresh timer reloads when a post falls due', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const soon = post({ sendTime: { at: at(NOW + 20_000), timeZone: 'UTC' } });
    const { spine, count } = fixture({ routes: { 'GET /v1/posts': () => Response.json({ posts: [soon] }) } });
    await spine.startApp();
    expect(count('GET /v1/me')).toBe(1);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(count('GET /v1/me')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(count('GET /v1/me')).toBe(2);
    spine.stopApp();
  });
});

describe('settings kept in the page', () => {
  const memory = (items = {}) => {
    const map = new Map(Object.entries(items));
    return { map, getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, v) };
  };

  it.each([
    ['17', 16],
    ['abc', 16],
    ['20', 20],
    ['18', 18],
    [null, 16],
  ])('a stored font size of %s gives %s', async (stored, want) => {
    const storage = memory(stored === null ? {} : { 'velmari.fontSize': stored });
    const { spine } = fixture({ session: null, storage });
    await spine.startApp();
    expect(spine.appState.fontSize).toBe(want);
    spine.appState.fontSize = 18;
    await nextTick();
    expect(storage.map.get('velmari.fontSize')).toBe('18');
    spine.stopApp();
  });

  it('an account setting "en" on a German system gives English and is stored for the next start', async () => {
    const storage = memory();
    const { spine } = fixture({ storage, routes: { 'GET /v1/me': () => Response.json({ ...ME, settings: { ...ME.settings, locale: 'en' } }) } });
    expect(spine.uiLocale.value).toBe('de');
    await spine.startApp();
    await nextTick();
    expect(spine.uiLocale.value).toBe('en');
    expect(storage.map.get('velmari.locale')).toBe('en');
    spine.stopApp();
  });

  it('a storage that throws counts as empty', async () => {
    const storage = { getItem: () => { throw new Error('no'); }, setItem: () => { throw new Error('no'); } };
    const { spine } = fixture({ session: null, storage });
    await spine.startApp();
    expect(spine.appState.fontSize).toBe(16);
    expect(spine.uiLocale.value).toBe('de');
    spine.stopApp();
  });
});

describe('errors and toasts', () => {
  afterEach(() => vi.useRealTimers());

  it('errorText chooses by the kind of error', () => {
    const { spine } = fixture();
    expect(spine.errorText(new ApiClientError('network', 'x'))).toBe('api:network');
    expect(spine.errorText(new Error('boom'))).toBe('other:');
  });

  it('a toast hides after 2,400 ms, a bad one after 5,000 ms; a new one replaces the old', async () => {
    vi.useFakeTimers();
    const { spine } = fixture();
    spine.showToast('gut');
    vi.advanceTimersByTime(2_399);
    expect(spine.toastState.on).toBe(true);
    spine.showToast('schlecht', true);
    vi.advanceTimersByTime(4_999);
    expect(spine.toastState).toEqual({ text: 'schlecht', bad: true, on: true });
    vi.advanceTimersByTime(1);
    expect(spine.toastState.on).toBe(false);
  });

  it('reportError logs only what is not a client error', () => {
    const { spine, logged } = fixture();
    spine.reportError(new ApiClientError('network', 'x'));
    spine.reportError(new TypeError('bug'));
    expect(logged.map((e) => e.message)).toEqual(['bug']);
  });
});

describe('opening the composer', () => {
  it('closing after scheduling hands the scheduled group to the posts list only, until another view is chosen', async () => {
    const { spine } = fixture({ drafts: [draftRecord(1)] });
    await spine.startApp();
    const back = async (from, key) => {
      spine.showView(from);
      await spine.openComposer(null);
      spine.closeComposer(key);
      return [spine.appState.view, spine.navState.scheduledKey];
    };
    expect(await back('posts', 'group:g1')).toEqual(['posts', 'group:g1']);
    spine.showView('calendar');
    expect(spine.navState.scheduledKey).toBe(null);
    expect(await back('calendar', 'group:g1')).toEqual(['calendar', null]);
    expect(await back('posts')).toEqual(['posts', null]);
    spine.stopApp();
  });

  it('a held draft opens when released; a draft deleted meanwhile opens nothing; a late import refuses', async () => {
    const held = new Set();
    let release;
    const holds = { lateImports: new Set(), isHeld: (id) => held.has(id), released: () => new Promise((r) => (release = r)) };
    const { spine } = fixture({ drafts: [draftRecord(1), draftRecord(2)], holds });
    await spine.startApp();
    const [first] = spine.postGroups.value;

    held.add(first.draft.draft.id);
    const opening = spine.openComposer(first);
    await Promise.resolve();
    expect(spine.appState.view).toBe('calendar');
    held.clear();
    release();
    await opening;
    expect(spine.appState.view).toBe('compose');
    expect(spine.navState).toMatchObject({ editKey: first.key, editSeq: 1 });

    spine.showView('posts');
    held.add(first.draft.draft.id);
    const gone = spine.openComposer(first);
    spine.appState.drafts = spine.appState.drafts.slice(1);
    held.clear();
    release();
    await gone;
    expect(spine.appState.view).toBe('posts');
    expect(spine.navState.editSeq).toBe(1);

    const [second] = spine.postGroups.value;
    holds.lateImports.add(second.draft.draft.id);
    await spine.openComposer(second);
    expect(spine.toastState).toMatchObject({ text: 'läuft noch', bad: true });
    expect(spine.appState.view).toBe('posts');

    await spine.openComposer(null);
    expect(spine.navState).toMatchObject({ editKey: null, editSeq: 2 });
    spine.closeComposer();
    expect(spine.appState.view).toBe('posts');
    spine.stopApp();
  });
});
