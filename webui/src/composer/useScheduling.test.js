// Scheduling one opening's post, against a double of the opening's draft saving: the send time,
// keeping as a draft (unscheduling first when scheduled), the service posts' updates of a locked
// composer, and scheduling the saved or a freshly saved draft.
import { describe, expect, it, vi } from 'vitest';
import { computed, reactive, ref } from 'vue';
import { ApiClientError } from '../api/client.js';
import { textsFor } from '../texts/index.js';
import { DRAFT_ID, IG, LI, P1, P2, draft, post } from '../../tests/support/composer.js';
import { composerFromPosts, newComposer } from './model.js';
import { useScheduling } from './useScheduling.js';

const texts = textsFor('de').app;
const NOW = Date.parse('2026-05-04T10:00:00Z');

// The draft saving as scheduling uses it: `kept` is the draft saved last when unchanged since.
function savingDouble({ kept = null, built = draft({ id: DRAFT_ID }), stillSaved = true } = {}) {
  return {
    cancelTimer: vi.fn(),
    waitAutosave: vi.fn(async () => undefined),
    setSaving: vi.fn(),
    buildDraft: vi.fn(() => built),
    saveChecked: vi.fn(async () => undefined),
    unchangedDraft: vi.fn(() => kept),
    confirmStillSaved: vi.fn(async () => {
      if (!stillSaved) throw Object.assign(new Error('geändert'), { code: 'conflict' });
    }),
  };
}

function setup({ composer = newComposer('2026-05-05T08:30:00'), locked = false, saving = savingDouble(), scheduled = false, postList = [], accountId = 'u1', now = () => NOW } = {}) {
  const c = reactive(composer);
  c.when.chosen = true;
  const flags = reactive({ scheduling: false, unscheduled: false });
  const api = { updatePost: vi.fn(async () => ({})), approvePosts: vi.fn(async () => ({})), unscheduleDraft: vi.fn(async () => undefined) };
  const scheduleDraft = vi.fn(async () => ['sent']);
  const loadDrafts = vi.fn(async () => undefined);
  const scheduling = useScheduling({
    composer: c,
    zone: 'Europe/Berlin',
    locked,
    flags,
    scheduledDraft: computed(() => scheduled && !flags.unscheduled),
    postList,
    saving,
    accountId,
    api,
    localStore: {},
    media: { readMedia: vi.fn(), fingerprint: vi.fn() },
    logoState: ref(null),
    logoImage: vi.fn(),
    burnIn: vi.fn(),
    uploads: { for: (id) => ({ account: id }) },
    scheduleDraft,
    t: () => texts,
    loadDrafts,
    log: vi.fn(),
    now,
  });
  return { composer: c, flags, api, scheduleDraft, loadDrafts, saving, scheduling };
}

describe('useScheduling', () => {
  it('a draft unchanged since its save is scheduled as that saved version, once the store still holds it', async () => {
    const kept = draft({ id: DRAFT_ID, text: 'gespeichert' });
    const h = setup({ saving: savingDouble({ kept }) });
    expect(await h.scheduling.schedule()).toEqual(['sent']);
    expect(h.saving.confirmStillSaved).toHaveBeenCalled();
    expect(h.saving.saveChecked).not.toHaveBeenCalled();
    const [context, sent, sendTime] = h.scheduleDraft.mock.calls[0];
    expect(sent).toBe(kept);
    expect(sendTime).toEqual({ at: '2026-05-05T08:30:00+02:00', timeZone: 'Europe/Berlin' });
    expect(context).toMatchObject({ immediate: false, uploads: { account: 'u1' } });
    expect(h.flags.scheduling).toBe(true);
  });

  it('a changed draft is saved first and that version is scheduled', async () => {
    const h = setup();
    await h.scheduling.schedule();
    const built = h.saving.buildDraft.mock.results[0].value;
    expect(h.saving.saveChecked).toHaveBeenCalledWith(built);
    expect(h.scheduleDraft.mock.calls[0][1]).toBe(built);
  });

  const failures = [
    ['an invalid draft', { saving: savingDouble({ built: null }) }, texts.compose.invalidDraft],
    ['a stored draft changed meanwhile', { saving: savingDouble({ kept: draft(), stillSaved: false }) }, 'geändert'],
    ['no signed-in account', { accountId: '' }, 'Nicht angemeldet'],
  ];
  it.each(failures)('%s is not scheduled and lets the autosave run again', async (_n, options, message) => {
    const h = setup(options);
    await expect(h.scheduling.schedule()).rejects.toThrow(message);
    expect(h.scheduleDraft).not.toHaveBeenCalled();
    expect(h.flags.scheduling).toBe(false);
  });

  it('a signed-out failure is the service client\'s unauthorized error', async () => {
    const h = setup({ accountId: '' });
    await expect(h.scheduling.schedule()).rejects.toBeInstanceOf(ApiClientError);
  });

  it('a send time in the past is refused before anything is saved', async () => {
    const composer = newComposer('2026-05-01T08:30:00');
    const h = setup({ composer });
    await expect(h.scheduling.schedule()).rejects.toThrow('keine Sendezeit');
    expect(h.saving.buildDraft).not.toHaveBeenCalled();
  });

  it('a locked composer updates every service post, then approves those awaiting approval, and stores nothing', async () => {
    const posts = [
      post(P1, LI, { origin: 'assistant', state: 'awaiting_approval', groupId: P1 }),
      post(P2, IG, { origin: 'assistant', state: 'scheduled', version: 2, groupId: P1 }),
    ];
    const h = setup({ composer: composerFromPosts(posts, 'Europe/Berlin'), locked: true });
    expect(await h.scheduling.schedule()).toEqual([]);
    expect(h.api.updatePost.mock.calls.map(([id, r]) => [id, r.version])).toEqual([
      [P1, 1],
      [P2, 2],
    ]);
    expect(h.api.approvePosts).toHaveBeenCalledWith([P1]);
    expect(h.saving.saveChecked).not.toHaveBeenCalled();
    expect(await h.scheduling.keepAsDraft()).toBe(true);
    expect(h.saving.setSaving).not.toHaveBeenCalled();
  });

  it('keeping a scheduled draft withdraws its open posts first, then saves and reloads the drafts', async () => {
    const open = post(P1, LI, { version: 5 });
    const h = setup({ scheduled: true, postList: [open, post(P2, IG, { state: 'published' })] });
    expect(await h.scheduling.keepAsDraft()).toBe(true);
    expect(h.api.unscheduleDraft).toHaveBeenCalledWith(DRAFT_ID, [{ id: P1, version: 5 }]);
    expect(h.flags.unscheduled).toBe(true);
    expect(h.saving.saveChecked).toHaveBeenCalled();
    expect(h.loadDrafts).toHaveBeenCalled();
    expect(h.saving.setSaving.mock.calls).toEqual([[true], [false]]);
  });

  it('the send time is taken against the clock again at each tick: once it has passed, it is refused', () => {
    let now = NOW;
    const h = setup({ now: () => now });
    expect(h.scheduling.sendTime.value.ok).toBe(true);
    now = Date.parse('2026-05-06T00:00:00Z');
    expect(h.scheduling.sendTime.value.ok).toBe(true);
    h.scheduling.tick();
    expect(h.scheduling.sendTime.value).toMatchObject({ ok: false, reason: 'past' });
  });
});
