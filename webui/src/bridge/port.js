// The web user interface's side of the assistant bridge, as far as the application shell needs it:
// the account snapshot the bridge answers the assistant with, and the drafts that are busy here
// (open in the composer or still importing media), which the bridge refuses to change.
//
// `createHoldRegistry` keeps the busy drafts: holds per draft id (the composer takes and gives them
// back) and the drafts whose media import still runs; on creation and on every change it publishes
// the sorted union of both to the shell.
//
// The port also carries the Claude extension's status and one-click set-up; set-up failures with
// one of the set-up's own codes become `LocalBridgeError`.
import { reactive, watch } from 'vue';
import { ClaudeStatus } from '@velmari/contract';

export const LOCAL_BRIDGE_CODES = Object.freeze(['bridge_unavailable', 'claude_missing', 'secret', 'store']);

export class LocalBridgeError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'LocalBridgeError';
    this.code = code;
  }
}

function toLocalBridgeError(rejected) {
  if (
    rejected !== null &&
    typeof rejected === 'object' &&
    LOCAL_BRIDGE_CODES.includes(rejected.code) &&
    typeof rejected.message === 'string'
  ) {
    return new LocalBridgeError(rejected.code, rejected.message);
  }
  return rejected;
}

export function createBridgePort(invoke) {
  const call = async (command, args) => {
    try {
      return args === undefined ? await invoke(command) : await invoke(command, args);
    } catch (rejected) {
      throw toLocalBridgeError(rejected);
    }
  };
  return {
    publishAccount: async (account) => {
      await call('bridge_account_set', { account });
    },
    publishBusy: async (ids) => {
      await call('bridge_busy_set', { ids: [...ids] });
    },
    setupClaude: async () => {
      await call('claude_setup');
    },
    claudeStatus: async () => ClaudeStatus.parse(await call('claude_status')),
  };
}

// The first three dot- or dash-separated parts of a version, as numbers (a missing part is 0; a
// part that is not a number is NaN).
export function versionParts(version) {
  const parts = version.split(/[.-]/).slice(0, 3).map((p) => (/^\d+$/.test(p) ? Number(p) : Number.NaN));
  while (parts.length < 3) parts.push(0);
  return parts;
}

// Whether the installed extension is older than this application.
export function isExtensionOutdated(status, appVersion) {
  if (!status || status.extension === 'missing' || status.extensionVersion == null || appVersion == null) return false;
  const ext = versionParts(status.extensionVersion);
  const app = versionParts(appVersion);
  for (let i = 0; i < 3; i += 1) {
    if (Number.isNaN(ext[i]) || Number.isNaN(app[i])) return false;
    if (ext[i] !== app[i]) return ext[i] < app[i];
  }
  return false;
}

// `lateImports` is the media module's set of drafts whose import still runs, when it has one.
export function createHoldRegistry(publishBusy, log = (e) => console.error(e), lateImports = reactive(new Set())) {
  const holds = reactive(new Map());
  const waiting = new Map(); // id -> list of resolvers

  const busyIds = () => [...new Set([...holds.keys(), ...lateImports])].sort();
  const publish = () => {
    const ids = busyIds();
    Promise.resolve()
      .then(() => publishBusy(ids))
      .catch(log);
  };
  watch([() => [...holds.keys()], () => [...lateImports]], publish, { immediate: true, flush: 'sync' });

  const isHeld = (id) => (holds.get(id) ?? 0) > 0;
  const wake = (id) => {
    if (isHeld(id)) return;
    for (const resolve of waiting.get(id) ?? []) resolve();
    waiting.delete(id);
  };

  return {
    holds,
    lateImports,
    // the busy drafts now: the sorted union of held ids and late imports
    busyIds,
    isHeld,
    hold(id) {
      holds.set(id, (holds.get(id) ?? 0) + 1);
    },
    release(id) {
      const left = (holds.get(id) ?? 0) - 1;
      if (left > 0) holds.set(id, left);
      else holds.delete(id);
      wake(id);
    },
    // Resolves at once when the draft is not held, else when its last hold is given back.
    released(id) {
      if (!isHeld(id)) return Promise.resolve();
      return new Promise((resolve) => {
        if (!waiting.has(id)) waiting.set(id, []);
        waiting.get(id).push(resolve);
      });
    },
  };
}
