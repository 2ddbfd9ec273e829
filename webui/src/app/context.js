// How components reach the one spine of the page: the root provides it, every screen and
// component injects it. Tests mount components with their own spine (or a small fake of it).
import { inject, watch } from 'vue';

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
