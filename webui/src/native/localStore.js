// The port to the shell's per-account store: each method calls one named command with camelCase
// arguments, checks the answer against the contract, and turns the shell's command error into a
// `LocalStoreError` when its code is one of the store's five. `profileQueue` runs the profile
// changes (open, close, delete) strictly one after another.
//
// Invariants: arguments that the contract can check (account ids, drafts, days, logo settings) are
// checked before anything is sent, and what is sent is the checked value; the port holds no state.
import { z } from 'zod';
import { DailyAccountStats, DailyPostStats, Draft, DraftRecord, Id, LogoSettings, StatsDay } from '@velmari/contract';

export const LOCAL_STORE_CODES = Object.freeze(['not_found', 'conflict', 'invalid', 'store', 'secret']);

export class LocalStoreError extends Error {
  constructor(code, message) {
    super(message);
    this.name = 'LocalStoreError';
    this.code = code;
  }
}

// The shell's command error with one of the store's codes becomes a LocalStoreError; any other
// rejection (a plain text, another code) passes on unchanged.
export function toLocalStoreError(rejected) {
  if (
    rejected !== null &&
    typeof rejected === 'object' &&
    LOCAL_STORE_CODES.includes(rejected.code) &&
    typeof rejected.message === 'string'
  ) {
    return new LocalStoreError(rejected.code, rejected.message);
  }
  return rejected;
}

const Null = z.null();

export function createLocalStore(invoke) {
  async function call(command, args, answer) {
    let value;
    try {
      value = args === undefined ? await invoke(command) : await invoke(command, args);
    } catch (rejected) {
      throw toLocalStoreError(rejected);
    }
    return answer.parse(value);
  }

  return {
    openProfile: async (accountId) => {
      await call('profile_open', { accountId: Id.parse(accountId) }, Null);
    },
    closeProfile: async () => {
      await call('profile_close', undefined, Null);
    },
    deleteProfile: async (accountId) => call('profile_delete', { accountId: Id.parse(accountId) }, z.boolean()),

    // Lenient: an element that is not a valid record is counted and left out.
    listDrafts: async () => {
      const list = await call('drafts_list', undefined, z.array(z.unknown()));
      const records = [];
      let unreadable = 0;
      for (const item of list) {
        const read = DraftRecord.safeParse(item);
        if (read.success) records.push(read.data);
        else unreadable += 1;
      }
      return { records, unreadable };
    },
    getDraft: (id) => call('draft_get', { id }, DraftRecord),
    saveDraft: async (draft, accountId, baseUpdatedAt) => {
      const args = { accountId: Id.parse(accountId), draft: Draft.parse(draft), baseUpdatedAt };
      await call('draft_save', args, Null);
    },
    markDraftScheduled: async (id, postIds) => {
      await call('draft_mark_scheduled', { id, postIds }, Null);
    },
    dropDraftPostIds: async (id, postIds) => {
      await call('draft_drop_post_ids', { id, postIds }, Null);
    },
    deleteDraft: async (id) => {
      await call('draft_delete', { id }, Null);
    },

    recordAccountStats: async (channelId, day, stats) => {
      await call('account_stats_record', { channelId, day: StatsDay.parse(day), stats }, Null);
    },
    accountStatsHistory: (channelId, from, to) =>
      call('account_stats_history', { channelId, from, to }, z.array(DailyAccountStats)),
    recordPostStats: async (postId, day, stats) => {
      await call('post_stats_record', { postId, day: StatsDay.parse(day), stats }, Null);
    },
    postStatsHistory: (postId) => call('post_stats_history', { postId }, z.array(DailyPostStats)),
    deletePostStats: async (postIds) => {
      await call('post_stats_delete', { postIds }, Null);
    },

    logo: () => call('logo_get', undefined, LogoSettings.nullable()),
    setLogo: async (settings) => {
      await call('logo_set', { settings: settings === null ? null : LogoSettings.parse(settings) }, Null);
    },
  };
}

// Whether the stored record is still the one the composer last saved (see the composer's save).
export function storedDraftMatches(record, baseUpdatedAt, postIds) {
  if (record == null) return baseUpdatedAt == null;
  if (baseUpdatedAt == null) return false;
  if (Date.parse(baseUpdatedAt) !== Date.parse(record.draft.updatedAt)) return false;
  const known = new Set(postIds);
  return record.postIds.every((id) => known.has(id));
}

// Profile changes one after another, in call order; a failure reaches only its own caller.
export function createProfileQueue(store) {
  let tail = Promise.resolve();
  const enqueue = (work) => {
    const run = tail.then(work);
    tail = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  };
  return {
    openProfile: (accountId) => enqueue(() => store.openProfile(accountId)),
    closeProfile: () => enqueue(() => store.closeProfile()),
    deleteProfile: (accountId) => enqueue(() => store.deleteProfile(accountId)),
  };
}
