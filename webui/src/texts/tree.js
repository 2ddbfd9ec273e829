// Walking the text tables: the kind of an entry and every path of a half, for the tests that keep
// the two languages and the code in step with the tables.
export function entryKind(value) {
  if (typeof value === 'string') return 'text';
  if (typeof value === 'function') return 'function';
  if (Array.isArray(value)) return 'list';
  if (value !== null && typeof value === 'object') return 'map';
  return 'invalid';
}

/** Every [path, value] of a half, maps descended into. */
export function* entries(node, path = []) {
  for (const [key, value] of Object.entries(node)) {
    const p = [...path, key];
    yield [p, value];
    if (entryKind(value) === 'map') yield* entries(value, p);
  }
}

/** The value at a path, or undefined. */
export function at(node, path) {
  return path.reduce((n, key) => (n !== null && typeof n === 'object' ? n[key] : undefined), node);
}
