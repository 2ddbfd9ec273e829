// The data of the state: the account, channels, posts and notices as the service gives them, the
// drafts as the local store lists them, and the changes the screens make to both lists between
// reloads (a saved draft, merged posts).
//
// Posts and draft records are replaced whole, never changed in place: they are held as plain
// objects, so that reading thousands of them (the grouping, the lists, the refresh delay) goes
// through no reactive proxies. The lists that hold them stay reactive.
//
// Invariants: every step that awaits writes the state only while its session check holds; a
// post the service cancelled is dropped from its draft's post ids, in the store first and then
// in the state; one media re-import pass runs at a time, and the drafts are listed again only
// when it changed any.
import { markRaw } from 'vue';
import { fetchPostsSince } from './refresh.js';

export const POSTS_WINDOW_MS = 731 * 86_400_000;

const plain = (items) => items.map((item) => markRaw(item));

// appState (written); api: the service client under the reload's deadline; localStore
// {listDrafts, dropDraftPostIds}; media {needsReimport, reimportPass} or null; bridge
// {publishAccount}; uiTimeZone: a computed; texts: a computed {app}; showToast(text, bad);
// current(): a session check; now(); log(error).
export function useAccountData({ appState, api, localStore, media, bridge, uiTimeZone, texts, showToast, current, now, log }) {
  const upsertDraft = (draft) => {
    const at = appState.drafts.findIndex((r) => r.draft.id === draft.id);
    if (at >= 0) appState.drafts.splice(at, 1, markRaw({ draft, postIds: appState.drafts[at].postIds }));
    else appState.drafts.unshift(markRaw({ draft, postIds: [] }));
  };
  const mergePosts = (posts, check) => {
    if (!check()) return;
    for (const post of posts) {
      const at = appState.posts.findIndex((p) => p.id === post.id);
      if (at >= 0) appState.posts.splice(at, 1, markRaw(post));
      else appState.posts.push(markRaw(post));
    }
  };

  async function dropCancelledPostIds(check) {
    if (!check()) return;
    const cancelled = new Set(appState.posts.filter((p) => p.state === 'cancelled').map((p) => p.id));
    if (cancelled.size === 0) return;
    const drops = appState.drafts
      .map((r) => ({ id: r.draft.id, postIds: r.postIds.filter((id) => cancelled.has(id)) }))
      .filter((d) => d.postIds.length > 0);
    if (drops.length === 0) return;
    try {
      await Promise.all(drops.map((d) => localStore.dropDraftPostIds(d.id, d.postIds)));
      if (!check()) return;
      const dropped = new Map(drops.map((d) => [d.id, new Set(d.postIds)]));
      appState.drafts = plain(
        appState.drafts.map((r) =>
          dropped.has(r.draft.id) ? { ...r, postIds: r.postIds.filter((id) => !dropped.get(r.draft.id).has(id)) } : r,
        ),
      );
    } catch (error) {
      log(error);
    }
  }

  let reimportRunning = false;
  async function loadDrafts(check = current()) {
    let listed;
    try {
      listed = await localStore.listDrafts();
    } catch (error) {
      if (!check()) return;
      throw error;
    }
    if (!check()) return;
    appState.drafts = plain(listed.records);
    if (listed.unreadable > appState.unreadableDrafts) {
      showToast(texts.value.app.posts.unreadable(listed.unreadable), true);
    }
    appState.unreadableDrafts = listed.unreadable;
    await dropCancelledPostIds(check);
    if (media && appState.session && !reimportRunning && media.needsReimport(appState.drafts)) {
      reimportRunning = true;
      Promise.resolve()
        .then(() => media.reimportPass(appState.drafts, check))
        .then((changed) => {
          if (changed > 0 && check()) return loadDrafts(check);
          return undefined;
        })
        .catch(log)
        .finally(() => {
          reimportRunning = false;
        });
    }
  }

  // `opened` (see useReload): the answers are taken only once the profile is open, so that what
  // follows the account and the posts (the backup, the calendar mirror) finds it open.
  async function loadAccountData(check, opened = null) {
    const from = new Date(now() - POSTS_WINDOW_MS).toISOString();
    const [me, channels, posts, notices] = await Promise.all([
      api.me(),
      api.channels(),
      fetchPostsSince(api, from),
      api.notices(),
    ]);
    if (opened) await opened;
    if (!check()) return;
    appState.me = me;
    appState.channels = channels;
    appState.posts = plain(posts);
    Promise.resolve()
      .then(() => bridge.publishAccount({ channels, timeZone: uiTimeZone.value }))
      .catch(log);
    appState.notices = notices;
  }

  return { upsertDraft, mergePosts, dropCancelledPostIds, loadDrafts, loadAccountData };
}
