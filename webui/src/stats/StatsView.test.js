// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, nextTick, reactive, ref } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import { SPINE_KEY } from '../app/context.js';
import { textsFor } from '../texts/index.js';
import { postGroupsOf } from '../posts/groups.js';
import { createStatsLoader } from './stats.js';
import StatsView from './StatsView.vue';
import { servicePost } from '../../tests/support/records.js';

const published = (id, day, channelId = 'c1') =>
  servicePost(id, channelId, { state: 'published', sendTime: { at: `${day}T08:00:00.000Z`, timeZone: 'UTC' }, publishedAt: `${day}T08:00:00.000Z` });
const stat = (views) => ({ views, reach: null, reactions: views, comments: null, shares: null, saves: null, clicks: null, fetchedAt: 'x' });

function mountView(posts, { postStats = async () => stat(100) } = {}) {
  const channels = [{ id: 'c1', platform: 'linkedin', channel: { kind: 'linkedin_member' }, name: 'Ich' }];
  const state = reactive({ channels, drafts: [], posts });
  const asked = [];
  const recorded = [];
  const askedChannels = [];
  const api = {
    postStats: async (id) => {
      asked.push(id);
      return postStats(id);
    },
    channelStats: async (id) => {
      askedChannels.push(id);
      return { followers: 40, fetchedAt: 'x' };
    },
  };
  const localStore = {
    recordPostStats: async () => {},
    recordAccountStats: async (id, day) => recorded.push([id, day]),
    postStatsHistory: async () => [],
    accountStatsHistory: async () => [
      { day: '2026-02-28', stats: { followers: 10, fetchedAt: 'x' } },
      { day: '2026-03-31', stats: { followers: 40, fetchedAt: 'x' } },
    ],
  };
  const errors = [];
  const spine = {
    appState: state,
    texts: computed(() => textsFor('de')),
    uiLocale: ref('de'),
    uiTimeZone: ref('UTC'),
    postGroups: computed(() => postGroupsOf(state.drafts, state.posts)),
    channelName: (id) => channels.find((c) => c.id === id)?.name ?? '?',
    current: () => () => true,
    reportError: (e) => errors.push(e),
    statsLoader: createStatsLoader({ api, localStore }),
  };
  const view = mount(StatsView, { global: { provide: { [SPINE_KEY]: spine } } });
  return { view, asked, askedChannels, recorded, spine, errors };
}

// Whole views render slowly in happy-dom on a busy machine; their tests get room for that.
vi.setConfig({ testTimeout: 30_000 });

describe('StatsView', () => {
  beforeEach(() => vi.useFakeTimers({ now: Date.parse('2026-03-31T12:00:00Z'), toFake: ['Date'] }));
  afterEach(() => vi.useRealTimers());

  it('shows the 30-day figures, four weekly bars, the table, and one bar for 7 days', async () => {
    const { view, asked } = mountView([published('a', '2026-03-30'), published('b', '2026-03-20'), published('old', '2026-02-20')]);
    await flushPromises();
    expect(asked.sort()).toEqual(['a', 'b', 'old']);
    const kpis = view.findAll('.kpi').map((k) => [k.get('.k').text(), k.find('strong').exists() ? k.get('strong').text() : k.get('.na').text(), k.get('.delta').text()]);
    expect(kpis).toEqual([
      ['Beiträge erschienen', '2', 'im Zeitraum'],
      ['Gesehen', '200', '+100 % zum Zeitraum davor'],
      ['Likes und Reaktionen', '200', '+100 % zum Zeitraum davor'],
      ['Kommentare', 'nicht verfügbar', 'im Zeitraum'],
      ['Geteilt', 'nicht verfügbar', 'im Zeitraum'],
      ['Neue Follower', '30', 'im Zeitraum'],
    ]);
    expect(view.findAll('rect.bar')).toHaveLength(2);
    expect(view.findAll('svg text').map((l) => l.text()).slice(-4)).toEqual(['10.03.', '17.03.', '24.03.', '31.03.']);
    expect(view.findAll('tbody tr').map((r) => r.findAll('td')[2].text())).toEqual(['30.03.', '20.03.']);

    await view.get('select').setValue('7');
    await flushPromises();
    expect(view.findAll('svg text').map((l) => l.text()).slice(3)).toEqual(['31.03.']);
    expect(view.findAll('rect.bar')).toHaveLength(1);
    expect(asked).toHaveLength(3);
  });

  it('a reload that publishes nothing new loads again: the follower counts are asked and recorded', async () => {
    const posts = [published('a', '2026-03-30')];
    const { view, asked, askedChannels, recorded, spine } = mountView(posts);
    await flushPromises();
    spine.appState.posts = posts.map((p) => ({ ...p }));
    await flushPromises();
    expect(askedChannels).toEqual(['c1', 'c1']);
    expect(recorded).toEqual([['c1', '2026-03-31'], ['c1', '2026-03-31']]);
    // The post's own figures come from the 30-minute cache.
    expect(asked).toEqual(['a']);
    view.unmount();
  });

  it('without any known views the chart gives way to its text; without rows the table says so', async () => {
    const { view } = mountView([], {});
    await flushPromises();
    expect(view.get('.chart-card').text()).toContain('Für diesen Zeitraum liegen noch keine Zahlen zu "Gesehen" vor.');
    expect(view.get('tbody').text()).toBe('In diesem Zeitraum ist auf diesem Kanal nichts erschienen.');
    await nextTick();
    expect(view.get('.stats-body').attributes('aria-busy')).toBe('false');
  });
});
