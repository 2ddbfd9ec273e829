// The action runner: runs a screen's user actions one at a time and turns a failure into a text.
// `busy` (the key of the running action or null), `error` and `notice` are reactive, so a screen
// can bind its buttons and lines to them. An action that leaves the screen returns `navigating`;
// its control then stays busy until the screen is gone (or `release` is called).
import { reactive } from 'vue';

export const navigating = Symbol('navigating');

export function createActionRunner(errorToText, onError) {
  const runner = reactive({
    busy: null,
    error: null,
    notice: null,
    async run(key, action) {
      if (runner.busy !== null) return;
      runner.busy = key;
      runner.error = null;
      runner.notice = null;
      let stay = false;
      try {
        stay = (await action()) === navigating;
      } catch (err) {
        runner.error = errorToText(err);
        if (onError) await onError(err);
      } finally {
        if (!stay) runner.busy = null;
      }
    },
    release() {
      runner.busy = null;
    },
  });
  return runner;
}
