// The logic behind one opening of the composer: the `Composer` record and everything that happens
// to it while the composer is open: whether it may be changed, the derived per-channel state,
// media imports, saving to the local store (800 ms after the last edit, refused when the stored
// draft changed elsewhere), the hold that reports the draft as busy to the assistant bridge, the
// final save on closing, keeping as a draft, scheduling and deleting.
//
// Invariants: saves never overlap and always name the version this opening last saved or loaded
// (once the store has refused one as changed elsewhere, every later save of the opening is refused
// too, and nothing is merged); imports run one after another; the hold is given back exactly once,
// after the final save, which waits for a running keep, schedule or delete; a draft that is
// unchanged since its last save is scheduled as that saved version, once the stored draft is found
// to be still that version, so a retry sends the same client reference and the service creates
// nothing twice.
import { computed, reactive, ref } from 'vue';
import {
  Draft,
  IMAGE_TARGET,
  InstagramUsername,
  logoWanted,
  Poll,
  VIDEO_TARGET,
  contentForChannel,
} from '@velmari/contract';
import { ApiClientError } from '../api/client.js';
import { LocalStoreError, storedDraftMatches } from '../native/localStore.js';
import { draftPosts, openPosts, publishedChannelIds } from '../posts/groups.js';
import { scheduleDraft as defaultScheduleDraft, unscheduleAndSave } from '../posts/schedule.js';
import { issueText } from '../texts/formatters.js';
import {
  composerFromDraft,
  composerFromPosts,
  composerSendTime,
  compositionOf,
  defaultLocalTime,
  draftFromComposer,
  ensureVariant,
  findVariant,
  hasOwnVersion,
  issuesByChannel,
  localFileNames,
  lockKind,
  missingCount,
  newComposer,
  postUpdates,
  reshareTargets,
  setChannel,
  setOwnVersion,
} from './model.js';

export const AUTOSAVE_MS = 800;

export const FIXABLE_CODES = Object.freeze(
  new Set([
    'text_too_long',
    'too_many_media',
    'media_required',
    'video_not_supported',
    'video_not_alone',
    'image_type_not_allowed',
    'image_too_large',
    'image_too_many_pixels',
    'image_aspect_ratio',
    'video_type_not_allowed',
    'video_too_short',
    'video_too_long',
    'video_too_large',
    'document_not_supported',
    'document_not_alone',
    'document_too_large',
    'poll_with_media',
  ]),
);

// Instagram handles from the raw collaborator text: split at runs of blanks and commas, one
// leading "@" removed from each piece, empty pieces dropped; invalid as a whole when one fails.
export function parseCollaborators(text) {
  const pieces = String(text)
    .split(/[\s,]+/)
    .map((p) => (p.startsWith('@') ? p.slice(1) : p))
    .filter((p) => p !== '');
  return { valid: pieces.every((p) => InstagramUsername.safeParse(p).success), handles: pieces };
}

const hasContent = (composer) =>
  composer.channelIds.length > 0 || composer.text.trim() !== '' || composer.media.length > 0;

// deps: the spine's {appState, uiTimeZone, texts, channelName, showToast, upsertDraft, loadDrafts}
// and {localStore, api, holds (hold registry), media {importFile, checkMediaPresence, readMedia,
// fingerprint}, logoState (a ref), logoImage(variant), burnIn, uploads (uploadReuse), scheduleDraft,
// now, randomId, log}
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
    scheduleDraft = defaultScheduleDraft,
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

  // State the components see
  const state = reactive({
    tab: 'all',
    saving: false,
    changedElsewhere: false,
    importing: null,
    missing: locked ? new Set() : null,
    mediaCheckFailed: false,
    collabs: {},
    polls: {},
  });
  const edits = reactive({ count: 0, saved: 0, failed: false });
  const flags = reactive({ deleting: false, scheduling: false, unscheduled: false });
  const clock = ref(0);

  // The draft saver
  let base = record ? record.draft.updatedAt : null;
  let lastSaved = null; // the draft this opening saved last, and the edit count it covered
  let saveChain = Promise.resolve();
  function storeDraft(draft) {
    const run = saveChain.then(
      () => undefined,
      () => undefined,
    ).then(async () => {
      try {
        await localStore.saveDraft(draft, accountId, base);
      } catch (error) {
        if (error?.code === 'conflict') state.changedElsewhere = true;
        throw error;
      }
      base = draft.updatedAt;
    });
    saveChain = run;
    return run;
  }

  // Saves a checked draft; the edit tracker notes what it covers.
  async function saveChecked(draft) {
    const noted = edits.count;
    try {
      await storeDraft(draft);
    } catch (error) {
      if (edits.saved < noted) edits.failed = true;
      throw error;
    }
    upsertDraft(draft);
    lastSaved = { draft, covers: noted };
    if (noted > edits.saved) edits.saved = noted;
    edits.failed = false;
  }

  function buildDraft() {
    const draft = draftFromComposer(composer, { ...identity, now: now(), timeZone: zone });
    const read = Draft.safeParse(draft);
    if (!read.success) {
      edits.failed = true;
      return null;
    }
    return read.data;
  }

  async function saveNow() {
    if (locked) return true;
    const draft = buildDraft();
    if (draft === null) return false;
    state.saving = true;
    try {
      await saveChecked(draft);
    } finally {
      state.saving = false;
    }
    loadDrafts().catch(log);
    return true;
  }

  // Autosave
  let timer = null;
  let runningAutosave = null;
  const cancelTimer = () => {
    clearTimeout(timer);
    timer = null;
  };
  const scheduledDraft = computed(() => !flags.unscheduled && record !== null && openPosts(postList).length > 0);
  const saveAllowed = () =>
    !flags.deleting && !flags.scheduling && !locked && !scheduledDraft.value && hasContent(composer);

  function autosave() {
    if (locked || flags.deleting) return;
    edits.count += 1;
    if (flags.scheduling || scheduledDraft.value || !hasContent(composer)) return;
    cancelTimer();
    timer = setTimeout(() => {
      timer = null;
      // a timer armed while a deletion or scheduling began must not bring the draft back
      if (flags.deleting || flags.scheduling) return;
      runningAutosave = saveNow()
        .catch((error) => {
          log(error);
          return false;
        })
        .finally(() => {
          runningAutosave = null;
        });
    }, AUTOSAVE_MS);
  }
  const waitAutosave = async () => {
    if (runningAutosave) await runningAutosave;
  };

  // Imports
  let importChain = Promise.resolve();
  let importsRunning = 0;
  let importCount = 0;

  function importMessage(error) {
    const c = t().compose;
    switch (error?.name === 'MediaFactsError' ? error.code : null) {
      case 'unsupported_type':
        return c.mediaUnsupported;
      case 'unreadable':
        return c.mediaUnreadable;
      case 'codec_missing':
        return c.mediaCodecMissing;
      case 'image_too_large':
        return c.mediaTooLarge('image', IMAGE_TARGET.maxBytes);
      case 'video_too_large':
        return c.mediaTooLarge('video', VIDEO_TARGET.maxBytes);
      case 'convert_failed':
        return c.mediaConvertFailed;
      default:
        log(error);
        return c.mediaAddFailed;
    }
  }

  async function importAll(files, channelId) {
    try {
      for (const file of files) {
        state.importing = { channelId, fraction: null };
        let result;
        try {
          result = await media.importFile(file, (fraction) => {
            state.importing = { channelId, fraction };
          });
        } catch (error) {
          return importMessage(error);
        }
        const item = { id: result.id, fileName: result.fileName, facts: result.facts };
        if (result.contentCredentials !== undefined) item.contentCredentials = result.contentCredentials;
        if (channelId !== null) {
          if (!hasOwnVersion(composer, channelId)) continue;
          const variant = findVariant(composer, channelId);
          (variant.media ??= []).push({ source: 'local', media: item });
        } else {
          composer.media.push({ source: 'local', media: item });
        }
        importCount += 1;
      }
      return null;
    } finally {
      state.importing = null;
    }
  }

  const lockNote = computed(() => {
    if (kind === 'assistant') return { channels: t().compose.channelsLocked, media: t().compose.mediaLocked };
    if (kind === 'elsewhere') return { channels: t().compose.channelsLockedPlanned, media: t().compose.mediaLockedPlanned };
    return null;
  });

  function addFiles(files, channelId = null) {
    if (locked) return Promise.resolve(lockNote.value.media);
    const previous = importChain;
    importsRunning += 1;
    const run = previous.then(() => importAll([...files], channelId));
    importChain = run.then(
      () => undefined,
      () => undefined,
    );
    return run.finally(() => {
      importsRunning -= 1;
    });
  }

  // Derived per-channel state
  const issues = computed(() => issuesByChannel(composer, appState.channels));
  const selected = computed(() =>
    composer.channelIds.map((id) => appState.channels.find((c) => c.id === id)).filter((c) => c !== undefined),
  );

  function pollOf(channelId) {
    if (!state.polls[channelId]) {
      state.polls[channelId] = { on: false, question: '', options: ['', ''], duration: 'SEVEN_DAYS' };
    }
    return state.polls[channelId];
  }

  function variant(channelId) {
    ensureVariant(composer, channelId);
    const found = findVariant(composer, channelId);
    if (!found) throw new Error('Fassung fehlt');
    return found;
  }

  const contentFor = (channelId) => {
    const c = contentForChannel(compositionOf(composer), channelId);
    return { text: c.text, media: c.media };
  };

  function problems(channelId) {
    const c = t().compose;
    const own = hasOwnVersion(composer, channelId);
    const list = (issues.value.get(channelId) ?? []).map((issue) => ({
      text: issueText(t(), issue, channelName),
      code: issue.code,
      fixable: !locked && !own && FIXABLE_CODES.has(issue.code),
    }));
    if (state.missing !== null) {
      const n = missingCount(contentFor(channelId).media, state.missing);
      if (n > 0) list.push({ text: c.mediaMissing(n), code: 'media_missing', fixable: false });
    }
    if (appState.channels.find((ch) => ch.id === channelId)?.status === 'reconnect_required') {
      list.push({ text: c.notConnectedIssue, code: 'not_connected', fixable: false });
    }
    const poll = state.polls[channelId];
    if (poll?.on && findVariant(composer, channelId)?.poll === undefined) {
      list.push({ text: c.pollIncomplete, code: 'poll_incomplete', fixable: false });
    }
    const { comment } = composer;
    if (comment.on && comment.text.trim() === '' && !comment.offChannelIds.includes(channelId)) {
      list.push({ text: c.commentEmpty, code: 'comment_empty', fixable: false });
    }
    const raw = state.collabs[channelId];
    if (raw !== undefined && raw.trim() !== '' && !parseCollaborators(raw).valid) {
      list.push({ text: c.collabInvalid, code: 'collaborators_invalid', fixable: false });
    }
    return list;
  }

  const badChannels = computed(() => selected.value.filter((c) => problems(c.id).length > 0));
  const missingUploads = computed(() => {
    if (state.missing === null) return null;
    const chosen = new Set(composer.channelIds);
    const items = [...composer.media];
    for (const v of composer.variants) if (chosen.has(v.channelId)) items.push(...(v.media ?? []));
    return missingCount(items, state.missing);
  });
  const sendTime = computed(() => {
    void clock.value;
    return composerSendTime(composer, zone, now());
  });
  const brandLogo = computed(() => {
    const logo = logoState.value;
    if (locked || !logo || !logoWanted(composer, logo.settings)) return null;
    return logo;
  });

  // Presence of the media files and the editors' states
  if (!locked) {
    Promise.resolve()
      .then(() => media.checkMediaPresence(localFileNames(composer)))
      .then((missing) => {
        state.missing = missing;
      })
      .catch((error) => {
        log(error);
        state.mediaCheckFailed = true;
        showToast(t().compose.mediaCheckFailed, true);
      });
  }
  for (const v of composer.variants) {
    if (v.poll) state.polls[v.channelId] = { on: true, question: v.poll.question, options: [...v.poll.options], duration: v.poll.duration };
    if (v.collaborators) state.collabs[v.channelId] = v.collaborators.map((h) => `@${h}`).join(', ');
  }

  function syncPoll(channelId) {
    const editor = pollOf(channelId);
    const options = editor.options.map((o) => o.trim()).filter((o) => o !== '');
    const read = Poll.safeParse({ question: editor.question, options, duration: editor.duration });
    const v = variant(channelId);
    if (editor.on && read.success) v.poll = { question: editor.question.trim(), options, duration: editor.duration };
    else delete v.poll;
  }

  function setCollabs(channelId, text) {
    state.collabs[channelId] = text;
    const parsed = parseCollaborators(text);
    const v = variant(channelId);
    if (parsed.valid && parsed.handles.length > 0) v.collaborators = parsed.handles;
    else delete v.collaborators;
  }

  function toggleChannel(channelId, on) {
    if (locked || published.includes(channelId)) return;
    setChannel(composer, channelId, on);
    if (state.tab !== 'all' && !composer.channelIds.includes(state.tab)) state.tab = 'all';
  }

  function fix(channelId, code) {
    setOwnVersion(composer, channelId, true);
    if (code === 'poll_with_media') findVariant(composer, channelId).media = [];
    state.tab = channelId;
  }

  function removeMedia(channelId, index) {
    if (locked) return;
    const list = channelId === null ? composer.media : findVariant(composer, channelId)?.media;
    if (list && index >= 0 && index < list.length) list.splice(index, 1);
  }

  // Closing
  async function finalSave() {
    cancelTimer();
    await waitAutosave();
    if (saveAllowed() && edits.count > edits.saved) return saveNow();
    return true;
  }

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

  async function flush() {
    try {
      if (runningAction) await runningAction;
      if (importsRunning === 0) return await finalSave();
      holds.lateImports.add(identity.id);
      try {
        const countAtClose = importCount;
        if (!(await finalSave())) return false;
        await importChain;
        if (importCount === countAtClose || !saveAllowed() || (appState.session?.userId ?? '') !== accountId) return true;
        let stored = null;
        try {
          stored = await localStore.getDraft(identity.id);
        } catch (error) {
          if (error?.code !== 'not_found') throw error;
        }
        if (!storedDraftMatches(stored, base, record?.postIds ?? [])) return false;
        return await saveNow();
      } finally {
        holds.lateImports.delete(identity.id);
      }
    } finally {
      release();
    }
  }

  async function keepAsDraft() {
    cancelTimer();
    if (locked) return true;
    state.saving = true;
    try {
      const draft = buildDraft();
      if (draft === null) return false;
      const done = await unscheduleAndSave(
        {
          api,
          save: saveChecked,
          onUnscheduled: () => {
            flags.unscheduled = true;
          },
        },
        draft,
        scheduledDraft.value ? openPosts(postList) : [],
      );
      if (done) loadDrafts().catch(log);
      return done;
    } finally {
      state.saving = false;
    }
  }

  // The stored draft must still be the version this opening saved last before it is scheduled
  // unsaved again: a draft changed or deleted meanwhile (a backup merge, a restore, the assistant)
  // is refused as its save would be, and every later save of this opening is refused too.
  async function checkStillSaved() {
    let stored = null;
    try {
      stored = await localStore.getDraft(identity.id);
    } catch (error) {
      if (error?.code !== 'not_found') throw error;
    }
    if (storedDraftMatches(stored, base, record?.postIds ?? [])) return;
    state.changedElsewhere = true;
    lastSaved = null;
    edits.saved = 0;
    edits.failed = true;
    throw new LocalStoreError('conflict', 'Der Entwurf wurde inzwischen anderswo geändert');
  }

  async function schedule() {
    cancelTimer();
    const when = composerSendTime(composer, zone, now());
    if (!when.ok || when.sendTime === null) throw new Error('keine Sendezeit');
    if (locked) {
      for (const { post, request } of postUpdates(composer, when.sendTime)) await api.updatePost(post.id, request);
      const waiting = composer.source.posts.filter((p) => p.state === 'awaiting_approval').map((p) => p.id);
      if (waiting.length > 0) await api.approvePosts(waiting);
      return [];
    }
    await waitAutosave();
    const unchanged = lastSaved !== null && lastSaved.covers === edits.count && !edits.failed;
    const fresh = unchanged ? null : buildDraft();
    if (!unchanged && fresh === null) throw new Error(t().compose.invalidDraft);
    flags.scheduling = true;
    try {
      let draft = lastSaved?.draft;
      if (unchanged) await checkStillSaved();
      else {
        await saveChecked(fresh);
        draft = fresh;
      }
      if (accountId === '') throw new ApiClientError('unauthorized', 'Nicht angemeldet', null, null);
      const logo = logoState.value ? { settings: logoState.value.settings, image: logoImage } : null;
      return await scheduleDraft(
        {
          api,
          store: localStore,
          readMedia: media.readMedia,
          fingerprint: media.fingerprint,
          logo,
          brand: burnIn,
          uploads: uploads.for(accountId),
          immediate: composer.when.mode === 'now',
          now,
        },
        draft,
        when.sendTime,
        postList,
      );
    } catch (error) {
      flags.scheduling = false;
      throw error;
    }
  }

  async function deleteDraft() {
    cancelTimer();
    await waitAutosave();
    flags.deleting = true;
    cancelTimer();
    if (record) {
      try {
        await localStore.deleteDraft(identity.id);
      } catch (error) {
        flags.deleting = false;
        throw error;
      }
    }
    loadDrafts().catch(log);
  }

  return reactive({
    composer,
    item: group ?? null,
    record,
    isNew: group == null,
    locked,
    lockNote,
    published,
    tab: computed({
      get: () => state.tab,
      set: (value) => {
        state.tab = value;
      },
    }),
    saving: computed(() => state.saving),
    saveFailed: computed(() => edits.failed && edits.count > edits.saved),
    changedElsewhere: computed(() => state.changedElsewhere),
    importing: computed(() => state.importing),
    selected,
    missing: computed(() => state.missing),
    missingUploads,
    mediaCheckFailed: computed(() => state.mediaCheckFailed),
    badChannels,
    scheduledDraft,
    collabs: computed(() => state.collabs),
    sendTime,
    brandLogo,
    logo: computed(() => logoState.value ?? null),
    draftId: identity.id,
    zone,

    pollOf,
    syncPoll,
    setCollabs,
    problems,
    toggleChannel,
    fix,
    contentFor,
    addFiles,
    removeMedia,
    autosave,
    flush,
    keepAsDraft: asAction(keepAsDraft),
    schedule: asAction(schedule),
    deleteDraft: asAction(deleteDraft),
    setLogo: (on) => {
      if (!locked) composer.logo = on;
    },
    hasOwnVersion: (channelId) => hasOwnVersion(composer, channelId),
    setOwnVersion: (channelId, on) => setOwnVersion(composer, channelId, on),
    reshareTargets: (channelId) => reshareTargets(composer, appState.channels, channelId, excluded),
    variant,
    // Recomputes the send time against the clock (the view calls it while it shows).
    tick: () => {
      clock.value += 1;
    },
  });
}

