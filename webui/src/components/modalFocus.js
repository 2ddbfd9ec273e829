// What a modal layer (a dialog, the media viewer) does with the rest of the page while it is shown:
// everything outside it is inert, so that neither the pointer nor assistive technology nor the Tab
// key reaches it, and Tab and Shift+Tab wrap around inside the layer instead of leaving it for the
// browser's own controls. Layers stack: only the topmost one wraps the Tab key, and closing a layer
// gives back exactly the elements it made inert (not those that were inert already, nor those the
// layer below it holds).
//
// Live regions outside the layer (the toast) stay as they are, so that what they announce while a
// dialog is open is still heard; they hold no control the Tab key could reach.

const TABBABLE = 'a[href], button, input, select, textarea, summary, [tabindex], [contenteditable="true"]';

const visible = (el) => {
  if (el.closest('[hidden], [inert]')) return false;
  return typeof el.checkVisibility === 'function' ? el.checkVisibility({ visibilityProperty: true }) : true;
};

// The elements of `container` that the Tab key stops at, in document order. Of a group of radio
// buttons only the one the Tab key reaches counts: the checked one, else the first.
export function tabbables(container) {
  if (!container) return [];
  const radioSeen = new Set();
  const all = [...container.querySelectorAll(TABBABLE)].filter(
    (el) => !el.disabled && el.tabIndex >= 0 && !(el.tagName === 'INPUT' && el.type === 'hidden') && visible(el),
  );
  return all.filter((el) => {
    if (el.tagName !== 'INPUT' || el.type !== 'radio' || !el.name) return true;
    if (radioSeen.has(el.name)) return false;
    const group = all.filter((r) => r.tagName === 'INPUT' && r.type === 'radio' && r.name === el.name);
    const reached = group.find((r) => r.checked) ?? group[0];
    if (reached !== el) return false;
    radioSeen.add(el.name);
    return true;
  });
}

// Moves the focus for a Tab key press so that it stays in `container`: from its last stop (or from
// outside it) Tab goes to its first stop, from its first stop Shift+Tab goes to its last. Returns
// true when it moved the focus; other presses are left to the browser, whose order inside the
// container is the document's.
export function wrapTab(event, container) {
  if (event.key !== 'Tab' || event.altKey || event.ctrlKey || event.metaKey) return false;
  const stops = tabbables(container);
  const active = document.activeElement;
  const inside = active instanceof Node && container.contains(active);
  if (stops.length === 0) {
    event.preventDefault();
    return true;
  }
  const first = stops[0];
  const last = stops[stops.length - 1];
  let target = null;
  if (event.shiftKey) {
    if (!inside || active === first || active === container) target = last;
  } else if (!inside || active === last) {
    target = first;
  }
  if (target === null) return false;
  event.preventDefault();
  target.focus();
  return true;
}

const layers = [];

const isLiveRegion = (el) => el.hasAttribute('aria-live') && !el.querySelector(TABBABLE);

// Makes everything outside `layer` inert (the siblings of the layer and of each of its ancestors
// up to the body) and wraps the Tab key inside it while it is the topmost layer. Returns the
// release function, which undoes both; calling it again does nothing.
export function holdModal(layer) {
  const madeInert = [];
  for (let node = layer; node && node !== document.body && node.parentElement; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.hasAttribute('inert') || isLiveRegion(sibling)) continue;
      if (['SCRIPT', 'STYLE', 'TEMPLATE'].includes(sibling.tagName)) continue;
      sibling.setAttribute('inert', '');
      madeInert.push(sibling);
    }
  }
  const entry = { layer };
  layers.push(entry);
  const onKey = (event) => {
    if (layers[layers.length - 1] === entry) wrapTab(event, layer);
  };
  document.addEventListener('keydown', onKey);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    document.removeEventListener('keydown', onKey);
    layers.splice(layers.indexOf(entry), 1);
    for (const el of madeInert) el.removeAttribute('inert');
  };
}
