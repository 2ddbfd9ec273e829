// The element a dialog focuses when it opens: the first field of its body that the Tab key stops
// at, else the first stop anywhere in it, each in document order; nothing when it has none. The
// stops are those of the modal layer (`tabbables`): enabled, not a hidden input, not out of the Tab
// order (tabindex -1), and shown (not inside a `hidden` or inert element, rendered, visible).
import { tabbables } from './modalFocus.js';

const FIELD = 'input, select, textarea';

export function firstFocusable(container) {
  if (!container) return null;
  const stops = tabbables(container);
  return stops.find((el) => el.matches(FIELD) && el.closest('.dialog-body')) ?? stops[0] ?? null;
}
