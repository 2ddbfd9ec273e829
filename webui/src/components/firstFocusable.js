// The element a dialog focuses when it opens: the first usable field of its body, else the first
// usable control anywhere in it, each in document order; nothing when it has none. An element
// counts when it is not disabled and is not a hidden input.
const BODY_FIELDS = '.dialog-body input, .dialog-body select, .dialog-body textarea';
const CONTROLS = 'button, [href], input, select, textarea';

const usable = (el) => !el.disabled && !(el.tagName === 'INPUT' && el.type === 'hidden');

export function firstFocusable(container) {
  if (!container) return null;
  for (const selector of [BODY_FIELDS, CONTROLS]) {
    const found = [...container.querySelectorAll(selector)].find(usable);
    if (found) return found;
  }
  return null;
}
