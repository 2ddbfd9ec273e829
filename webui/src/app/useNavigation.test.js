// Moving between the views: the view the composer goes back to, the detail dialog's group as the
// groups change, and which openings of the composer open it.
import { describe, expect, it, vi } from 'vitest';
import { computed, reactive, shallowRef } from 'vue';
import { useNavigation } from './useNavigation.js';

const group = (key, draftId = null) => ({ key, draft: draftId === null ? null : { draft: { id: draftId } }, posts: [] });

function setup({ groups = [group('draft:a', 'a'), group('group:p')], holds = null } = {}) {
  const appState = reactive({ view: 'calendar' });
  const list = shallowRef(groups);
  const showToast = vi.fn();
  const nav = useNavigation({
    appState,
    postGroups: computed(() => list.value),
    holds,
    showToast,
    texts: computed(() => ({ app: { compose: { importStillRunning: 'läuft noch' } } })),
  });
  return { appState, list, showToast, nav };
}

describe('useNavigation', () => {
  it('closing the composer goes back to the view last shown, not to the one it was opened over', async () => {
    const { appState, nav } = setup();
    nav.showView('posts');
    appState.view = 'stats';
    await nav.openComposer(null);
    expect(appState.view).toBe('compose');
    nav.closeComposer();
    expect(appState.view).toBe('posts');
  });

  it("the detail dialog follows its group's key: a changed group is shown anew, a gone one closes it", () => {
    const { list, nav } = setup();
    nav.openDetail(list.value[1]);
    expect(nav.detailGroup.value).toBe(list.value[1]);
    const changed = { ...list.value[1], posts: [{ id: 'p' }] };
    list.value = [list.value[0], changed];
    expect(nav.detailGroup.value).toBe(changed);
    list.value = [list.value[0]];
    expect(nav.detailGroup.value).toBeNull();
  });

  it('opening the composer closes the detail dialog and counts a new opening of the same group', async () => {
    const { list, nav } = setup();
    nav.openDetail(list.value[0]);
    await nav.openComposer(list.value[0]);
    await nav.openComposer(list.value[0]);
    expect(nav.navState).toMatchObject({ detailKey: null, editKey: 'draft:a', editSeq: 2 });
  });

  it('a draft with media still arriving late stays closed and says so; a post group without a draft opens', async () => {
    const holds = { lateImports: new Set(['a']), isHeld: () => false, released: vi.fn() };
    const { appState, list, showToast, nav } = setup({ holds });
    await nav.openComposer(list.value[0]);
    expect(showToast).toHaveBeenCalledWith('läuft noch', true);
    expect(appState.view).toBe('calendar');
    await nav.openComposer(list.value[1]);
    expect(nav.navState.editKey).toBe('group:p');
    expect(holds.released).not.toHaveBeenCalled();
  });
});
