// Keeps the selected tab of a row of tabs that scrolls sideways in view: the composer's and the
// preview's channel tabs, where the chosen channel could otherwise sit beyond the row's edge with
// only its last letter showing.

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
