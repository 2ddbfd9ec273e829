// The data of the state between reloads and in them: merged posts and saved drafts, the cancelled
// posts dropped from their drafts, the drafts listing under a session check, and the media
// re-import pass that the listing starts.
import { describe, expect, it, vi } from 'vitest';
import { computed, isProxy, reactive } from 'vue';
import { deferred } from '../../tests/support/common.js';
import { useAccountData } from './useAccountData.js';

const record = (id, postIds = []) => ({ draft: { id }, postIds });
const yes = () => true;
const no = () => false;

function setup({ drafts = [], posts = [], listed = { records: [], unreadable: 0 }, media = null, dropFails = false } = {}) {
  const appState = reactive({ session: { userId: 'u1' }, drafts, posts, unreadableDrafts: 0, me: null, channels: [], notices: [] });
  const logged = [];
  const localStore = {
    listDrafts: vi.fn(async () => (typeof listed === 'function' ? listed() : listed)),
    dropDraftPostIds: vi.fn(async () => {
      if (dropFails) throw new Error('Platte voll');
    }),
  };
  const data = useAccountData({
    appState,
    api: {},
    localStore,
    media,
    bridge: { publishAccount: async () => {} },
    uiTimeZone: computed(() => 'Europe/Berlin'),
    texts: computed(() => ({ app: { posts: { unreadable: (n) => `${n} unlesbar` } } })),
    showToast: vi.fn(),
    current: () => yes,
    now: () => 0,
    log: (e) => logged.push(e),
  });
  return { appState, data, localStore, logged };
}

describe('useAccountData', () => {
  it('merged posts replace theirs by id and the new ones are added, held plain; nothing is merged once the check fails', () => {
    const { appState, data } = setup({ posts: [{ id: 'p1', state: 'scheduled' }] });
    data.mergePosts([{ id: 'p1', state: 'published' }, { id: 'p2', state: 'scheduled' }], yes);
    expect(appState.posts.map((p) => [p.id, p.state])).toEqual([
      ['p1', 'published'],
      ['p2', 'scheduled'],
    ]);
    expect(appState.posts.some((p) => isProxy(p))).toBe(false);
    data.mergePosts([{ id: 'p3' }], no);
    expect(appState.posts).toHaveLength(2);
  });

  it("a saved draft keeps its record's post ids; a new one goes first with none", () => {
    const { appState, data } = setup({ drafts: [record('a', ['p1']), record('b')] });
    data.upsertDraft({ id: 'b', text: 'neu' });
    data.upsertDraft({ id: 'c' });
    expect(appState.drafts.map((r) => [r.draft.id, r.postIds])).toEqual([
      ['c', []],
      ['a', ['p1']],
      ['b', []],
    ]);
    expect(appState.drafts[2].draft.text).toBe('neu');
  });

  it.each([
    ['the store drops them, then the state', false, ['p2'], 0],
    ['a store that refuses leaves the state and logs', true, ['p1', 'p2'], 1],
  ])('cancelled posts of a draft: %s', async (_name, dropFails, left, logs) => {
    const h = setup({ dropFails, drafts: [record('a', ['p1', 'p2'])], posts: [{ id: 'p1', state: 'cancelled' }, { id: 'p2', state: 'scheduled' }] });
    await h.data.dropCancelledPostIds(yes);
    expect(h.localStore.dropDraftPostIds.mock.calls).toEqual([['a', ['p1']]]);
    expect(h.appState.drafts[0].postIds).toEqual(left);
    expect(h.logged).toHaveLength(logs);
  });

  it('a session that ended while the store dropped them leaves the state as it was', async () => {
    let holds = true;
    const h = setup({ drafts: [record('a', ['p1'])], posts: [{ id: 'p1', state: 'cancelled' }] });
    h.localStore.dropDraftPostIds.mockImplementation(async () => {
      holds = false;
    });
    await h.data.dropCancelledPostIds(() => holds);
    expect(h.appState.drafts[0].postIds).toEqual(['p1']);
  });

  it("a failed listing is the caller's while the session holds, and is dropped once it ended", async () => {
    const h = setup();
    h.localStore.listDrafts.mockRejectedValue(new Error('kaputt'));
    await expect(h.data.loadDrafts(yes)).rejects.toThrow('kaputt');
    await expect(h.data.loadDrafts(no)).resolves.toBeUndefined();
  });

  it('one re-import pass runs at a time; the drafts are listed again only when it changed any, and that listing starts none', async () => {
    const pass = deferred();
    const media = { needsReimport: vi.fn(() => true), reimportPass: vi.fn(() => pass.promise) };
    const h = setup({ media, listed: { records: [record('a')], unreadable: 0 } });
    await h.data.loadDrafts(yes);
    await h.data.loadDrafts(yes);
    await vi.waitFor(() => expect(media.reimportPass).toHaveBeenCalledTimes(1));
    pass.resolve(1);
    await vi.waitFor(() => expect(h.localStore.listDrafts).toHaveBeenCalledTimes(3));
    await new Promise((r) => setTimeout(r, 0));
    expect(media.reimportPass).toHaveBeenCalledTimes(1);
    media.reimportPass.mockResolvedValue(0);
    await h.data.loadDrafts(yes);
    await vi.waitFor(() => expect(media.reimportPass).toHaveBeenCalledTimes(2));
    await new Promise((r) => setTimeout(r, 0));
    expect(h.localStore.listDrafts).toHaveBeenCalledTimes(4);
  });
});
