import { describe, expect, it } from 'vitest';
import { postGroupsOf } from './groups.js';
import { wallTimeOf } from '@velmari/contract';
import { assistantApps, filterGroups, localMonthOf, monthSections, rowAction, sectionBlocks, shownGroups, stateCounts } from './list.js';
import { channelStates, detailButtons, failureCodes, viewerMedia } from './detail.js';
import { post, record } from '../../tests/support/posts.js';

const groups = postGroupsOf(
  [
    record('d1', [], { text: 'Frühling im Laden', origin: { kind: 'assistant', app: 'Claude' } }),
    record('d2', [], { text: 'Ohne Kanal', channelIds: ['c2'] }),
  ],
  [
    post('a', 'awaiting_approval', { text: 'Vorschlag zum Sommerfest', origin: 'assistant', originApp: 'ChatGPT', channelId: 'c2' }),
    post('s', 'scheduled', { text: 'Öffnungszeiten', at: '2026-04-01T08:00:00.000Z' }),
    post('p', 'published', { origin: 'assistant', originApp: 'Claude' }),
    post('f', 'failed', { text: 'Nur beim Dienst: GEHEIMWORT', origin: 'assistant', originApp: null, channelId: 'c3' }),
  ],
);
const keys = (list) => list.map((g) => g.key);

describe('filterGroups', () => {
  it.each([
    ['nothing set passes all', {}, ['group:s', 'group:a', 'group:p', 'group:f', 'draft:d1', 'draft:d2']],
    ['a word of a service text, any case, blanks around', { search: '  geheimWORT ' }, ['group:f']],
    ['a word of a draft text', { search: 'frühling' }, ['draft:d1']],
    ['origin self', { origin: 'self' }, ['group:s', 'draft:d2']],
    ['origin by app name', { origin: 'Claude' }, ['group:p', 'draft:d1']],
    ['a channel', { channel: 'c2' }, ['group:a', 'draft:d2']],
    ['all three at once', { search: 'o', origin: 'self', channel: 'c2' }, ['draft:d2']],
  ])('%s', (_, filter, expected) => {
    expect(keys(filterGroups(groups, filter))).toEqual(expected);
  });
});

describe('chips and sections', () => {
  it('counts each state of the filtered list and reduces to the chosen chip', () => {
    const filtered = filterGroups(groups, { origin: 'Claude' });
    expect(stateCounts(filtered)).toEqual({ all: 2, draft: 1, approval: 0, scheduled: 0, published: 1, failed: 0 });
    expect(keys(shownGroups(filtered, 'draft'))).toEqual(['draft:d1']);
    expect(keys(shownGroups(filtered, 'all'))).toEqual(['group:p', 'draft:d1']);
  });

  it('offers each assistant app name once, sorted, and none for unnamed assistants', () => {
    expect(assistantApps(groups)).toEqual(['ChatGPT', 'Claude']);
  });

  it('sections by the local month in order of first appearance; undated last', () => {
    const list = postGroupsOf(
      [record('u', [])],
      [
        post('x', 'scheduled', { at: '2026-04-30T22:30:00.000Z' }),
        post('y', 'scheduled', { at: '2026-04-30T21:30:00.000Z' }),
        post('z', 'scheduled', { at: '2025-12-31T23:30:00.000Z' }),
      ],
    );
    const sections = monthSections(list, 'Europe/Berlin').map((s) => [s.year, s.month, keys(s.groups)]);
    expect(sections).toEqual([
      [2026, 5, ['group:x']],
      [2026, 4, ['group:y']],
      [2026, 1, ['group:z']],
      [null, null, ['draft:u']],
    ]);
  });
});

describe('local month of an instant', () => {
  // Every 37 minutes across two days around each month edge of a year, in the zones furthest
  // from UTC and in zones with half- and quarter-hour offsets and clock changes.
  it.each(['Pacific/Kiritimati', 'Pacific/Pago_Pago', 'Europe/Berlin', 'America/St_Johns', 'Asia/Kathmandu', 'Australia/Lord_Howe', 'UTC'])(
    'matches the zone\'s wall time in %s',
    (zone) => {
      const wrong = [];
      for (let m = 0; m < 13; m += 1) {
        const edge = Date.UTC(2026, m, 1);
        for (let t = edge - 26 * 3_600_000; t < edge + 26 * 3_600_000; t += 37 * 60_000) {
          const at = new Date(t).toISOString();
          if (localMonthOf(at, zone) !== wallTimeOf(at, zone).slice(0, 7)) wrong.push(at);
        }
      }
      const mid = '2026-03-15T12:00:00.000Z';
      expect([wrong, localMonthOf(mid, zone)]).toEqual([[], '2026-03']);
    },
  );
});

describe('blocks of rows', () => {
  it('cuts each section into blocks, keyed by section and place, counting the rows before', () => {
    const section = (key, n) => ({ key, groups: Array.from({ length: n }, (_, i) => `${key}${i}`) });
    const blocks = sectionBlocks([section('a', 5), section('b', 2), section('c', 0)], 2).map((s) =>
      s.blocks.map((b) => [b.key, b.before, b.groups.join(',')]),
    );
    expect(blocks).toEqual([
      [['a/0', 0, 'a0,a1'], ['a/1', 2, 'a2,a3'], ['a/2', 4, 'a4']],
      [['b/0', 5, 'b0,b1']],
      [],
    ]);
  });
});

describe('row and dialog actions', () => {
  const one = (posts, drafts = []) => postGroupsOf(drafts, posts)[0];
  const labels = (group, confirming) => detailButtons(group, confirming).map((b) => `${b.label}:${b.does}${b.key ? `/${b.key}` : ''}`);

  it.each([
    ['a draft', one([], [record('d')]), 'row', ['close:close', 'openSchedule:composer']],
    ['awaiting approval', one([post('a', 'awaiting_approval')]), 'row', ['deleteProposal:run/delete', 'viewEdit:composer', 'schedule:run/approve']],
    ['scheduled', one([post('s', 'scheduled')]), 'row', ['dontSend:run/cancel', 'change:composer']],
    ['published without address', one([post('p', 'published')]), 'row', ['remove:confirm', 'close:close']],
    ['published with address', one([post('p', 'published', { platformUrl: 'https://x.test/1' })]), 'open', ['remove:confirm', 'close:close', 'viewOnPlatform:run/open']],
    ['failed without draft', one([post('f', 'failed')]), 'retry', ['discard:run/discard', 'retry:run/retry']],
    ['failed with draft', one([post('f', 'failed')], [record('d', ['f'])]), 'retry', ['discard:run/discard', 'change:composer', 'retry:run/retry']],
    ['failed by an unclear post only', one([post('u', 'unclear')]), 'row', ['resolveMissing:run/missing', 'resolvePublished:run/published']],
  ])('%s', (_, group, row, buttons) => {
    expect(rowAction(group)).toBe(row);
    expect(labels(group, false)).toEqual(buttons);
  });

  it('the removal confirmation swaps the published buttons', () => {
    expect(labels(one([post('p', 'published')]), true)).toEqual(['cancel:unconfirm', 'remove:run/remove']);
  });

  it('per-channel states only for mixed groups; failures once per code', () => {
    const mixed = one([
      post('a', 'published', { groupId: 'g', channelId: 'c1' }),
      post('b', 'failed', { groupId: 'g', channelId: 'c2', error: 'rate_limited' }),
      post('c', 'failed', { groupId: 'g', channelId: 'c3', error: 'rate_limited' }),
      post('d', 'unclear', { groupId: 'g', channelId: 'c3', error: 'network' }),
    ]);
    expect([...channelStates(mixed)]).toEqual([['c1', 'published'], ['c2', 'failed'], ['c3', 'failed']]);
    expect(failureCodes(mixed)).toEqual(['rate_limited']);
    const same = one([post('a', 'scheduled', { groupId: 'g' }), post('b', 'publishing', { groupId: 'g', channelId: 'c2' })]);
    expect(channelStates(same)).toBeNull();
  });

  it('the viewer takes the images of the draft and its variants once per file name', () => {
    const image = (fileName) => ({ id: fileName, fileName, facts: { kind: 'image', mimeType: 'image/png', sizeBytes: 1, widthPx: 4, heightPx: 3 } });
    const video = { id: 'v', fileName: 'v.mp4', facts: { kind: 'video', mimeType: 'video/mp4', sizeBytes: 1, widthPx: 4, heightPx: 3, durationSec: 1 } };
    const group = one([], [record('d', [], { media: [image('a.png'), video], variants: [{ channelId: 'c1', media: [image('a.png'), image('b.png')] }] })]);
    expect(viewerMedia(group).map((m) => m.fileName)).toEqual(['a.png', 'b.png']);
    expect(viewerMedia(one([post('p', 'published')]))).toEqual([]);
  });
});
