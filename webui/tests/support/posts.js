// Small builders of service posts, draft records and a fake spine for the posts area's tests.
import { computed, reactive, ref } from 'vue';
import { textsFor } from '../../src/texts/index.js';
import { createPostActions } from '../../src/posts/actions.js';
import { postGroupsOf } from '../../src/posts/groups.js';
import { servicePost, storedDraft } from './records.js';

// A service post in `state`. `extra` sets channelId, groupId, origin, originApp, version, at (the
// send time), text (the content's text; no content without it) or content itself, followUps,
// error (the last error's code), platformUrl and publishedAt (for a published post the send time
// unless given).
export function post(id, state, extra = {}) {
  const at = extra.at ?? '2026-03-10T09:00:00.000Z';
  return servicePost(id, extra.channelId ?? 'c1', {
    groupId: extra.groupId ?? null,
    origin: extra.origin ?? 'app',
    originApp: extra.originApp ?? null,
    state,
    version: extra.version ?? 1,
    sendTime: { at, timeZone: 'Europe/Berlin' },
    content: 'content' in extra ? extra.content : extra.text === undefined ? null : { text: extra.text, media: [] },
    followUps: extra.followUps ?? [],
    lastError: extra.error ? { code: extra.error, at: '2026-03-10T09:00:00.000Z' } : null,
    platformUrl: extra.platformUrl ?? null,
    publishedAt: 'publishedAt' in extra ? extra.publishedAt : state === 'published' ? at : null,
  });
}

// A draft record of the profile: the draft `id` on channel c1 (`draft` over it) and the ids of its
// service posts.
export const record = (id, postIds = [], draft = {}) => ({
  draft: storedDraft({ id, channelIds: ['c1'], text: `Text ${id}`, ...draft }),
  postIds,
});

export const CHANNELS = [
  { id: 'c1', platform: 'linkedin', channel: { kind: 'linkedin_member' }, name: 'Ada' },
  { id: 'c2', platform: 'facebook', channel: { kind: 'facebook_page' }, name: 'Bäckerei' },
  { id: 'c3', platform: 'instagram', channel: { kind: 'instagram_account' }, name: 'ada.ig' },
];

// A spine over reactive drafts and posts with the real grouping and post actions over a fake
// service (`calls` lists every service call; `fail` maps a post id to the error its call throws).
export function fakeSpine({ drafts = [], posts = [], locale = 'de', timeZone = 'Europe/Berlin', fail = {} } = {}) {
  const appState = reactive({ channels: CHANNELS, drafts, posts });
  const calls = [];
  const toasts = [];
  const opened = { composer: [], detail: [], urls: [] };
  const service = (name) => async (id, arg) => {
    calls.push([name, id, arg]);
    if (fail[id]) throw fail[id];
    return null;
  };
  const api = {
    approvePosts: async (ids) => {
      calls.push(['approvePosts', ids]);
      return { posts: [] };
    },
    cancelPost: service('cancelPost'),
    removePost: service('removePost'),
    retryPost: service('retryPost'),
    resolvePost: service('resolvePost'),
  };
  const localStore = {
    deleteDraft: async (id) => calls.push(['deleteDraft', id]),
    deletePostStats: async (ids) => calls.push(['deletePostStats', ids]),
  };
  const texts = computed(() => textsFor(locale));
  const spine = {
    appState,
    navState: reactive({ scheduledKey: null }),
    texts,
    uiLocale: ref(locale),
    uiTimeZone: ref(timeZone),
    postGroups: computed(() => postGroupsOf(appState.drafts, appState.posts)),
    awaitingApprovalCount: computed(() => appState.posts.filter((p) => p.state === 'awaiting_approval').length),
    channelName: (id) => CHANNELS.find((c) => c.id === id)?.name ?? '?',
    current: () => () => true,
    showToast: (text, bad = false) => toasts.push([text, bad]),
    logUnexpected: () => {},
    errorText: (error) => `Fehler: ${error.message}`,
    openComposer: (group) => opened.composer.push(group?.key ?? null),
    openDetail: (group) => opened.detail.push(group.key),
  };
  spine.postActions = createPostActions({
    api,
    localStore,
    current: spine.current,
    mergePosts: () => {},
    requestReload: async () => calls.push(['reload']),
    showToast: spine.showToast,
    logUnexpected: spine.logUnexpected,
    texts: () => texts.value,
    openUrl: async (url) => opened.urls.push(url),
  });
  return { spine, calls, toasts, opened };
}
