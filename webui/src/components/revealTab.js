// Keeps the selected tab of a row of tabs that scrolls sideways in view: the composer's and the
// preview's channel tabs, where the chosen channel could otherwise sit beyond the row's edge with
// only its last letter showing.
import { onBeforeUnmount, onMounted, watch } from 'vue';

/**
 * Scrolls `list` (an element with role tablist) sideways, as little as needed, so that its tab
 * with aria-selected="true" lies wholly inside it; a tab wider than the row shows its start.
 * Only the row scrolls, never the page.
 */
export function revealSelectedTab(list) {
  const tab = list?.querySelector('[role="tab"][aria-selected="true"]');
  if (!tab) return;
  const row = list.getBoundingClientRect();
  const box = tab.getBoundingClientRect();
  if (box.left < row.left) list.scrollLeft -= row.left - box.left;
  else if (box.right > row.right) list.scrollLeft += Math.min(box.right - row.right, box.left - row.left);
}

/**
 * In a component's set-up: the selected tab of the row in `listRef` is revealed when the row is
 * mounted, when `tabs()` changes (a text naming the selected tab and everything that sizes the
 * tabs: their channels, names and flags), and when the row changes its size.
 */
export function useRevealedTab(listRef, tabs) {
  const reveal = () => revealSelectedTab(listRef.value);
  watch(tabs, reveal, { flush: 'post' });
  let sized = null;
  onMounted(() => {
    reveal();
    if (typeof ResizeObserver === 'function' && listRef.value) {
      sized = new ResizeObserver(reveal);
      sized.observe(listRef.value);
    }
  });
  onBeforeUnmount(() => sized?.disconnect());
}
