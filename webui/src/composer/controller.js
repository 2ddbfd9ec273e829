// The logic behind one opening of the composer: the `Composer` record and everything that happens
// to it while the composer is open. This file opens it (what was opened, whether it may be
// changed, the hold that reports the draft as busy to the assistant bridge) and closes it (the
// final save, also of media still arriving); the concerns in between are composables of their
// own: saving and autosave (useDraftSaving.js), media imports (useMediaImports.js), the
// per-channel state (useChannelState.js), scheduling (useScheduling.js) and deletion
// (useDeletion.js).
//
// Invariants: the hold is given back exactly once, after the final save, which waits for a
// running keep, schedule or delete; media that arrive after the closing are saved only while the
// stored draft is still the version this opening saved last, and only for the account that opened
// it.
import { computed, reactive, ref } from 'vue';
import { logoWanted } from '@velmari/contract';
import { draftPosts, openPosts, publishedChannelIds } from '../posts/groups.js';
import { composerFromDraft, composerFromPosts, defaultLocalTime, lockKind, newComposer, setChannel } from './model.js';
import { useChannelState } from './useChannelState.js';
import { useDeletion } from './useDeletion.js';
import { useDraftSaving } from './useDraftSaving.js';
import { useMediaImports } from './useMediaImports.js';
import { useScheduling } from './useScheduling.js';

export { AUTOSAVE_MS } from './useDraftSaving.js';
export { FIXABLE_CODES, parseCollaborators } from './useChannelState.js';

export function createComposer(group, deps) {
  const {
    appState,
    uiTimeZone,
    texts,
    channelName,
    showToast,
    upsertDraft,
    loadDrafts,
    localStore,
    api,
    holds,
    media,
    logoState = ref(null),
    logoImage,
    burnIn,
    uploads,
    scheduleDraft,
    now = () => Date.now(),
    randomId = () => crypto.randomUUID(),
    log = (error) => console.error(error),
  } = deps;
  const t = () => texts.value.app;

  // Opening
  const zone = uiTimeZone.value;
  const defaultLocal = defaultLocalTime(zone, now());
  const record = group?.draft ?? null;
  const groupPosts = group?.posts ?? [];
  const active = groupPosts.filter((p) => p.state === 'awaiting_approval' || p.state === 'scheduled');
  const postList = [...groupPosts];
  if (record) {
    for (const p of draftPosts(record, appState.posts)) if (!postList.some((q) => q.id === p.id)) postList.push(p);
  }
  const published = publishedChannelIds(postList);
  const excluded = record
    ? published
    : postList.filter((p) => p.state !== 'cancelled' && !active.includes(p)).map((p) => p.channelId);
  let built;
  if (record) built = composerFromDraft(record.draft, zone, defaultLocal);
  else if (group && active.length > 0) built = composerFromPosts(active, zone, excluded);
  else built = newComposer(defaultLocal);
  for (const id of published) setChannel(built, id, false);
  const composer = reactive(built);

  const identity = record
    ? { id: record.draft.id, origin: record.draft.origin, createdAt: record.draft.createdAt }
    : { id: randomId(), origin: { kind: 'self' }, createdAt: new Date(now()).toISOString() };
  const accountId = appState.session?.userId ?? '';
  holds.hold(identity.id);
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    holds.release(identity.id);
  };

  const kind = lockKind(composer);
  const locked = kind !== undefined;
  const lockNote = computed(() => {
    if (kind === 'assistant') return { channels: t().compose.channelsLocked, media: t().compose.mediaLocked };
    if (kind === 'elsewhere') return { channels: t().compose.channelsLockedPlanned, media: t().compose.mediaLockedPlanned };
    return null;
  });

  // Flags that the concerns share: each only ever turns on during an opening (deleting and
  // scheduling turn off again only when they fail).
  const flags = reactive({ deleting: false, scheduling: false, unscheduled: false });
  const scheduledDraft = computed(() => !flags.unscheduled && record !== null && openPosts(postList).length > 0);

  const saving = useDraftSaving({ composer, identity, record, zone, locked, flags, scheduledDraft, localStore, accountId, upsertDraft, loadDrafts, log, now });
  const imports = useMediaImports({ composer, locked, lockedMessage: () => lockNote.value.media, media, t, showToast, log });
  const channels = useChannelState({ composer, appState, locked, published, excluded, missing: imports.missing, t, channelName });
  // The opening's state, then the ports it schedules, stores and brands the media through.
  const scheduling = useScheduling({
    composer, zone, locked, flags, scheduledDraft, postList, saving, accountId, t, loadDrafts, log, now,
    api, localStore, media, logoState, logoImage, burnIn, uploads, scheduleDraft,
  });
  const deletion = useDeletion({ record, identity, flags, saving, localStore, loadDrafts, log });

  const brandLogo = computed(() => {
    const logo = logoState.value;
    if (locked || !logo || !logoWanted(composer, logo.settings)) return null;
    return logo;
  });

  // The running keep, schedule or delete: closing waits for it before the final save and gives
  // the hold back only after it, so that the assistant cannot change the draft meanwhile.
  let runningAction = null;
  function asAction(work) {
    return (...args) => {
      const run = work(...args);
      const settled = run.then(
        () => undefined,
        () => undefined,
      );
      runningAction = settled;
      settled.then(() => {
        if (runningAction === settled) runningAction = null;
      });
      return run;
    };
  }

  // Closing: the final save; with an import still running, the draft stays busy for the
  // assistant until the media have arrived and, when the stored draft is still this opening's
  // last save, been saved with it.
  async function flush() {
    try {
      if (runningAction) await runningAction;
      if (!imports.running()) return await saving.finalSave();
      holds.lateImports.add(identity.id);
      try {
        const countAtClose = imports.count();
        if (!(await saving.finalSave())) return false;
        await imports.settled();
        if (imports.count() === countAtClose || !saving.saveAllowed() || (appState.session?.userId ?? '') !== accountId) return true;
        if (!(await saving.storedIsLastSaved())) return false;
        return await saving.saveNow();
      } finally {
        holds.lateImports.delete(identity.id);
      }
    } finally {
      release();
    }
  }

  return reactive({
    composer,
    item: group ?? null,
    record,
    isNew: group == null,
    locked,
    lockNote,
    published,
    tab: channels.tab,
    saving: saving.saving,
    saveFailed: saving.saveFailed,
    changedElsewhere: saving.changedElsewhere,
    importing: imports.importing,
    selected: channels.selected,
    missing: imports.missing,
    missingUploads: imports.missingUploads,
    mediaCheckFailed: imports.mediaCheckFailed,
    badChannels: channels.badChannels,
    scheduledDraft,
    collabs: channels.collabs,
    sendTime: scheduling.sendTime,
    brandLogo,
    logo: computed(() => logoState.value ?? null),
    draftId: identity.id,
    zone,

    pollOf: channels.pollOf,
    syncPoll: channels.syncPoll,
    setCollabs: channels.setCollabs,
    problems: channels.problems,
    toggleChannel: channels.toggleChannel,
    fix: channels.fix,
    contentFor: channels.contentFor,
    addFiles: imports.addFiles,
    removeMedia: imports.removeMedia,
    autosave: saving.autosave,
    flush,
    keepAsDraft: asAction(scheduling.keepAsDraft),
    schedule: asAction(scheduling.schedule),
    deleteDraft: asAction(deletion.deleteDraft),
    setLogo: (on) => {
      if (!locked) composer.logo = on;
    },
    hasOwnVersion: channels.hasOwnVersion,
    setOwnVersion: channels.setOwnVersion,
    reshareTargets: channels.reshareTargets,
    variant: channels.variant,
    tick: scheduling.tick,
  });
}
