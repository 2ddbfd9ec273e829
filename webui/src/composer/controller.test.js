import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, reactive, ref, watch } from 'vue';
import { createHoldRegistry } from '../bridge/port.js';
import { LocalStoreError } from '../native/localStore.js';
import { draftGroup } from '../posts/groups.js';
import { textsFor } from '../texts/index.js';
import { createComposer, parseCollaborators } from './controller.js';
import { CHANNELS, DRAFT_ID, FB, IG, LI, M1, P1, P2, channel, draft, jpeg, post } from '../../tests/support/composer.js';

const USER = 'abababab-abab-4bab-8bab-abababababab';
const NEW_ID = 'cdcdcdcd-cdcd-4dcd-8dcd-cdcdcdcdcdcd';
const START = Date.parse('2026-05-04T10:00:00Z');
const texts = textsFor('de');
const settle = () => vi.advanceTimersByTimeAsync(0);

class MediaFactsError extends Error {
  constructor(code) {
    super(code);
    this.name = 'MediaFactsError';
    this.code = code;
  }
}

// A composer over fakes: a store that keeps the drafts and refuses stale bases, a hold registry,
// a media import that finishes when told, and the deep watch the composer view sets up.
function harness({ group = null, channels = CHANNELS, stored = [], missing = new Set() } = {}) {
  const appState = reactive({ session: { userId: USER }, channels, posts: [], drafts: [] });
  const saves = [];
  const storedDrafts = new Map(stored.map((d) => [d.id, d]));
  const localStore = {
    saveDraft: vi.fn(async (d, accountId, baseUpdatedAt) => {
      saves.push({ draft: d, accountId, baseUpdatedAt });
      const current = storedDrafts.get(d.id);
      if (baseUpdatedAt !== null && (!current || Date.parse(current.updatedAt) !== Date.parse(baseUpdatedAt))) {
        throw new LocalStoreError('conflict', 'geändert');
      }
      storedDrafts.set(d.id, d);
    }),
    getDraft: vi.fn(async (id) => {
      if (!storedDrafts.has(id)) throw new LocalStoreError('not_found', 'weg');
      return { draft: storedDrafts.get(id), postIds: [] };
    }),
    deleteDraft: vi.fn(async (id) => storedDrafts.delete(id)),
  };
  const published = [];
  const holds = createHoldRegistry(async (ids) => published.push(ids));
  const pendingImports = [];
  const media = {
    importFile: vi.fn(
      (file) =>
        new Promise((resolve, reject) => {
          pendingImports.push({ file, resolve, reject });
        }),
    ),
    checkMediaPresence: vi.fn(async () => missing),
    readMedia: vi.fn(),
    fingerprint: vi.fn(),
  };
  const api = { updatePost: vi.fn(async () => ({})), approvePosts: vi.fn(async () => ({})), unscheduleDraft: vi.fn(async () => undefined) };
  const scheduleDraft = vi.fn(async () => []);
  const toasts = [];
  const deps = {
    appState,
    uiTimeZone: ref('Europe/Berlin'),
    texts: computed(() => texts),
    channelName: (id) => channels.find((c) => c.id === id)?.name ?? '?',
    showToast: (text, bad) => toasts.push({ text, bad }),
    upsertDraft: vi.fn(),
    loadDrafts: vi.fn(async () => undefined),
    localStore,
    api,
    holds,
    media,
    uploads: { for: () => ({}) },
    scheduleDraft,
    now: () => Date.now(),
    randomId: () => NEW_ID,
    log: vi.fn(),
  };
  const c = createComposer(group, deps);
  const stop = watch(() => c.composer, () => c.autosave(), { deep: true });
  return { c, deps, saves, storedDrafts, published, holds, pendingImports, toasts, api, scheduleDraft, stop };
}

const file = (name) => ({ name });
const imported = (id, kind = 'image') => ({
  id,
  fileName: `${id}.${kind === 'video' ? 'mp4' : kind === 'document' ? 'pdf' : 'jpg'}`,
  facts:
    kind === 'video'
      ? { kind, mimeType: 'video/mp4', sizeBytes: 5000, widthPx: 1080, heightPx: 1920, durationSec: 12 }
      : kind === 'document'
        ? { kind, mimeType: 'application/pdf', sizeBytes: 5000 }
        : jpeg(id).facts,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => vi.useRealTimers());

describe('autosave', () => {
  it('typing for 5 s saves once, 800 ms after the last keystroke', async () => {
    const h = harness();
    h.c.toggleChannel(LI, true);
    for (let i = 0; i < 50; i += 1) {
      h.c.composer.text += 'a';
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(h.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(699);
    expect(h.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.saves).toHaveLength(1);
    expect(h.saves[0]).toMatchObject({ accountId: USER, baseUpdatedAt: null });
    expect(h.saves[0].draft).toMatchObject({ id: NEW_ID, text: 'a'.repeat(50), channelIds: [LI], sendTime: null });
  });

  it('a new post closed without content leaves no draft and gives the hold back', async () => {
    const h = harness();
    await settle();
    expect(h.published.at(-1)).toEqual([NEW_ID]);
    h.c.composer.text = '   ';
    await settle();
    expect(await h.c.flush()).toBe(true);
    expect(h.saves).toHaveLength(0);
    await settle();
    expect(h.published.at(-1)).toEqual([]);
  });

  it('erasing all content after the save stores nothing more; erasing within 800 ms stores the empty draft', async () => {
    const h = harness();
    h.c.composer.text = 'Hallo';
    await vi.advanceTimersByTimeAsync(800);
    h.c.composer.text = '';
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.saves.map((s) => s.draft.text)).toEqual(['Hallo']);

    const quick = harness();
    quick.c.composer.text = 'Hallo';
    await vi.advanceTimersByTimeAsync(300);
    quick.c.composer.text = '';
    await vi.advanceTimersByTimeAsync(2000);
    expect(quick.saves.map((s) => s.draft.text)).toEqual(['']);
  });

  it('each save names the version saved before it', async () => {
    const d = draft();
    const h = harness({ group: draftGroup({ draft: d, postIds: [] }), stored: [d] });
    h.c.composer.text = 'eins';
    await vi.advanceTimersByTimeAsync(800);
    vi.setSystemTime(START + 5000);
    h.c.composer.text = 'zwei';
    await vi.advanceTimersByTimeAsync(800);
    expect(h.saves.map((s) => s.baseUpdatedAt)).toEqual([d.updatedAt, h.saves[0].draft.updatedAt]);
    expect(h.c.saveFailed).toBe(false);
  });

  it('a draft changed elsewhere refuses this and every later save; closing reports it', async () => {
    const d = draft();
    const h = harness({ group: draftGroup({ draft: d, postIds: [] }), stored: [d] });
    h.storedDrafts.set(d.id, { ...d, text: 'von Claude', updatedAt: '2026-05-04T09:00:00Z' });
    h.c.composer.text = 'meins';
    await vi.advanceTimersByTimeAsync(800);
    expect(h.c.changedElsewhere).toBe(true);
    expect(h.c.saveFailed).toBe(true);
    h.c.composer.text = 'meins 2';
    await vi.advanceTimersByTimeAsync(800);
    expect(h.saves.map((s) => s.baseUpdatedAt)).toEqual([d.updatedAt, d.updatedAt]);
    await expect(h.c.flush()).rejects.toMatchObject({ code: 'conflict' });
    expect(h.storedDrafts.get(d.id).text).toBe('von Claude');
    expect(h.holds.isHeld(d.id)).toBe(false);
  });

  it('an invalid draft is not saved and counts as failed until a later save works', async () => {
    const h = harness();
    h.c.toggleChannel(LI, true);
    h.c.composer.text = 'x'.repeat(70001);
    await vi.advanceTimersByTimeAsync(800);
    expect(h.saves).toHaveLength(0);
    expect(h.c.saveFailed).toBe(true);
    h.c.composer.text = 'kurz';
    await vi.advanceTimersByTimeAsync(800);
    expect(h.c.saveFailed).toBe(false);
  });
});

describe('imports', () => {
  it('three files whose second is unreadable: the first stays, the call stops with the message', async () => {
    const h = harness();
    const done = h.c.addFiles([file('a'), file('b'), file('c')], null);
    await settle();
    h.pendingImports[0].resolve(imported(M1));
    await settle();
    h.pendingImports[1].reject(new MediaFactsError('unreadable'));
    expect(await done).toBe(texts.app.compose.mediaUnreadable);
    expect(h.pendingImports).toHaveLength(2);
    expect(h.c.composer.media.map((m) => m.media.id)).toEqual([M1]);
    expect(h.c.importing).toBeNull();
  });

  it.each([
    { code: 'image_too_large', want: texts.app.compose.mediaTooLarge('image', 8 * 1048576) },
    { code: 'video_too_large', want: texts.app.compose.mediaTooLarge('video', 200 * 1048576) },
    { code: 'convert_failed', want: texts.app.compose.mediaConvertFailed },
    { code: null, want: texts.app.compose.mediaAddFailed },
  ])('a failed import with $code shows its text', async ({ code, want }) => {
    const h = harness();
    const done = h.c.addFiles([file('a')], null);
    await settle();
    h.pendingImports[0].reject(code ? new MediaFactsError(code) : new Error('irgendwas'));
    expect(await done).toBe(want);
  });

  it('drops a PDF for a channel whose own version was switched off while it was importing', async () => {
    const h = harness();
    h.c.toggleChannel(LI, true);
    h.c.setOwnVersion(LI, true);
    const done = h.c.addFiles([file('doc.pdf')], LI);
    await settle();
    h.c.setOwnVersion(LI, false);
    h.pendingImports[0].resolve(imported(M1, 'document'));
    expect(await done).toBeNull();
    expect(h.c.composer.variants[0].media).toBeUndefined();
  });

  it('closing during an import keeps the draft busy and saves the video once it arrives', async () => {
    const h = harness();
    h.c.toggleChannel(LI, true);
    h.c.composer.text = 'Mit Video';
    await vi.advanceTimersByTimeAsync(800);
    const adding = h.c.addFiles([file('clip.mov')], null);
    await settle();
    const closing = h.c.flush();
    await settle();
    expect([...h.holds.lateImports]).toEqual([NEW_ID]);
    h.pendingImports[0].resolve(imported(M1, 'video'));
    await adding;
    expect(await closing).toBe(true);
    expect(h.saves.at(-1).draft.media.map((m) => m.id)).toEqual([M1]);
    expect([...h.holds.lateImports]).toEqual([]);
    expect(h.holds.isHeld(NEW_ID)).toBe(false);
  });
});

describe('problems and fixes', () => {
  const long = 'a'.repeat(2500);
  it('offers an own version for Instagram\'s long text and, once made, no more fixes', async () => {
    const d = draft({ channelIds: [LI, IG], text: long, media: [jpeg()] });
    const h = harness({ group: draftGroup({ draft: d, postIds: [] }), stored: [d] });
    await settle();
    expect(h.c.problems(LI)).toEqual([]);
    expect(h.c.problems(IG)).toEqual([{ text: 'Text ist 300 Zeichen zu lang', code: 'text_too_long', fixable: true }]);
    expect(h.c.badChannels.map((c) => c.id)).toEqual([IG]);
    h.c.fix(IG, 'text_too_long');
    expect(h.c.tab).toBe(IG);
    expect(h.c.composer.variants).toEqual([{ channelId: IG, text: long, media: [{ source: 'local', media: jpeg() }] }]);
    expect(h.c.problems(IG)[0].fixable).toBe(false);
  });

  it('fixing a poll with media empties the media and keeps the poll', async () => {
    const poll = { question: 'Frage?', options: ['ja', 'nein'], duration: 'ONE_DAY' };
    const d = draft({ media: [jpeg()], variants: [{ channelId: LI, poll }] });
    const h = harness({ group: draftGroup({ draft: d, postIds: [] }), stored: [d] });
    expect(h.c.problems(LI).map((p) => [p.code, p.fixable])).toEqual([['poll_with_media', true]]);
    h.c.fix(LI, 'poll_with_media');
    expect(h.c.composer.variants[0]).toEqual({ channelId: LI, poll, text: 'Hallo', media: [] });
    expect(h.c.problems(LI)).toEqual([]);
  });

  it('adds the composer\'s own checks', async () => {
    const gone = jpeg(M1);
    const d = draft({ channelIds: [LI, FB], media: [gone] });
    const channels = [channel(LI, 'linkedin', 'Anna LinkedIn'), channel(FB, 'facebook', 'Anna Seite', 'reconnect_required')];
    const h = harness({ group: draftGroup({ draft: d, postIds: [] }), stored: [d], channels, missing: new Set([gone.fileName]) });
    await settle();
    h.c.composer.comment.on = true;
    h.c.composer.comment.offChannelIds = [FB];
    h.c.pollOf(LI).on = true;
    h.c.pollOf(LI).question = 'Nur Frage';
    h.c.syncPoll(LI);
    expect(h.c.problems(LI).map((p) => p.code)).toEqual(['media_missing', 'poll_incomplete', 'comment_empty']);
    expect(h.c.problems(FB).map((p) => p.code)).toEqual(['media_missing', 'not_connected']);
    expect(h.c.missingUploads).toBe(1);
  });

  it('a collaborator text that does not parse is an issue and removes the list', () => {
    const h = harness();
    h.c.toggleChannel(IG, true);
    h.c.setCollabs(IG, '@studio.one, @team_b  shop2');
    expect(h.c.composer.variants[0].collaborators).toEqual(['studio.one', 'team_b', 'shop2']);
    h.c.setCollabs(IG, '@@studio');
    expect(h.c.composer.variants[0].collaborators).toBeUndefined();
    expect(h.c.problems(IG).map((p) => p.code)).toContain('collaborators_invalid');
  });

  it.each([
    { text: '@studio.one, @team_b  shop2', want: { valid: true, handles: ['studio.one', 'team_b', 'shop2'] } },
    { text: '@@studio', want: { valid: false, handles: ['@studio'] } },
    { text: ' , ,, ', want: { valid: true, handles: [] } },
    { text: 'a-b', want: { valid: false, handles: ['a-b'] } },
  ])('parseCollaborators($text)', ({ text, want }) => {
    expect(parseCollaborators(text)).toEqual(want);
  });

  it('a failed presence check blocks and tells', async () => {
    const h = harness();
    await settle();
    h.deps.media.checkMediaPresence.mockRejectedValueOnce(new Error('x'));
    const again = createComposer(null, h.deps);
    await settle();
    expect(again.mediaCheckFailed).toBe(true);
    expect(again.missingUploads).toBeNull();
    expect(h.toasts).toEqual([{ text: texts.app.compose.mediaCheckFailed, bad: true }]);
  });
});

describe('locked composers and published channels', () => {
  const awaiting = () => [
    post(P1, LI, { origin: 'assistant', originApp: 'Claude', state: 'awaiting_approval', groupId: P1 }),
    post(P2, IG, { origin: 'assistant', state: 'scheduled', version: 2, groupId: P1 }),
  ];
  const serviceGroup = (posts) => ({ key: `group:${P1}`, draft: null, posts });

  it('refuses channel and media changes, saves nothing, and schedule updates every post then approves', async () => {
    const h = harness({ group: serviceGroup(awaiting()) });
    expect(h.c.locked).toBe(true);
    expect(h.c.lockNote).toEqual({ channels: texts.app.compose.channelsLocked, media: texts.app.compose.mediaLocked });
    h.c.toggleChannel(FB, true);
    expect(h.c.composer.channelIds).toEqual([LI, IG]);
    expect(await h.c.addFiles([file('x')], null)).toBe(texts.app.compose.mediaLocked);
    h.c.composer.text = 'Geändert';
    await vi.advanceTimersByTimeAsync(1000);
    expect(await h.c.flush()).toBe(true);
    expect(h.saves).toHaveLength(0);
    await h.c.schedule();
    expect(h.api.updatePost.mock.calls.map(([id, r]) => [id, r.version, r.text])).toEqual([
      [P1, 1, 'Geändert'],
      [P2, 2, 'Geändert'],
    ]);
    expect(h.api.approvePosts).toHaveBeenCalledWith([P1]);
  });

  it('toggleChannel does nothing on a channel where the post is already published', () => {
    const d = draft({ channelIds: [LI, IG] });
    const h = harness({ group: { key: `group:${P1}`, draft: { draft: d, postIds: [P1] }, posts: [post(P1, IG, { state: 'published' })] } });
    expect(h.c.composer.channelIds).toEqual([LI]);
    h.c.toggleChannel(IG, true);
    expect(h.c.composer.channelIds).toEqual([LI]);
  });
});

describe('schedule, keep and delete', () => {
  it('saves, then schedules the saved draft; a retry of the unchanged draft sends the same version', async () => {
    const h = harness();
    h.c.toggleChannel(LI, true);
    h.c.composer.text = 'Morgen';
    h.c.composer.when.chosen = true;
    h.scheduleDraft.mockRejectedValueOnce(new LocalStoreError('store', 'Platte voll'));
    await expect(h.c.schedule()).rejects.toThrow('Platte voll');
    vi.setSystemTime(START + 60_000);
    await h.c.schedule();
    const [first, second] = h.scheduleDraft.mock.calls;
    expect(h.saves).toHaveLength(1);
    expect(first[1]).toBe(h.saves[0].draft);
    expect(second[1].updatedAt).toBe(first[1].updatedAt);
    expect(first[2]).toEqual({ at: '2026-05-05T08:30:00+02:00', timeZone: 'Europe/Berlin' });
    expect(first[0]).toMatchObject({ immediate: false });
  });

  it.each([
    ['changed', (h, d) => h.storedDrafts.set(d.id, { ...d, text: 'vom Assistenten', updatedAt: '2026-05-04T10:00:30.000Z' })],
    ['deleted', (h, d) => h.storedDrafts.delete(d.id)],
  ])('a draft %s in the store after its autosave is not scheduled, now or later', async (_name, change) => {
    const h = harness();
    h.c.toggleChannel(LI, true);
    h.c.composer.text = 'Morgen';
    h.c.composer.when.chosen = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.saves).toHaveLength(1);
    change(h, h.saves[0].draft);
    await expect(h.c.schedule()).rejects.toMatchObject({ name: 'LocalStoreError', code: 'conflict' });
    expect(h.c.changedElsewhere).toBe(true);
    expect(h.c.saveFailed).toBe(true);
    await expect(h.c.schedule()).rejects.toMatchObject({ code: 'conflict' });
    expect(h.scheduleDraft).not.toHaveBeenCalled();
    await expect(h.c.flush()).rejects.toMatchObject({ code: 'conflict' });
    expect(h.saves.every((s) => s.draft.text === 'Morgen')).toBe(true);
  });

  it('an unchanged draft still stored as saved is scheduled without a second save', async () => {
    const h = harness();
    h.c.toggleChannel(LI, true);
    h.c.composer.text = 'Morgen';
    h.c.composer.when.chosen = true;
    await vi.advanceTimersByTimeAsync(1000);
    await h.c.schedule();
    expect(h.saves).toHaveLength(1);
    expect(h.scheduleDraft.mock.calls[0][1]).toBe(h.saves[0].draft);
  });

  it.each([
    ['scheduling', (h) => h.c.schedule(), (h, done) => h.scheduleDraft.mockImplementationOnce(() => done.then(() => []))],
    ['keeping as a draft', (h) => h.c.keepAsDraft(), (h, done) => h.api.unscheduleDraft.mockImplementationOnce(() => done)],
  ])('closing while %s keeps the hold until the action has ended', async (_name, act, pause) => {
    const d = draft({ sendTime: { at: '2026-05-06T08:30:00+02:00', timeZone: 'Europe/Berlin' } });
    const scheduled = { key: `group:${P1}`, draft: { draft: d, postIds: [P1] }, posts: [post(P1, LI, { version: 5 })] };
    const h = harness({ group: scheduled, stored: [d] });
    let finish;
    pause(h, new Promise((resolve) => (finish = resolve)));
    const running = act(h);
    await settle();
    const closed = h.c.flush();
    await settle();
    expect(h.holds.isHeld(d.id)).toBe(true);
    finish();
    await running;
    expect(await closed).toBe(true);
    expect(h.holds.isHeld(d.id)).toBe(false);
  });

  it.each([
    { name: 'no time', when: { mode: 'none', local: '2026-05-05T08:30', chosen: false } },
    { name: 'a past time', when: { mode: 'later', local: '2026-05-04T11:00', chosen: true } },
  ])('refuses to schedule with $name', async ({ when }) => {
    const h = harness();
    h.c.toggleChannel(LI, true);
    Object.assign(h.c.composer.when, when);
    await expect(h.c.schedule()).rejects.toThrow('keine Sendezeit');
    expect(h.scheduleDraft).not.toHaveBeenCalled();
  });

  it('keeping a scheduled draft withdraws its open posts first, then saves', async () => {
    const d = draft();
    const h = harness({ group: { key: `group:${P1}`, draft: { draft: d, postIds: [P1] }, posts: [post(P1, LI, { version: 5 })] }, stored: [d] });
    expect(h.c.scheduledDraft).toBe(true);
    h.c.composer.text = 'zurück';
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.saves).toHaveLength(0);
    expect(await h.c.keepAsDraft()).toBe(true);
    expect(h.api.unscheduleDraft).toHaveBeenCalledWith(DRAFT_ID, [{ id: P1, version: 5 }]);
    expect(h.saves.map((s) => s.draft.text)).toEqual(['zurück']);
    expect(h.c.scheduledDraft).toBe(false);
  });

  it('deleting stops every later save', async () => {
    const d = draft();
    const h = harness({ group: draftGroup({ draft: d, postIds: [] }), stored: [d] });
    h.c.composer.text = 'weg damit';
    await h.c.deleteDraft();
    expect(h.storedDrafts.has(d.id)).toBe(false);
    h.c.composer.text = 'noch was';
    await vi.advanceTimersByTimeAsync(1000);
    expect(await h.c.flush()).toBe(true);
    expect(h.saves).toHaveLength(0);
  });
});
