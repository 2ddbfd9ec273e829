// Moving between the views: the view shown and the one the composer goes back to, the opening of
// the composer (on a post group, or empty) and the group the detail dialog shows.
//
// Invariants: every opening of the composer counts up `editSeq`, so that opening the same group
// again starts a new opening; a draft whose media are still being imported late does not open; a
// draft the assistant holds opens once it is released, as it then is, and nothing opens when it
// is gone by then.
import { computed, reactive } from 'vue';

// appState {view} (written); postGroups: a computed of the post groups; holds {lateImports: Set,
// isHeld(id), released(id)} or null; showToast(text, bad); texts: a computed {app}.
export function useNavigation({ appState, postGroups, holds, showToast, texts }) {
  // scheduledKey: the post group the composer just scheduled, for the posts list it goes back to
  // to open where that group is listed; null otherwise.
  const navState = reactive({ editKey: null, editSeq: 0, lastView: 'calendar', detailKey: null, scheduledKey: null });

  const showView = (view) => {
    navState.scheduledKey = null;
    appState.view = view;
    navState.lastView = view;
  };
  const closeComposer = (scheduledKey = null) => {
    navState.scheduledKey = navState.lastView === 'posts' ? scheduledKey : null;
    appState.view = navState.lastView;
  };
  const openDetail = (group) => {
    navState.detailKey = group.key;
  };
  const detailGroup = computed(() =>
    navState.detailKey === null ? null : (postGroups.value.find((g) => g.key === navState.detailKey) ?? null),
  );

  const draftIdOf = (group) => group?.draft?.draft?.id ?? null;
  async function openComposer(group) {
    const id = draftIdOf(group);
    if (id !== null && holds?.lateImports?.has(id)) {
      showToast(texts.value.app.compose.importStillRunning, true);
      return;
    }
    if (id !== null && holds?.isHeld?.(id)) {
      await holds.released(id);
      const again = postGroups.value.find((g) => g.key === group.key);
      if (again) await openComposer(again);
      return;
    }
    navState.detailKey = null;
    navState.editKey = group ? group.key : null;
    navState.editSeq += 1;
    appState.view = 'compose';
  }

  return { navState, detailGroup, showView, openComposer, closeComposer, openDetail };
}
