// Small helpers every area's tests share: ids, a promise settled from outside and what a call
// fails with. Plain modules only, so that the tool server's node:test files import it too.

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

// What `promise` rejects with; a promise that fulfils fails the test.
export async function failure(promise) {
  try {
    await promise;
  } catch (e) {
    return e;
  }
  throw new Error('expected a failure');
}
