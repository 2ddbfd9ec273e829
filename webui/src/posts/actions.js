// The actions on a post group: the service and local-store calls behind each button of the posts
// list and the detail dialog.
//
// Every action (but opening on the platform) takes the session check first and merges posts,
// writes to the store and shows a toast only while that check holds, so that a sign-out or an
// account change in between leaves the new session alone. Whatever happens, the action ends with
// a full reload, so the list shows the service's real state afterwards. Within one action the
// service calls run in parallel; the first failure fails it.
import { createActionRunner } from '../texts/actionRunner.js';
import { discardOutcome, isCancellable, platformUrl } from './groups.js';

// ctx: {api, localStore, current, mergePosts, requestReload, showToast, logUnexpected, errorText,
//       texts() -> {shared, app}, openUrl(url)}
export function createPostActions(ctx) {
  const texts = () => ctx.texts();

  async function framed(work) {
    const check = ctx.current();
    try {
      return await work(check);
    } finally {
      await ctx.requestReload();
    }
  }

  const toast = (check, text, bad = false) => {
    if (check()) ctx.showToast(text, bad);
  };

  async function callAll(check, calls) {
    const answers = await Promise.all(calls);
    const posts = answers.filter((a) => a && typeof a === 'object' && typeof a.id === 'string');
    if (posts.length > 0) ctx.mergePosts(posts, check);
    return answers;
  }

  const withState = (group, ...states) => group.posts.filter((p) => states.includes(p.state));

  async function deleteOne(group, check) {
    await callAll(
      check,
      group.posts.filter(isCancellable).map((p) => ctx.api.cancelPost(p.id, p.version)),
    );
    const published = withState(group, 'published');
    const results = await Promise.allSettled(published.map((p) => ctx.api.removePost(p.id, p.version)));
    const removed = published.filter((_, i) => results[i].status === 'fulfilled').map((p) => p.id);
    if (check() && removed.length > 0) await ctx.localStore.deletePostStats(removed);
    const failed = results.find((r) => r.status === 'rejected');
    if (failed) throw failed.reason;
    if (check() && group.draft !== null) await ctx.localStore.deleteDraft(group.draft.draft.id);
  }

  return {
    approveGroup: (group) =>
      framed(async (check) => {
        const ids = withState(group, 'awaiting_approval').map((p) => p.id);
        if (ids.length > 0) await ctx.api.approvePosts(ids);
        toast(check, texts().app.detail.approved);
      }),

    cancelGroup: (group, kind) =>
      framed(async (check) => {
        const posts = withState(group, 'scheduled', 'awaiting_approval');
        await callAll(check, posts.map((p) => ctx.api.cancelPost(p.id, p.version)));
        const d = texts().app.detail;
        toast(check, kind === 'proposal' ? d.proposalDeleted : group.draft === null ? d.cancelledGone : d.cancelled);
      }),

    discardFailed: (group) =>
      framed(async (check) => {
        const outcome = discardOutcome(group);
        await callAll(check, withState(group, 'failed').map((p) => ctx.api.cancelPost(p.id, p.version)));
        const d = texts().app.detail;
        toast(check, { rest: d.discardedRest, draft: d.discarded, gone: d.discardedGone }[outcome]);
      }),

    retryGroup: (group) =>
      framed(async (check) => {
        await callAll(check, withState(group, 'failed').map((p) => ctx.api.retryPost(p.id, p.version)));
        toast(check, texts().app.detail.retrying);
      }),

    resolveGroup: (group, outcome) =>
      framed(async (check) => {
        await callAll(
          check,
          withState(group, 'unclear').map((p) => ctx.api.resolvePost(p.id, { outcome, version: p.version })),
        );
        toast(check, texts().app.detail.resolved);
      }),

    removeGroup: (group) =>
      framed(async (check) => {
        await deleteOne(group, check);
        toast(check, texts().app.detail.removed);
      }),

    // One group after another; a failed group is logged and the next one tried. Answers the
    // number deleted.
    deleteGroups: (groups) =>
      framed(async (check) => {
        let deleted = 0;
        for (const group of groups) {
          try {
            await deleteOne(group, check);
            deleted += 1;
          } catch (error) {
            ctx.logUnexpected(error);
          }
        }
        const p = texts().app.posts;
        if (deleted === groups.length) toast(check, p.deleted(deleted));
        else toast(check, p.deletedPartly(deleted, groups.length), true);
        return deleted;
      }),

    openOnPlatform: (group) => {
      const url = platformUrl(group);
      if (url !== null) return ctx.openUrl(url);
      return undefined;
    },
  };
}

// The runner behind every screen's working buttons: one action at a time, its failure logged when
// unexpected and shown as an error toast.
export function createScreenRunner({ logUnexpected, errorText, showToast }) {
  return createActionRunner(
    (error) => {
      logUnexpected(error);
      return errorText(error);
    },
    (error) => showToast(errorText(error), true),
  );
}
