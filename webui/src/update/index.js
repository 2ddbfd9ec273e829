// The page's one update flow, over the shell's command interface, this page's timers and its
// visibility. The spine starts it through `updatesPort` when the application starts.
import { invoke, listen } from '../native/ipc.js';
import { createUpdateFlow, createUpdatePort } from './updateFlow.js';

export { UpdateError, updateFailureCode, updateNoticeVisible, progressText } from './updateFlow.js';

const flow = createUpdateFlow({
  port: createUpdatePort({ invoke, listen }),
  page: {
    appVersion: () => invoke('plugin:app|version', {}),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    isVisible: () => globalThis.document?.visibilityState === 'visible',
    onVisibilityChange: (fn) => globalThis.document?.addEventListener('visibilitychange', fn),
  },
});

export const updateStatus = flow.updateStatus;
export const updateController = { check: flow.check, checkIfDue: flow.checkIfDue, install: flow.install };
export const startUpdateChecks = flow.startUpdateChecks;
// The spine's `updates` port: it starts the checks when the application starts.
export const updatesPort = { start: startUpdateChecks };
