import { describe, expect, it, vi } from 'vitest';
import { createPostActions, createScreenRunner } from './actions.js';
import { buildGroups } from './groups.js';
import { textsFor } from '../texts/index.js';
import { record as recordOf } from '../../tests/support/posts.js';
import { servicePost } from '../../tests/support/records.js';

// A post of group g; only its channel (one of its own without it), version and platform link vary.
const post = (id, state, { channelId = `ch-${id}`, version = 7, platformUrl = null } = {}) =>
  servicePost(id, channelId, { groupId: 'g', state, version, sendTime: { at: '2026-03-10T09:00:00.000Z', timeZone: 'UTC' }, platformUrl });
const record = (id, posts) => recordOf(id, posts.map((p) => p.id), { channelIds: posts.map((p) => p.channelId), text: 'x' });
const groupOf = (posts, withDraft = true) => buildGroups(withDraft ? [record('d1', posts)] : [], posts).find((g) => g.key === 'group:g');

function fixture({ fail = {}, live = () => true } = {}) {
  const calls = [];
  const answer = (name) => (id, arg) => {
    calls.push([name, id, arg]);
    if (fail[`${name}:${id}`]) return Promise.reject(fail[`${name}:${id}`]);
    const state = { cancelPost: 'cancelled', retryPost: 'scheduled', resolvePost: 'published' }[name];
    return Promise.resolve(state ? post(id, state, { version: 8 }) : { ok: true });
  };
  const api = {
    approvePosts: vi.fn(async (ids) => calls.push(['approvePosts', ids])),
    cancelPost: answer('cancelPost'),
    retryPost: answer('retryPost'),
    resolvePost: answer('resolvePost'),
    removePost: answer('removePost'),
  };
  const localStore = {
    deletePostStats: async (ids) => calls.push(['deletePostStats', ids]),
    deleteDraft: async (id) => calls.push(['deleteDraft', id]),
  };
  const toasts = [];
  const merged = [];
  const logged = [];
  let reloads = 0;
  const actions = createPostActions({
    api,
    localStore,
    current: () => live,
    mergePosts: (posts, check) => check() && merged.push(...posts.map((p) => `${p.id}:${p.state}`)),
    requestReload: async () => {
      reloads += 1;
    },
    showToast: (text, bad = false) => toasts.push([text, bad]),
    logUnexpected: (e) => logged.push(e.message),
    texts: () => textsFor('de'),
    openUrl: (url) => calls.push(['openUrl', url]),
  });
  return { actions, calls, toasts, merged, logged, reloads: () => reloads };
}

describe('group actions', () => {
  it.each([
    {
      name: 'approve sends the waiting ids',
      posts: [post('a', 'awaiting_approval'), post('b', 'scheduled')],
      run: (x, g) => x.approveGroup(g),
      calls: [['approvePosts', ['a']]],
      toast: 'Eingeplant',
    },
    {
      name: 'approve without waiting posts makes no call and still confirms',
      posts: [post('a', 'scheduled')],
      run: (x, g) => x.approveGroup(g),
      calls: [],
      toast: 'Eingeplant',
    },
    {
      name: 'cancel a proposal',
      posts: [post('a', 'awaiting_approval', { version: 3 }), post('b', 'published')],
      run: (x, g) => x.cancelGroup(g, 'proposal'),
      calls: [['cancelPost', 'a', 3]],
      merged: ['a:cancelled'],
      toast: 'Vorschlag gelöscht',
    },
    {
      name: 'cancel a scheduled group with draft',
      posts: [post('a', 'scheduled', { version: 4 }), post('b', 'awaiting_approval', { version: 5 }), post('c', 'failed')],
      run: (x, g) => x.cancelGroup(g, 'scheduled'),
      calls: [
        ['cancelPost', 'a', 4],
        ['cancelPost', 'b', 5],
      ],
      merged: ['a:cancelled', 'b:cancelled'],
      toast: 'Nicht mehr eingeplant, liegt jetzt bei den Entwürfen',
    },
    {
      name: 'cancel a scheduled group without draft',
      posts: [post('a', 'scheduled')],
      withDraft: false,
      run: (x, g) => x.cancelGroup(g, 'scheduled'),
      calls: [['cancelPost', 'a', 7]],
      merged: ['a:cancelled'],
      toast: 'Nicht mehr eingeplant.',
    },
    {
      name: 'discard the failed post while another channel stays scheduled',
      posts: [post('a', 'failed', { version: 2 }), post('b', 'scheduled')],
      run: (x, g) => x.discardFailed(g),
      calls: [['cancelPost', 'a', 2]],
      merged: ['a:cancelled'],
      toast: 'Verworfen. Auf den übrigen Kanälen bleibt der Beitrag, wie er ist.',
    },
    {
      name: 'retry sends each failed post with its version',
      posts: [post('a', 'failed', { version: 9 }), post('b', 'published')],
      run: (x, g) => x.retryGroup(g),
      calls: [['retryPost', 'a', 9]],
      merged: ['a:scheduled'],
      toast: 'Wird noch einmal gesendet',
    },
    {
      name: 'resolve sends the outcome and version of each unclear post',
      posts: [post('a', 'unclear', { version: 6 }), post('b', 'failed')],
      run: (x, g) => x.resolveGroup(g, 'missing'),
      calls: [['resolvePost', 'a', { outcome: 'missing', version: 6 }]],
      merged: ['a:published'],
      toast: 'Danke, ist vermerkt',
    },
    {
      name: 'remove cancels what can be cancelled, removes the published, drops their statistics and the draft',
      posts: [post('a', 'published', { version: 2 }), post('b', 'unclear', { version: 3 })],
      run: (x, g) => x.removeGroup(g),
      calls: [
        ['cancelPost', 'b', 3],
        ['removePost', 'a', 2],
        ['deletePostStats', ['a']],
        ['deleteDraft', 'd1'],
      ],
      merged: ['b:cancelled'],
      toast: 'Aus velmari entfernt. Auf der Plattform bleibt der Beitrag.',
    },
  ])('$name', async ({ posts, withDraft = true, run, calls, merged = [], toast }) => {
    const f = fixture();
    await run(f.actions, groupOf(posts, withDraft));
    expect(f.calls).toEqual(calls);
    expect(f.merged).toEqual(merged);
    expect(f.toasts).toEqual([[toast, false]]);
    expect(f.reloads()).toBe(1);
  });

  it('a failed call fails the action, merges nothing and still reloads', async () => {
    const conflict = Object.assign(new Error('version_conflict'), { code: 'version_conflict' });
    const f = fixture({ fail: { 'retryPost:b': conflict } });
    await expect(f.actions.retryGroup(groupOf([post('a', 'failed'), post('b', 'failed')]))).rejects.toBe(conflict);
    expect(f.merged).toEqual([]);
    expect(f.toasts).toEqual([]);
    expect(f.reloads()).toBe(1);
  });

  it('a failed cancellation removes nothing; a failed removal keeps the draft but drops the removed statistics', async () => {
    const f = fixture({ fail: { 'cancelPost:b': new Error('nope') } });
    await expect(f.actions.removeGroup(groupOf([post('a', 'published'), post('b', 'scheduled')]))).rejects.toThrow('nope');
    expect(f.calls.map((c) => c[0])).toEqual(['cancelPost']);

    const g = fixture({ fail: { 'removePost:b': new Error('weg') } });
    const group = groupOf([post('a', 'published'), post('b', 'published'), post('c', 'published')]);
    await expect(g.actions.removeGroup(group)).rejects.toThrow('weg');
    expect(g.calls.filter((c) => c[0] !== 'removePost')).toEqual([['deletePostStats', ['a', 'c']]]);
  });

  it('deleteGroups goes on after a failed group and reports the partial count as an error', async () => {
    const f = fixture({ fail: { 'cancelPost:b': new Error('zweite') } });
    const groups = [
      buildGroups([record('d1', [])], [])[0],
      { ...groupOf([post('b', 'scheduled')], false), key: 'group:b' },
      buildGroups([record('d3', [])], [])[0],
    ];
    await expect(f.actions.deleteGroups(groups)).resolves.toBe(2);
    expect(f.calls.filter((c) => c[0] === 'deleteDraft')).toEqual([
      ['deleteDraft', 'd1'],
      ['deleteDraft', 'd3'],
    ]);
    expect(f.logged).toEqual(['zweite']);
    expect(f.toasts).toEqual([['2 von 3 Einträgen gelöscht. Die übrigen stehen noch in der Liste.', true]]);

    const all = fixture();
    await all.actions.deleteGroups(groups);
    expect(all.toasts).toEqual([['3 Einträge gelöscht.', false]]);
  });

  it('after the session ends, nothing reaches the state, the store or the toast', async () => {
    let live = true;
    const f = fixture({ live: () => live });
    const group = groupOf([post('a', 'published'), post('b', 'scheduled')]);
    const running = f.actions.removeGroup(group);
    live = false;
    await running;
    expect(f.merged).toEqual([]);
    expect(f.calls.map((c) => c[0])).toEqual(['cancelPost', 'removePost']);
    expect(f.toasts).toEqual([]);
    expect(f.reloads()).toBe(1);
  });

  it('openOnPlatform opens the first platform link, or nothing', () => {
    const f = fixture();
    f.actions.openOnPlatform(groupOf([post('a', 'scheduled'), post('b', 'published', { platformUrl: 'https://x.test/1' })]));
    f.actions.openOnPlatform(groupOf([post('a', 'scheduled')]));
    expect(f.calls).toEqual([['openUrl', 'https://x.test/1']]);
  });

  it('the screen runner logs the failure and shows its text as an error toast', async () => {
    const shown = [];
    const logged = [];
    const runner = createScreenRunner({
      logUnexpected: (e) => logged.push(e.message),
      errorText: () => 'Das ging schief',
      showToast: (text, bad) => shown.push([text, bad]),
    });
    await runner.run('retry', async () => {
      throw new Error('boom');
    });
    expect([runner.busy, runner.error, logged, shown]).toEqual([null, 'Das ging schief', ['boom'], [['Das ging schief', true]]]);
  });
});
