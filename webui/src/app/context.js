// How components reach the one spine of the page: the root provides it, every screen and
// component injects it. Tests mount components with their own spine (or a small fake of it).
import { computed, inject, watch } from 'vue';

export const SPINE_KEY = Symbol('velmari.spine');

export function useSpine() {
  const spine = inject(SPINE_KEY, null);
  if (spine === null) throw new Error('no spine provided');
  return spine;
}

// Runs `start` each time the view `name` becomes the shown one (`appState.view`), for the views
// the window keeps alive while another shows: their own state starts again on every showing.
export function onViewShown(spine, name, start) {
  watch(
    () => spine.appState.view === name,
    (shown, was) => {
      if (shown && !was) start();
    },
  );
}

// A computed value of the view `name` that follows its sources only while that view is the shown
// one: while another shows, it keeps the value it last had and reads nothing else, so that a kept
// view hidden behind another is not worked out and drawn again for every change of the lists (a
// reload's 2,000 posts) that nobody sees. Showing the view works it out anew. Before its first
// showing it is worked out once.
export function whileShown(spine, name, compute) {
  let last;
  let done = false;
  return computed(() => {
    if (spine.appState.view !== name && done) return last;
    last = compute();
    done = true;
    return last;
  });
}
