// How components reach the one spine of the page: the root provides it, every screen and
// component injects it. Tests mount components with their own spine (or a small fake of it).
import { inject } from 'vue';

export const SPINE_KEY = Symbol('velmari.spine');

export function useSpine() {
  const spine = inject(SPINE_KEY, null);
  if (spine === null) throw new Error('no spine provided');
  return spine;
}
