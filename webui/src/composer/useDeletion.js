// Deleting the draft of one opening of the composer from the local store.
//
// Invariants: a running autosave finishes first and no autosave or final save runs once the
// deletion has begun, so that nothing brings the draft back; a failed deletion lets them run
// again. An opening without a draft record deletes nothing in the store.
//
// record: the opened draft record or null; identity {id}; flags {deleting} (written); saving: the
// draft saving of the opening; localStore {deleteDraft}; loadDrafts; log.
export function useDeletion({ record, identity, flags, saving, localStore, loadDrafts, log }) {
  async function deleteDraft() {
    saving.cancelTimer();
    await saving.waitAutosave();
    flags.deleting = true;
    saving.cancelTimer();
    if (record) {
      try {
        await localStore.deleteDraft(identity.id);
      } catch (error) {
        flags.deleting = false;
        throw error;
      }
    }
    loadDrafts().catch(log);
  }
  return { deleteDraft };
}
