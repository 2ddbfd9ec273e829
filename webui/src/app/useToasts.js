// The toasts and the texts of failures: one toast at a time, which a new one replaces, hidden
// after TOAST_MS (a bad one after TOAST_BAD_MS); the text of a failure chosen by its kind (the
// service's code, the sign-in's kind, or any other failure); and the log, which takes only what
// is not a failure the clients report themselves.
import { reactive } from 'vue';
import { ApiClientError } from '../api/client.js';
import { AuthClientError } from '../auth/client.js';

export const TOAST_MS = 2_400;
export const TOAST_BAD_MS = 5_000;

// texts: a computed {shared, app}; errorTextFor(shared, {source, code|kind}); log(error).
export function useToasts({ texts, errorTextFor, log }) {
  const toastState = reactive({ text: '', bad: false, on: false });

  const logUnexpected = (error) => {
    if (error instanceof ApiClientError || error instanceof AuthClientError) return;
    log(error);
  };
  const errorText = (error) => {
    const shared = texts.value.shared;
    if (error instanceof ApiClientError) return errorTextFor(shared, { source: 'api', code: error.code });
    if (error instanceof AuthClientError) return errorTextFor(shared, { source: 'auth', kind: error.kind });
    return errorTextFor(shared, { source: 'other' });
  };

  let toastTimer = null;
  const showToast = (text, bad = false) => {
    toastState.text = text;
    toastState.bad = bad;
    toastState.on = true;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toastState.on = false;
      toastTimer = null;
    }, bad ? TOAST_BAD_MS : TOAST_MS);
  };
  const reportError = (error) => {
    logUnexpected(error);
    showToast(errorText(error), true);
  };

  return { toastState, showToast, logUnexpected, errorText, reportError };
}
