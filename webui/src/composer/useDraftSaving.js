// Saving one opening's draft to the local store: the draft built from the composer and checked
// against the contract, the chain of saves, the edit tracker that says whether every edit is
// saved, the autosave 800 ms after the last edit and the final save of the closing.
//
// Invariants: saves never overlap and always name the version this opening last saved or loaded
// as their base; once the store has refused one as changed elsewhere, the base stays, so every
// later save of the opening is refused too, and nothing is merged. An edit counts as saved only
// when a save that started after it succeeded. A timer armed before a deletion or a scheduling
// began never saves.
import { computed, reactive } from 'vue';
import { Draft } from '@velmari/contract';
import { LocalStoreError, storedDraftMatches } from '../native/localStore.js';
import { draftFromComposer } from './model.js';

export const AUTOSAVE_MS = 800;

export const hasContent = (composer) =>
  composer.channelIds.length > 0 || composer.text.trim() !== '' || composer.media.length > 0;

// composer: the reactive `Composer`; identity {id, origin, createdAt}; record: the opened draft
// record or null; zone; locked; flags {deleting, scheduling} (read); scheduledDraft: a computed;
// localStore {saveDraft, getDraft}; accountId; upsertDraft; loadDrafts; log; now.
export function useDraftSaving({ composer, identity, record, zone, locked, flags, scheduledDraft, localStore, accountId, upsertDraft, loadDrafts, log, now }) {
  const state = reactive({ saving: false, changedElsewhere: false });
  const edits = reactive({ count: 0, saved: 0, failed: false });

  // The draft saver
  let base = record ? record.draft.updatedAt : null;
  let lastSaved = null; // the draft this opening saved last, and the edit count it covered
  let saveChain = Promise.resolve();
  function storeDraft(draft) {
    const run = saveChain.then(
      () => undefined,
      () => undefined,
    ).then(async () => {
      try {
        await localStore.saveDraft(draft, accountId, base);
      } catch (error) {
        if (error?.code === 'conflict') state.changedElsewhere = true;
        throw error;
      }
      base = draft.updatedAt;
    });
    saveChain = run;
    return run;
  }

  // Saves a checked draft; the edit tracker notes what it covers.
  async function saveChecked(draft) {
    const noted = edits.count;
    try {
      await storeDraft(draft);
    } catch (error) {
      if (edits.saved < noted) edits.failed = true;
      throw error;
    }
    upsertDraft(draft);
    lastSaved = { draft, covers: noted };
    if (noted > edits.saved) edits.saved = noted;
    edits.failed = false;
  }

  function buildDraft() {
    const draft = draftFromComposer(composer, { ...identity, now: now(), timeZone: zone });
    const read = Draft.safeParse(draft);
    if (!read.success) {
      edits.failed = true;
      return null;
    }
    return read.data;
  }

  async function saveNow() {
    if (locked) return true;
    const draft = buildDraft();
    if (draft === null) return false;
    state.saving = true;
    try {
      await saveChecked(draft);
    } finally {
      state.saving = false;
    }
    loadDrafts().catch(log);
    return true;
  }

  // Autosave
  let timer = null;
  let runningAutosave = null;
  const cancelTimer = () => {
    clearTimeout(timer);
    timer = null;
  };
  const saveAllowed = () =>
    !flags.deleting && !flags.scheduling && !locked && !scheduledDraft.value && hasContent(composer);

  function autosave() {
    if (locked || flags.deleting) return;
    edits.count += 1;
    if (flags.scheduling || scheduledDraft.value || !hasContent(composer)) return;
    cancelTimer();
    timer = setTimeout(() => {
      timer = null;
      // a timer armed while a deletion or scheduling began must not bring the draft back
      if (flags.deleting || flags.scheduling) return;
      runningAutosave = saveNow()
        .catch((error) => {
          log(error);
          return false;
        })
        .finally(() => {
          runningAutosave = null;
        });
    }, AUTOSAVE_MS);
  }
  const waitAutosave = async () => {
    if (runningAutosave) await runningAutosave;
  };

  // The final save of the closing: the pending autosave now, when there are unsaved edits.
  async function finalSave() {
    cancelTimer();
    await waitAutosave();
    if (saveAllowed() && edits.count > edits.saved) return saveNow();
    return true;
  }

  // Whether the stored draft is still the version this opening saved or loaded last (no draft
  // and no base count as the same).
  async function storedIsLastSaved() {
    let stored = null;
    try {
      stored = await localStore.getDraft(identity.id);
    } catch (error) {
      if (error?.code !== 'not_found') throw error;
    }
    return storedDraftMatches(stored, base, record?.postIds ?? []);
  }

  // The draft saved last when no edit came after it and nothing failed since, else null.
  const unchangedDraft = () => (lastSaved !== null && lastSaved.covers === edits.count && !edits.failed ? lastSaved.draft : null);

  // The stored draft must still be the version this opening saved last before it is used unsaved
  // again: a draft changed or deleted meanwhile (a backup merge, a restore, the assistant) is
  // refused as its save would be, and every later save of this opening is refused too.
  async function confirmStillSaved() {
    if (await storedIsLastSaved()) return;
    state.changedElsewhere = true;
    lastSaved = null;
    edits.saved = 0;
    edits.failed = true;
    throw new LocalStoreError('conflict', 'Der Entwurf wurde inzwischen anderswo geändert');
  }

  return {
    saving: computed(() => state.saving),
    setSaving: (on) => {
      state.saving = on;
    },
    saveFailed: computed(() => edits.failed && edits.count > edits.saved),
    changedElsewhere: computed(() => state.changedElsewhere),
    buildDraft,
    saveChecked,
    saveNow,
    autosave,
    cancelTimer,
    waitAutosave,
    saveAllowed,
    finalSave,
    storedIsLastSaved,
    unchangedDraft,
    confirmStillSaved,
  };
}
