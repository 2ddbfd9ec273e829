// Saving one opening's draft: the chain of saves and its base, the edit tracker, the autosave
// timer against a deletion or a scheduling, and the check that the stored draft is still the one
// saved last.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, reactive, ref } from 'vue';
import { LocalStoreError } from '../native/localStore.js';
import { DRAFT_ID, LI, draft } from '../../tests/support/composer.js';
import { composerFromDraft, newComposer } from './model.js';
import { AUTOSAVE_MS, useDraftSaving } from './useDraftSaving.js';

const START = Date.parse('2026-05-04T10:00:00Z');
const ZONE = 'Europe/Berlin';
const LOCAL = '2026-05-05T08:30:00';

// A store that keeps one draft per id and refuses a save whose base is not the stored version;
// `hold` makes the next saves wait until released.
function fakeStore(stored = []) {
  const drafts = new Map(stored.map((d) => [d.id, d]));
  const saves = [];
  let gate = null;
  return {
    drafts,
    saves,
    hold() {
      let open;
      gate = new Promise((resolve) => {
        open = resolve;
      });
      return () => {
        gate = null;
        open();
      };
    },
    saveDraft: vi.fn(async (d, accountId, base) => {
      saves.push({ id: d.id, base, updatedAt: d.updatedAt });
      if (gate) await gate;
      const current = drafts.get(d.id);
      if (base !== null && (!current || Date.parse(current.updatedAt) !== Date.parse(base))) throw new LocalStoreError('conflict', 'geändert');
      drafts.set(d.id, d);
    }),
    getDraft: vi.fn(async (id) => {
      if (!drafts.has(id)) throw new LocalStoreError('not_found', 'weg');
      return { draft: drafts.get(id), postIds: [] };
    }),
  };
}

function setup({ record = null, locked = false, store = fakeStore(record ? [record.draft] : []) } = {}) {
  const composer = reactive(record ? composerFromDraft(record.draft, ZONE, LOCAL) : newComposer(LOCAL));
  const flags = reactive({ deleting: false, scheduling: false });
  const scheduled = ref(false);
  const identity = record ? { id: record.draft.id, origin: record.draft.origin, createdAt: record.draft.createdAt } : { id: DRAFT_ID, origin: { kind: 'self' }, createdAt: '2026-05-04T10:00:00Z' };
  const deps = { upsertDraft: vi.fn(), loadDrafts: vi.fn(async () => undefined), log: vi.fn() };
  const saving = useDraftSaving({
    composer,
    identity,
    record,
    zone: ZONE,
    locked,
    flags,
    scheduledDraft: computed(() => scheduled.value),
    localStore: store,
    accountId: 'u1',
    now: () => Date.now(),
    ...deps,
  });
  // An edit as the composer view reports it: the change, then the autosave call.
  const edit = (change) => {
    change(composer);
    saving.autosave();
  };
  return { composer, flags, scheduled, saving, store, edit, ...deps };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => vi.useRealTimers());

describe('useDraftSaving', () => {
  it('saves wait for one another and each names the version saved before it', async () => {
    const h = setup();
    h.composer.channelIds.push(LI);
    const release = h.store.hold();
    const first = h.saving.saveNow();
    vi.setSystemTime(START + 1000);
    const second = h.saving.saveNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.store.saves).toHaveLength(1);
    expect(h.saving.saving.value).toBe(true);
    release();
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    expect(h.store.saves.map((s) => s.base)).toEqual([null, h.store.saves[0].updatedAt]);
    expect(h.upsertDraft).toHaveBeenCalledTimes(2);
    expect(h.saving.saving.value).toBe(false);
  });

  it('a refusal as changed elsewhere keeps the base, so the next save is refused as well', async () => {
    const record = { draft: draft(), postIds: [] };
    const h = setup({ record });
    h.store.drafts.set(DRAFT_ID, draft({ updatedAt: '2026-04-01T00:00:00Z' }));
    h.edit((c) => {
      c.text = 'Neu';
    });
    await expect(h.saving.saveNow()).rejects.toMatchObject({ code: 'conflict' });
    expect(h.saving.changedElsewhere.value).toBe(true);
    expect(h.saving.saveFailed.value).toBe(true);
    await expect(h.saving.saveNow()).rejects.toMatchObject({ code: 'conflict' });
    expect(h.store.saves.map((s) => s.base)).toEqual([record.draft.updatedAt, record.draft.updatedAt]);
  });

  it('an invalid draft is not saved and counts as failed until a later save covers the edits', async () => {
    const h = setup();
    h.edit((c) => {
      c.channelIds.push('not-a-channel-id');
    });
    expect(await h.saving.saveNow()).toBe(false);
    expect(h.store.saves).toHaveLength(0);
    expect(h.saving.saveFailed.value).toBe(true);
    h.edit((c) => {
      c.channelIds.splice(0, 1, LI);
    });
    expect(await h.saving.saveNow()).toBe(true);
    expect(h.saving.saveFailed.value).toBe(false);
  });

  it('one save 800 ms after the last of a burst of edits', async () => {
    const h = setup();
    for (let i = 0; i < 5; i++) {
      h.edit((c) => {
        c.text += 'a';
      });
      await vi.advanceTimersByTimeAsync(AUTOSAVE_MS - 1);
    }
    expect(h.store.saves).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.store.saves).toHaveLength(1);
    expect(h.store.drafts.get(DRAFT_ID).text).toBe('aaaaa');
  });

  const stoppers = [
    ['a deletion', (h) => (h.flags.deleting = true)],
    ['a scheduling', (h) => (h.flags.scheduling = true)],
  ];
  it.each(stoppers)('a timer armed before %s began never saves', async (_n, begin) => {
    const h = setup();
    h.edit((c) => {
      c.text = 'Hallo';
    });
    begin(h);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(h.store.saves).toHaveLength(0);
    expect(h.saving.saveAllowed()).toBe(false);
  });

  it('the final save stores the pending edits at once, and nothing when all is saved', async () => {
    const h = setup();
    h.edit((c) => {
      c.text = 'Hallo';
    });
    expect(await h.saving.finalSave()).toBe(true);
    expect(h.store.saves).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(await h.saving.finalSave()).toBe(true);
    expect(h.store.saves).toHaveLength(1);
  });

  it('the saved draft stays in use until an edit; a stored draft changed meanwhile is refused as a save would be', async () => {
    const h = setup();
    h.composer.text = 'Hallo';
    await h.saving.saveNow();
    const saved = h.saving.unchangedDraft();
    expect(saved).toMatchObject({ id: DRAFT_ID, text: 'Hallo' });
    await expect(h.saving.storedIsLastSaved()).resolves.toBe(true);
    await expect(h.saving.confirmStillSaved()).resolves.toBeUndefined();

    h.store.drafts.set(DRAFT_ID, { ...saved, updatedAt: '2026-06-01T00:00:00Z' });
    await expect(h.saving.confirmStillSaved()).rejects.toMatchObject({ code: 'conflict' });
    expect(h.saving.changedElsewhere.value).toBe(true);
    expect(h.saving.unchangedDraft()).toBeNull();

    h.edit((c) => {
      c.text = 'Anders';
    });
    expect(h.saving.unchangedDraft()).toBeNull();
  });

  it('a locked composer reports every save as done and stores nothing', async () => {
    const h = setup({ locked: true });
    h.edit((c) => {
      c.text = 'Hallo';
    });
    await vi.advanceTimersByTimeAsync(AUTOSAVE_MS);
    expect(await h.saving.saveNow()).toBe(true);
    expect(h.store.saves).toHaveLength(0);
  });
});
