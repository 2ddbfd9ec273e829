// A few values kept for the keys they were made for (an object, found as that very object, or a
// text, found by its characters), newest last, each let go when it is taken or once more than
// `max` are kept. Used in place of a WeakMap for values made for an object of one call: V8's
// young-generation collection keeps a WeakMap's values alive, and copies them, until a full
// collection, long after their object is gone, which made each collection of the tool server
// several times as long as it needs to be.
export function keptFor(max) {
  const kept = []; // object, value, object, value, …
  return {
    keep(object, value) {
      kept.push(object, value);
      if (kept.length > 2 * max) kept.splice(0, 2);
    },
    // The value kept for `object`, let go; undefined for none.
    take(object) {
      for (let i = kept.length - 2; i >= 0; i -= 2) {
        if (kept[i] === object) {
          const value = kept[i + 1];
          kept.splice(i, 2);
          return value;
        }
      }
      return undefined;
    },
  };
}
