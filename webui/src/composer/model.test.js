import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { Draft } from '@velmari/contract';
import {
  composerFromDraft,
  composerFromPosts,
  composerSendTime,
  compositionOf,
  defaultLocalTime,
  draftFromComposer,
  issuesByChannel,
  localFileNames,
  lockKind,
  missingCount,
  newComposer,
  postUpdates,
  reshareTargets,
  setChannel,
  setOwnVersion,
} from './model.js';
import { credentialsMark } from '../media/entries.js';
import { CHANNELS, DRAFT_ID, FB, IG, LI, LI2, M1, M2, P1, P2, draft, jpeg, mediaView, post } from '../../tests/support/composer.js';

const BERLIN = 'Europe/Berlin';
const identityOf = (d, timeZone = BERLIN) => ({
  id: d.id,
  origin: d.origin,
  createdAt: d.createdAt,
  now: d.updatedAt,
  timeZone,
});

// The golden drafts of the native reader and writer that the contract package accepts too.
function goldenDrafts() {
  const table = JSON.parse(readFileSync(new URL('../../../contract/tests/golden/drafts.json', import.meta.url), 'utf8'));
  return table.rows
    .filter((row) => row.type === 'Draft' && 'output' in row && row.js === undefined)
    .map((row) => ({ name: row.name, draft: Draft.parse(row.output) }));
}

// What a written draft leaves out on purpose: empty lists, a false trial reel, variants with
// nothing but their channel; the send time is written in the account's zone at minute precision.
function expectedAfterRoundTrip(d) {
  const out = structuredClone(d);
  out.variants = out.variants
    .map((v) => {
      const w = { ...v };
      if (w.collaborators?.length === 0) delete w.collaborators;
      if (w.trialReel === false) delete w.trialReel;
      if (w.reshares?.length === 0) delete w.reshares;
      return w;
    })
    .filter((v) => Object.keys(v).length > 1);
  out.updatedAt = new Date(d.updatedAt).toISOString();
  return out;
}

describe('composerFromDraft and draftFromComposer', () => {
  const rows = goldenDrafts();
  it('has golden drafts to read', () => {
    expect(rows.length).toBeGreaterThan(10);
  });
  it.each(rows)('keeps every stored field of $name', ({ draft: d }) => {
    const zone = d.sendTime?.timeZone ?? BERLIN;
    const composer = composerFromDraft(d, zone, '2026-01-02T08:30');
    const written = Draft.parse(draftFromComposer(composer, identityOf(d, zone)));
    const expected = expectedAfterRoundTrip(d);
    if (d.sendTime !== null) {
      expect(Date.parse(written.sendTime.at)).toBe(Math.floor(Date.parse(d.sendTime.at) / 60000) * 60000);
      expect(written.sendTime.timeZone).toBe(zone);
      delete written.sendTime;
      delete expected.sendTime;
    }
    expect(written).toEqual(expected);
  });

  it('shows a stored send time in the account zone, not the stored one', () => {
    const d = draft({ sendTime: { at: '2026-07-01T09:00:00+02:00', timeZone: BERLIN } });
    expect(composerFromDraft(d, 'Europe/London', 'x').when).toEqual({ mode: 'later', local: '2026-07-01T08:00', chosen: true });
  });

  it('writes no send time for a new post until the time is chosen', () => {
    const composer = newComposer('2026-03-02T08:30');
    composer.channelIds.push(LI);
    const id = { id: DRAFT_ID, origin: { kind: 'self' }, createdAt: '2026-03-01T10:00:00Z', now: Date.parse('2026-03-01T10:00:00Z'), timeZone: BERLIN };
    expect(draftFromComposer(composer, id).sendTime).toBeNull();
    composer.when.chosen = true;
    expect(draftFromComposer(composer, id).sendTime).toEqual({ at: '2026-03-02T08:30:00+01:00', timeZone: BERLIN });
  });

  it('opens a draft without a send time in mode none at the proposed time', () => {
    expect(composerFromDraft(draft(), BERLIN, '2026-03-02T08:30').when).toEqual({ mode: 'none', local: '2026-03-02T08:30', chosen: false });
  });

  it('keeps an unchosen channel\'s own version in the composer but never writes it', () => {
    const composer = composerFromDraft(draft({ channelIds: [LI, IG], variants: [{ channelId: IG, text: 'Eigen' }] }), BERLIN, 'x');
    setChannel(composer, IG, false);
    expect(draftFromComposer(composer, identityOf(draft())).variants).toEqual([]);
    setChannel(composer, IG, true);
    expect(draftFromComposer(composer, identityOf(draft())).variants).toEqual([{ channelId: IG, text: 'Eigen' }]);
  });

  it.each([
    { name: 'blank text', comment: { on: true, text: '   ', offChannelIds: [], delayMinutes: 5 } },
    { name: 'off on every channel', comment: { on: true, text: 'Link', offChannelIds: [LI], delayMinutes: 5 } },
    { name: 'switched off', comment: { on: false, text: 'Link', offChannelIds: [], delayMinutes: 5 } },
  ])('writes no first comment when it is $name, and keeps its text', ({ comment }) => {
    const composer = composerFromDraft(draft(), BERLIN, 'x');
    composer.comment = comment;
    expect(draftFromComposer(composer, identityOf(draft())).firstComment).toBeUndefined();
    expect(composer.comment.text).toBe(comment.text);
  });

  it('refuses to write a service medium', () => {
    const composer = composerFromDraft(draft(), BERLIN, 'x');
    composer.media.push({ source: 'server', view: mediaView(M1) });
    expect(() => draftFromComposer(composer, identityOf(draft()))).toThrow('Ein Entwurf trägt nur lokale Medien');
  });
});

describe('defaultLocalTime', () => {
  it.each([
    { now: '2026-03-28T23:30:00Z', zone: BERLIN, want: '2026-03-30T08:30' },
    { now: '2026-03-28T12:00:00Z', zone: BERLIN, want: '2026-03-29T08:30' },
    { now: '2026-12-31T10:00:00Z', zone: 'UTC', want: '2027-01-01T08:30' },
  ])('is tomorrow 08:30 for $now in $zone', ({ now, zone, want }) => {
    expect(defaultLocalTime(zone, Date.parse(now))).toBe(want);
  });
});

describe('composerSendTime', () => {
  const when = (mode, local) => ({ ...newComposer('x'), when: { mode, local, chosen: false } });
  const NOW = Date.parse('2026-03-20T12:00:00Z');
  it.each([
    { name: 'a gap in spring', c: when('later', '2026-03-29T02:30'), now: NOW, want: { ok: false, reason: 'nonexistent' } },
    { name: 'the gap\'s first minute', c: when('later', '2026-03-29T02:00'), now: NOW, want: { ok: false, reason: 'nonexistent' } },
    { name: 'the minute after the gap', c: when('later', '2026-03-29T03:00'), now: NOW, want: { ok: true, sendTime: { at: '2026-03-29T03:00:00+02:00', timeZone: BERLIN } } },
    { name: 'twice in autumn: the earlier one', c: when('later', '2026-10-25T02:30'), now: NOW, want: { ok: true, sendTime: { at: '2026-10-25T02:30:00+02:00', timeZone: BERLIN } } },
    { name: 'one minute ago', c: when('later', '2026-03-20T12:59'), now: NOW, want: { ok: false, reason: 'past' } },
    { name: 'exactly now', c: when('later', '2026-03-20T13:00'), now: NOW, want: { ok: false, reason: 'past' } },
    { name: 'one minute ahead', c: when('later', '2026-03-20T13:01'), now: NOW, want: { ok: true, sendTime: { at: '2026-03-20T13:01:00+01:00', timeZone: BERLIN } } },
    { name: 'a malformed day', c: when('later', '2026-02-30T10:00'), now: NOW, want: { ok: false, reason: 'invalid' } },
    { name: 'an empty time', c: when('later', '2026-03-21T'), now: NOW, want: { ok: false, reason: 'invalid' } },
    { name: 'now', c: when('now', '2020-01-01T00:00'), now: NOW, want: { ok: true, sendTime: { at: '2026-03-20T12:00:00.000Z', timeZone: BERLIN } } },
    { name: 'not yet', c: when('none', '2020-01-01T00:00'), now: NOW, want: { ok: true, sendTime: null } },
  ])('$name', ({ c, now, want }) => {
    expect(composerSendTime(c, BERLIN, now)).toEqual(want);
  });
  it('gives invalid for an unknown zone', () => {
    expect(composerSendTime(when('later', '2026-05-01T10:00'), 'Mars/Olympus', NOW)).toEqual({ ok: false, reason: 'invalid' });
  });
});

describe('issuesByChannel', () => {
  const long = 'a'.repeat(2500);
  it('finds the Instagram text 300 characters too long while LinkedIn fits', () => {
    const composer = composerFromDraft(draft({ channelIds: [LI, IG], text: long, media: [jpeg()] }), BERLIN, 'x');
    const issues = issuesByChannel(composer, CHANNELS);
    expect(issues.get(LI)).toBeUndefined();
    expect(issues.get(IG)).toEqual([{ code: 'text_too_long', limit: 2200, actual: 2500 }]);
    setOwnVersion(composer, IG, true);
    composer.variants[0].text = long.slice(0, 2200);
    expect(issuesByChannel(composer, CHANNELS).get(IG)).toBeUndefined();
  });
  it.each([
    { name: 'reserved characters count twice on LinkedIn', d: draft({ text: `${'a'.repeat(2994)}@*()` }), id: LI, want: [{ code: 'text_too_long', limit: 3000, actual: 3002 }] },
    { name: 'Instagram needs a medium', d: draft({ channelIds: [IG] }), id: IG, want: [{ code: 'media_required' }] },
    { name: 'an empty post', d: draft({ text: ' ' }), id: LI, want: [{ code: 'text_or_media_required' }] },
    {
      name: 'a poll with media on LinkedIn',
      d: draft({ media: [jpeg()], variants: [{ channelId: LI, poll: { question: 'Q?', options: ['a', 'b'], duration: 'ONE_DAY' } }] }),
      id: LI,
      want: [{ code: 'poll_with_media' }],
    },
  ])('$name', ({ d, id, want }) => {
    expect(issuesByChannel(composerFromDraft(d, BERLIN, 'x'), CHANNELS).get(id)).toEqual(want);
  });
  it('does not check a chosen channel the account no longer has', () => {
    const gone = '0f0f0f0f-0f0f-4f0f-8f0f-0f0f0f0f0f0f';
    const issues = issuesByChannel(composerFromDraft(draft({ channelIds: [gone], text: '' }), BERLIN, 'x'), CHANNELS);
    expect(issues.size).toBe(0);
  });
});

describe('composerFromPosts and postUpdates', () => {
  const first = { id: 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa', kind: 'first_comment', channelId: LI, delayMinutes: 5, state: 'waiting', dueAt: null, text: 'Link', platformUrl: null, doneAt: null, lastError: null };
  const reshare = (minutes) => ({ ...first, id: 'bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb', kind: 'reshare', channelId: LI2, delayMinutes: minutes, text: null });

  it('makes one shared text, the first post\'s media, and a media-only variant for the second', () => {
    const a = post(P1, LI, { content: { text: 'Gleich', media: [mediaView(M1)], poll: null, collaborators: [], trialReel: false } });
    const b = post(P2, FB, { content: { text: 'Gleich', media: [mediaView(M2)], poll: null, collaborators: [], trialReel: false } });
    const composer = composerFromPosts([a, b], BERLIN);
    expect(composer.text).toBe('Gleich');
    expect(composer.media.map((m) => m.view.mediaId)).toEqual([M1]);
    expect(composer.variants).toEqual([{ channelId: LI }, { channelId: FB, media: [{ source: 'server', view: mediaView(M2) }] }]);
    expect(composer.when).toEqual({ mode: 'later', local: '2026-07-01T09:00', chosen: true });
    expect(lockKind(composer)).toBe('elsewhere');
  });

  it.each([
    { minutes: 30, want: 60 },
    { minutes: 2000, want: 1440 },
    { minutes: 15, want: 15 },
  ])('snaps a reshare after $minutes minutes to $want', ({ minutes, want }) => {
    const composer = composerFromPosts([post(P1, LI, { followUps: [reshare(minutes)] })], BERLIN);
    expect(composer.variants[0].reshares).toEqual([{ channelId: LI2, delayMinutes: want }]);
  });

  it('takes the first comment and names the posts without one as off', () => {
    const composer = composerFromPosts([post(P1, LI, { followUps: [first] }), post(P2, FB)], BERLIN);
    expect(composer.comment).toEqual({ on: true, text: 'Link', offChannelIds: [FB], delayMinutes: 5 });
  });

  it('sends every field in each update, so removed parts are cleared', () => {
    const composer = composerFromPosts([post(P1, LI, { origin: 'assistant', followUps: [first] }), post(P2, FB, { version: 4 })], BERLIN);
    composer.text = 'Neu';
    const sendTime = { at: '2026-07-02T07:00:00Z', timeZone: BERLIN };
    const updates = postUpdates(composer, sendTime);
    expect(lockKind(composer)).toBe('assistant');
    expect(updates.map((u) => u.request)).toEqual([
      { version: 1, sendTime, text: 'Neu', media: [], poll: null, collaborators: [], trialReel: false, firstComment: { text: 'Link', delayMinutes: 5 }, reshares: [] },
      { version: 4, sendTime, text: 'Neu', media: [], poll: null, collaborators: [], trialReel: false, firstComment: null, reshares: [] },
    ]);
  });

  it('refuses an empty list and a draft source', () => {
    expect(() => composerFromPosts([], BERLIN)).toThrow('keine Beiträge');
    expect(() => postUpdates(newComposer('x'), null)).toThrow('Nur Beiträge vom Server werden über PATCH geändert');
  });
});

describe('channels, reshares and media helpers', () => {
  it('choosing a channel drops the reshares through it', () => {
    const composer = composerFromDraft(draft({ variants: [{ channelId: LI, reshares: [{ channelId: LI2, delayMinutes: 60 }] }] }), BERLIN, 'x');
    expect(reshareTargets(composer, CHANNELS, LI).map((c) => c.id)).toEqual([LI2]);
    setChannel(composer, LI2, true);
    expect(composer.variants[0].reshares).toBeUndefined();
    expect(reshareTargets(composer, CHANNELS, LI)).toEqual([]);
  });

  it('counts distinct missing local files and lists every local name once', () => {
    const shared = jpeg(M1);
    const composer = composerFromDraft(
      draft({ channelIds: [LI, IG], media: [shared], variants: [{ channelId: IG, media: [shared, jpeg(M2)] }] }),
      BERLIN,
      'x',
    );
    expect(localFileNames(composer).sort()).toEqual([`${M1}.jpg`, `${M2}.jpg`]);
    const items = [...composer.media, ...composer.variants[0].media];
    expect(missingCount(items, new Set([`${M1}.jpg`]))).toBe(1);
  });

  it.each([
    { name: 'lost credentials', item: jpeg(M1, { contentCredentials: 'lost' }), logo: false, want: 'lost' },
    { name: 'kept under a logo', item: jpeg(M1, { contentCredentials: 'kept' }), logo: true, want: 'logo' },
    { name: 'kept without a logo', item: jpeg(M1, { contentCredentials: 'kept' }), logo: false, want: null },
    {
      name: 'a GIF under a logo',
      item: { ...jpeg(M1, { contentCredentials: 'kept' }), facts: { kind: 'image', mimeType: 'image/gif', sizeBytes: 1, widthPx: 1, heightPx: 1 } },
      logo: true,
      want: null,
    },
  ])('credentials mark: $name', ({ item, logo, want }) => {
    expect(credentialsMark({ source: 'local', media: item }, logo)).toBe(want);
  });

  it('the composition leaves out unchosen variants and empty extras', () => {
    const composer = composerFromDraft(draft({ channelIds: [LI] }), BERLIN, 'x');
    composer.variants.push({ channelId: IG, text: 'x' }, { channelId: LI, collaborators: [], trialReel: false });
    expect(compositionOf(composer).variants).toEqual([]);
  });
});
