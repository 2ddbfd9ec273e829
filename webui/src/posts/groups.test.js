import { describe, expect, it } from 'vitest';
import {
  buildGroups,
  countByState,
  discardOutcome,
  displayTitle,
  groupPlatforms,
  groupTitle,
  inCalendar,
  isDeletable,
  mediaLabel,
  postGroupsOf,
  serviceGroup,
  sortGroups,
  stateLabel,
} from './groups.js';
import { textsFor } from '../texts/index.js';
import { post, record } from '../../tests/support/posts.js';

const at = (day, hour = 9) => `2026-03-${String(day).padStart(2, '0')}T${String(hour).padStart(2, '0')}:00:00.000Z`;

const summary = (groups) => groups.map((g) => [g.key, g.state, g.draft?.draft.id ?? null]);

describe('buildGroups', () => {
  const cases = [
    {
      name: 'an unscheduled draft is a draft group; a draft scheduled and then unscheduled is one again',
      drafts: [record('d1'), record('d2', ['p1'])],
      posts: [post('p1', 'cancelled')],
      want: [
        ['draft:d1', 'draft', 'd1'],
        ['draft:d2', 'draft', 'd2'],
      ],
    },
    {
      name: 'a draft whose post ids match no loaded post is not listed',
      drafts: [record('d1', ['gone'])],
      posts: [],
      want: [],
    },
    {
      name: 'posts of one scheduling form one group with their draft, cancelled posts left out',
      drafts: [record('d1', ['p1', 'p2', 'p3'], { channelIds: ['c1', 'c2', 'c3'] })],
      posts: [
        post('p1', 'scheduled', { groupId: 'g' }),
        post('p2', 'cancelled', { groupId: 'g', channelId: 'c2' }),
        post('p3', 'scheduled', { groupId: 'g', channelId: 'c3' }),
      ],
      want: [['group:g', 'scheduled', 'd1']],
    },
    {
      name: 'mixed states: published and failed make a failed group',
      drafts: [],
      posts: [post('p1', 'published', { groupId: 'g' }), post('p2', 'failed', { groupId: 'g' })],
      want: [['group:g', 'failed', null]],
    },
    {
      name: 'mixed states: published and unclear make a failed group',
      drafts: [],
      posts: [post('p1', 'published', { groupId: 'g' }), post('p2', 'unclear', { groupId: 'g' })],
      want: [['group:g', 'failed', null]],
    },
    {
      name: 'mixed states: published and awaiting approval make an approval group',
      drafts: [],
      posts: [post('p1', 'published', { groupId: 'g' }), post('p2', 'awaiting_approval', { groupId: 'g' })],
      want: [['group:g', 'approval', null]],
    },
    {
      name: 'mixed states: approval wins over scheduled and publishing',
      drafts: [],
      posts: [
        post('p1', 'publishing', { groupId: 'g' }),
        post('p2', 'scheduled', { groupId: 'g' }),
        post('p3', 'awaiting_approval', { groupId: 'g' }),
      ],
      want: [['group:g', 'approval', null]],
    },
    {
      name: 'a lone publishing post is scheduled; a post without group id keys on its own id',
      drafts: [],
      posts: [post('p1', 'publishing')],
      want: [['group:p1', 'scheduled', null]],
    },
    {
      name: 'all published on every channel links the draft to the published group',
      drafts: [record('d1', ['p1', 'p2'], { channelIds: ['c1', 'c2'] })],
      posts: [post('p1', 'published', { groupId: 'g' }), post('p2', 'published', { groupId: 'g', channelId: 'c2' })],
      want: [['group:g', 'published', 'd1']],
    },
    {
      name: 'published on one channel, discarded on the other: a draft group and a published group without draft',
      drafts: [record('d1', ['p1', 'p2'], { channelIds: ['c1', 'c2'] })],
      posts: [post('p1', 'published', { groupId: 'g' }), post('p2', 'cancelled', { groupId: 'g', channelId: 'c2' })],
      want: [
        ['draft:d1', 'draft', 'd1'],
        ['group:g', 'published', null],
      ],
    },
    {
      name: 'two drafts linking one group: the later one wins',
      drafts: [record('d1', ['p1']), record('d2', ['p1'])],
      posts: [post('p1', 'scheduled', { groupId: 'g' })],
      want: [['group:g', 'scheduled', 'd2']],
    },
  ];
  it.each(cases)('$name', ({ drafts, posts, want }) => {
    expect(summary(buildGroups(drafts, posts))).toEqual(want);
  });

  it('building a group from no posts fails', () => {
    expect(() => serviceGroup('group:x', [], null)).toThrow('leere Gruppe');
  });
});

describe('group fields', () => {
  it('a published group is dated by its earliest publication, not the planned send time', () => {
    const [g] = buildGroups(
      [],
      [
        post('p1', 'published', { groupId: 'g', at: at(1), publishedAt: at(3, 10) }),
        post('p2', 'published', { groupId: 'g', publishedAt: at(2, 11) }),
      ],
    );
    expect(g.at).toBe(at(2, 11));
    const [open] = buildGroups([], [post('p1', 'scheduled', { at: at(5), publishedAt: null })]);
    expect(open.at).toBe(at(5));
    const [undated] = buildGroups([], [post('p1', 'published', { at: at(6) })]);
    expect(undated.at).toBe(at(6));
  });

  it('title, media and extras come from the draft when linked, else from the posts', () => {
    const image = (id) => ({ id, fileName: 'a.jpg', facts: { kind: 'image' } });
    const drafts = [
      record('d1', ['p1'], {
        text: '\n  \n  Erste Zeile  \nzweite',
        media: [image('m1'), image('m2')],
        firstComment: { text: 'x', channelIds: ['c1'], delayMinutes: 0 },
        variants: [
          { channelId: 'c1', collaborators: [], trialReel: true },
          { channelId: 'c2', poll: { question: 'q' }, reshares: [{ channelId: 'c9', delayMinutes: 0 }], trialReel: true },
        ],
      }),
    ];
    const content = {
      text: 'Aus dem Dienst',
      media: [{ media: { kind: 'video' } }],
      poll: { question: 'q' },
      collaborators: ['a'],
      trialReel: false,
    };
    const posts = [
      post('p1', 'scheduled', { groupId: 'g' }),
      post('p2', 'published', {
        content: null,
        followUps: [{ kind: 'reshare' }, { kind: 'first_comment' }],
      }),
      post('p3', 'scheduled', { content }),
    ];
    const groups = buildGroups(drafts, posts);
    expect(groups.map((g) => [g.title, g.media, g.extras])).toEqual([
      ['Erste Zeile', { kind: 'image', count: 2 }, ['first_comment', 'collaborators', 'trial_reel', 'poll', 'reshare']],
      [null, { kind: 'none' }, ['reshare', 'first_comment']],
      ['Aus dem Dienst', { kind: 'video' }, ['poll', 'collaborators']],
    ]);
  });

  const photo = (fileName) => ({ id: fileName, fileName, facts: { kind: 'image' } });
  const video = { id: 'v', fileName: 'v.mp4', facts: { kind: 'video' } };
  it.each([
    {
      name: 'all in one own version: its text and photo',
      draft: { text: '', channelIds: ['c1', 'c2'], variants: [{ channelId: 'c2', text: 'Nur für Facebook', media: [photo('f.jpg')] }] },
      want: ['Nur für Facebook', { kind: 'image', count: 1 }],
    },
    {
      name: 'a shared text of blank lines counts as empty; the first own version with text and the first with media',
      draft: {
        text: ' \n ',
        channelIds: ['c1', 'c2', 'c3'],
        variants: [
          { channelId: 'c1', trialReel: true },
          { channelId: 'c2', text: '', media: [video] },
          { channelId: 'c3', text: 'Zweite Fassung', media: [photo('c.jpg'), photo('d.jpg')] },
        ],
      },
      want: ['Zweite Fassung', { kind: 'video' }],
    },
    {
      name: 'shared text and media win over the own versions',
      draft: { text: 'Für alle', media: [photo('a.jpg')], channelIds: ['c1', 'c2'], variants: [{ channelId: 'c2', text: 'Eigen', media: [video] }] },
      want: ['Für alle', { kind: 'image', count: 1 }],
    },
    {
      name: 'only the empty part is taken from the own version',
      draft: { text: 'Für alle', channelIds: ['c1', 'c2'], variants: [{ channelId: 'c2', text: 'Eigen', media: [photo('e.jpg')] }] },
      want: ['Für alle', { kind: 'image', count: 1 }],
    },
    {
      name: 'a version of a channel not chosen is not the post',
      draft: { text: '', channelIds: ['c1'], variants: [{ channelId: 'c9', text: 'Verwaist', media: [photo('x.jpg')] }] },
      want: [null, { kind: 'none' }],
    },
  ])('the summary of a draft without shared text or media: $name', ({ draft, want }) => {
    const [unscheduled] = buildGroups([record('d1', [], draft)], []);
    expect([unscheduled.title, unscheduled.media]).toEqual(want);
    const [scheduled] = buildGroups([record('d2', ['p1'], draft)], [post('p1', 'scheduled', { text: 'Vom Dienst' })]);
    expect([scheduled.key, scheduled.title, scheduled.media]).toEqual(['group:p1', ...want]);
  });

  it('origin from the first post or the draft', () => {
    const groups = buildGroups(
      [record('d1', [], { origin: { kind: 'assistant', app: 'Claude' } })],
      [post('p1', 'scheduled', { origin: 'assistant', originApp: 'Cursor' }), post('p2', 'scheduled', { origin: 'web' })],
    );
    expect(groups.map((g) => g.origin)).toEqual([
      { kind: 'assistant', app: 'Claude' },
      { kind: 'assistant', app: 'Cursor' },
      { kind: 'self' },
    ]);
  });

  it.each([
    ['a first line of 121 characters is cut to 117 and "..."', 'x'.repeat(121), `${'x'.repeat(117)}...`],
    ['a line of exactly 120 characters stays', 'y'.repeat(120), 'y'.repeat(120)],
    ['blank lines give no title', ' \n\t\r\n ', null],
    ['the first filled line, trimmed', '\r\n  Hallo Welt \nmehr', 'Hallo Welt'],
    ['120 emoji of two units each stay', '😀'.repeat(120), '😀'.repeat(120)],
    ['an emoji at the cut is kept whole', `${'x'.repeat(116)}${'😀'.repeat(5)}`, `${'x'.repeat(116)}😀...`],
  ])('title: %s', (_, text, want) => {
    expect(groupTitle(text)).toBe(want);
  });

  it('labels and deletability', () => {
    const { app: t } = textsFor('de');
    const [dated, plain, sending] = buildGroups(
      [record('d1', [], { sendTime: { at: at(4), timeZone: 'Europe/Berlin' }, text: '  ' }), record('d2')],
      [post('p1', 'publishing')],
    );
    expect([stateLabel(dated, t), stateLabel(plain, t), stateLabel(sending, t)]).toEqual([
      'Entwurf mit Termin',
      'Entwurf',
      'Eingeplant',
    ]);
    expect(displayTitle(dated, t)).toBe('Ohne Text');
    expect(mediaLabel(dated, t)).toBe('nur Text');
    expect(mediaLabel({ media: { kind: 'image', count: 3 } }, t)).toBe('3 Bilder');
    expect([isDeletable(plain), isDeletable(sending)]).toEqual([true, false]);
    expect([inCalendar(dated), inCalendar(sending)]).toEqual([false, true]);
    const channels = [
      { id: 'c3', platform: 'instagram' },
      { id: 'c1', platform: 'facebook' },
      { id: 'c2', platform: 'linkedin' },
    ];
    expect(groupPlatforms({ channelIds: ['c1', 'c3', 'c2', 'unknown'] }, channels)).toEqual([
      'linkedin',
      'facebook',
      'instagram',
    ]);
  });
});

describe('sortGroups', () => {
  it('newest first, undated last, ties in building order with draft groups before service groups', () => {
    const drafts = [
      record('undated1'),
      record('same', [], { sendTime: { at: at(5), timeZone: 'UTC' } }),
      record('undated2'),
    ];
    const posts = [post('old', 'scheduled', { at: at(1) }), post('tie', 'scheduled', { at: at(5) }), post('new', 'scheduled', { at: at(9) })];
    expect(sortGroups(buildGroups(drafts, posts)).map((g) => g.key)).toEqual([
      'group:new',
      'draft:same',
      'group:tie',
      'group:old',
      'draft:undated1',
      'draft:undated2',
    ]);
    expect(postGroupsOf(drafts, posts).map((g) => g.key)).toEqual(sortGroups(buildGroups(drafts, posts)).map((g) => g.key));
  });

  it('compares instants, not texts', () => {
    const posts = [post('a', 'scheduled', { at: '2026-03-10T10:00:00+02:00' }), post('b', 'scheduled', { at: '2026-03-10T09:30:00Z' })];
    expect(sortGroups(buildGroups([], posts)).map((g) => g.key)).toEqual(['group:b', 'group:a']);
  });
});

describe('countByState and discardOutcome', () => {
  it('counts drafts once and every other post under its state, unclear apart', () => {
    const groups = buildGroups(
      [record('d1'), record('d2', ['x1', 'x2'])],
      [
        post('x1', 'failed', { groupId: 'x' }),
        post('x2', 'unclear', { groupId: 'x' }),
        post('x3', 'published', { groupId: 'x' }),
        post('x4', 'cancelled', { groupId: 'x' }),
        post('y1', 'awaiting_approval'),
        post('z1', 'scheduled', { groupId: 'z' }),
        post('z2', 'publishing', { groupId: 'z' }),
      ],
    );
    expect(countByState(groups)).toEqual({ draft: 1, approval: 1, scheduled: 2, published: 1, failed: 1, unclear: 1 });
  });

  it.each([
    ['another channel still scheduled', ['failed', 'scheduled'], true, 'rest'],
    ['another channel unclear', ['failed', 'unclear'], false, 'rest'],
    ['another channel waiting for approval', ['failed', 'awaiting_approval'], false, 'rest'],
    ['only failed and published, with draft', ['failed', 'published'], true, 'draft'],
    ['only failed, without draft', ['failed', 'failed'], false, 'gone'],
  ])('discardOutcome: %s', (_, states, withDraft, want) => {
    const posts = states.map((s, i) => post(`p${i}`, s, { groupId: 'g', channelId: `c${i}` }));
    const drafts = withDraft ? [record('d1', posts.map((p) => p.id), { channelIds: posts.map((p) => p.channelId) })] : [];
    const [group] = buildGroups(drafts, posts);
    expect(group.key).toBe('group:g');
    expect(discardOutcome(group)).toBe(want);
  });
});
