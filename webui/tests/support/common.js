// Small helpers every area's tests share: ids and a promise settled from outside.

// The n-th of a series of valid UUIDs.
export const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

// A promise with its resolve and reject, for a test that decides when a call answers.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
