// A connection made in the browser whose browser did not open: the failure a screen keeps in view
// (its reason and the address, shown by BrowserFailureAlert.vue) until the next attempt starts or
// the connection succeeded.
//
// Invariants: only the opener's failure (OpenUrlError) is kept; any other failure goes on to the
// caller as it was.
import { shallowRef, watch } from 'vue';
import { OpenUrlError } from './deepLinks.js';

// `connected` (optional): a getter, truthy once the connection has succeeded; its turning truthy,
// or changing to another truthy value (a further redeemed connection), clears the failure.
export function useBrowserFailure(connected) {
  const failure = shallowRef(null);
  const clear = () => {
    failure.value = null;
  };
  // Runs one attempt: the failure shown so far goes, a browser that does not open is kept, any
  // other failure rethrown.
  async function attempt(work) {
    clear();
    try {
      return await work();
    } catch (error) {
      if (!(error instanceof OpenUrlError)) throw error;
      failure.value = error;
      return undefined;
    }
  }
  if (connected) {
    watch(connected, (now) => {
      if (now) clear();
    });
  }
  return { failure, attempt, clear };
}
