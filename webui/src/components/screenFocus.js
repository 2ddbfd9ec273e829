// Where the focus goes when the screen changes under it: a control that disappears with its
// screen (the composer's buttons, a post's title in a list that hides) would leave the focus on
// the page itself, where a keyboard or screen-reader user has to start again from the top. The
// focus then goes to the title of the screen shown now, its h1, which takes the focus from the
// script only (tabindex -1), so that the Tab key goes on from there into the new screen.

const shown = (el) => el.isConnected && !el.closest('[hidden], [inert]') && (typeof el.checkVisibility === 'function' ? el.checkVisibility() : true);

// True when nothing that can hold the focus has it: the page itself, or an element that is gone,
// hidden or inert.
export function focusLost(doc = document) {
  const active = doc.activeElement;
  if (!active || active === doc.body || active === doc.documentElement) return true;
  return !shown(active);
}

// Focuses the first shown h1 inside `root`; returns it, or null when there is none.
export function focusScreenTitle(root) {
  const title = root ? [...root.querySelectorAll('h1')].find(shown) : undefined;
  if (!title) return null;
  if (!title.hasAttribute('tabindex')) title.setAttribute('tabindex', '-1');
  title.focus({ preventScroll: false });
  return title;
}
