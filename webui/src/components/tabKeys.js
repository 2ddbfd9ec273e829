// The keys of a tab list: the arrow keys move to the next or previous tab (wrapping around), Home
// and End to the first and last; the tab reached is selected at once. Only the selected tab is in
// the Tab key's order (tabindex 0, the others -1), so that Tab leaves the list for its panel.

// The tab that `key` moves to from `current` in `tabs`, or null for any other key. A current tab
// that is not in the list counts as the first.
export function stepTab(tabs, current, key) {
  if (tabs.length === 0) return null;
  const at = Math.max(0, tabs.indexOf(current));
  switch (key) {
    case 'ArrowRight': return tabs[(at + 1) % tabs.length];
    case 'ArrowLeft': return tabs[(at - 1 + tabs.length) % tabs.length];
    case 'Home': return tabs[0];
    case 'End': return tabs[tabs.length - 1];
    default: return null;
  }
}

// Focuses the selected tab of `tablist` (after the selection has been drawn).
export function focusSelectedTab(tablist) {
  tablist?.querySelector('[role="tab"][aria-selected="true"]')?.focus();
}
