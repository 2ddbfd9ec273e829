// Deleting one opening's draft: after a running autosave, with every later save stopped, and the
// saves allowed again when the deletion fails.
import { describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { DRAFT_ID, draft } from '../../tests/support/composer.js';
import { useDeletion } from './useDeletion.js';

function setup({ record = { draft: draft(), postIds: [] }, fails = false } = {}) {
  const order = [];
  let finishAutosave;
  const autosave = new Promise((resolve) => {
    finishAutosave = resolve;
  });
  const flags = reactive({ deleting: false });
  const saving = {
    cancelTimer: vi.fn(() => order.push('cancel')),
    waitAutosave: vi.fn(async () => {
      await autosave;
      order.push(`autosave done, deleting ${flags.deleting}`);
    }),
  };
  const localStore = {
    deleteDraft: vi.fn(async (id) => {
      order.push(`delete ${id}`);
      if (fails) throw new Error('Platte voll');
    }),
  };
  const loadDrafts = vi.fn(async () => undefined);
  const deletion = useDeletion({ record, identity: { id: DRAFT_ID }, flags, saving, localStore, loadDrafts, log: vi.fn() });
  return { deletion, flags, order, finishAutosave, localStore, loadDrafts };
}

describe('useDeletion', () => {
  it('waits for a running autosave, then stops the saves and deletes the stored draft', async () => {
    const h = setup();
    const run = h.deletion.deleteDraft();
    h.finishAutosave();
    await run;
    expect(h.order).toEqual(['cancel', 'autosave done, deleting false', 'cancel', `delete ${DRAFT_ID}`]);
    expect(h.flags.deleting).toBe(true);
    expect(h.loadDrafts).toHaveBeenCalled();
  });

  it('a failed deletion lets the saves run again and tells the caller', async () => {
    const h = setup({ fails: true });
    h.finishAutosave();
    await expect(h.deletion.deleteDraft()).rejects.toThrow('Platte voll');
    expect(h.flags.deleting).toBe(false);
    expect(h.loadDrafts).not.toHaveBeenCalled();
  });

  it('an opening without a draft record deletes nothing in the store', async () => {
    const h = setup({ record: null });
    h.finishAutosave();
    await h.deletion.deleteDraft();
    expect(h.localStore.deleteDraft).not.toHaveBeenCalled();
    expect(h.flags.deleting).toBe(true);
  });
});
