// Scheduling one opening's post: the send time the composer gives now, keeping the post as a
// draft (its posts at the service unscheduled first when it was scheduled), and scheduling or
// publishing it: the service posts' updates for a locked composer, else the saved draft's posts.
//
// Invariants: no autosave runs once scheduling has begun, unless it failed; a draft unchanged since
// its last save is scheduled as that saved version once the stored draft is found to be still that
// version, so a retry sends the same client reference and the service creates nothing twice; a
// locked composer stores nothing locally.
import { computed, ref } from 'vue';
import { ApiClientError } from '../api/client.js';
import { openPosts } from '../posts/groups.js';
import { scheduleDraft as defaultScheduleDraft, unscheduleAndSave } from '../posts/schedule.js';
import { composerSendTime, postUpdates } from './model.js';

// composer; zone; locked; flags {scheduling, unscheduled} (written); scheduledDraft: a computed;
// postList: the posts of the opening; saving: the draft saving of the opening; accountId; api;
// localStore; media {readMedia, fingerprint}; logoState (a ref); logoImage; burnIn; uploads;
// scheduleDraft; t (): the app texts; loadDrafts; log; now.
export function useScheduling({
  composer,
  zone,
  locked,
  flags,
  scheduledDraft,
  postList,
  saving,
  accountId,
  api,
  localStore,
  media,
  logoState,
  logoImage,
  burnIn,
  uploads,
  scheduleDraft = defaultScheduleDraft,
  t,
  loadDrafts,
  log,
  now,
}) {
  const clock = ref(0);
  const sendTime = computed(() => {
    void clock.value;
    return composerSendTime(composer, zone, now());
  });

  async function keepAsDraft() {
    saving.cancelTimer();
    if (locked) return true;
    saving.setSaving(true);
    try {
      const draft = saving.buildDraft();
      if (draft === null) return false;
      const done = await unscheduleAndSave(
        {
          api,
          save: saving.saveChecked,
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
      saving.setSaving(false);
    }
  }

  async function schedule() {
    saving.cancelTimer();
    const when = composerSendTime(composer, zone, now());
    if (!when.ok || when.sendTime === null) throw new Error('keine Sendezeit');
    if (locked) {
      for (const { post, request } of postUpdates(composer, when.sendTime)) await api.updatePost(post.id, request);
      const waiting = composer.source.posts.filter((p) => p.state === 'awaiting_approval').map((p) => p.id);
      if (waiting.length > 0) await api.approvePosts(waiting);
      return [];
    }
    await saving.waitAutosave();
    const kept = saving.unchangedDraft();
    const fresh = kept !== null ? null : saving.buildDraft();
    if (kept === null && fresh === null) throw new Error(t().compose.invalidDraft);
    flags.scheduling = true;
    try {
      let draft = kept;
      if (kept !== null) await saving.confirmStillSaved();
      else {
        await saving.saveChecked(fresh);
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

  return {
    sendTime,
    keepAsDraft,
    schedule,
    // Recomputes the send time against the clock (the view calls it while it shows).
    tick: () => {
      clock.value += 1;
    },
  };
}
