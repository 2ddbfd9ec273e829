// The web user interface's side of the assistant bridge, as far as the application shell needs it:
// the account snapshot the bridge answers the assistant with, and the drafts that are busy here
// (open in the composer or still importing media), which the bridge refuses to change.
//
// `createHoldRegistry` keeps the busy drafts: holds per draft id (the composer takes and gives them
// back) and the drafts whose media import still runs; on creation and on every change it publishes
// the sorted union of both to the shell.
import { reactive, watch } from 'vue';

export function createBridgePort(invoke) {
  return {
    publishAccount: async (account) => {
      await invoke('bridge_account_set', { account });
    },
    publishBusy: async (ids) => {
      await invoke('bridge_busy_set', { ids });
    },
  };
}

export function createHoldRegistry(publishBusy, log = (e) => console.error(e)) {
  const holds = reactive(new Map());
  const lateImports = reactive(new Set());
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
