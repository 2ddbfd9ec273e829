// The per-channel state of one opening of the composer: the chosen channels, the editor tab, each
// channel's issues (the platform rules' and the composer's own checks), the poll and collaborator
// editors, own versions and reshare targets.
//
// Invariants: a locked composer changes no channel; a channel the post is already published on is
// never chosen again; the tab names a chosen channel or "all"; a poll or collaborator list reaches
// the channel's variant only when it passes the contract's rules, and the editors keep what was
// typed either way.
import { computed, reactive } from 'vue';
import { contentForChannel, InstagramUsername, Poll } from '@velmari/contract';
import { issueText } from '../texts/formatters.js';
import {
  compositionOf,
  ensureVariant,
  findVariant,
  hasOwnVersion,
  issuesByChannel,
  missingCount,
  reshareTargets,
  setChannel,
  setOwnVersion,
} from './model.js';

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

// composer: the reactive `Composer`; appState (its channels); locked; published: ids of the
// channels the post is published on; excluded: channels that are no reshare target; missing: a
// computed set of missing file names (null while unknown); t (): the app texts; channelName.
export function useChannelState({ composer, appState, locked, published, excluded, missing, t, channelName }) {
  const state = reactive({ tab: 'all', collabs: {}, polls: {} });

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
    if (missing.value !== null) {
      const n = missingCount(contentFor(channelId).media, missing.value);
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

  // The editors start from the variants as opened.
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

  return {
    tab: computed({
      get: () => state.tab,
      set: (value) => {
        state.tab = value;
      },
    }),
    selected,
    badChannels,
    collabs: computed(() => state.collabs),
    pollOf,
    syncPoll,
    setCollabs,
    problems,
    toggleChannel,
    fix,
    contentFor,
    variant,
    hasOwnVersion: (channelId) => hasOwnVersion(composer, channelId),
    setOwnVersion: (channelId, on) => setOwnVersion(composer, channelId, on),
    reshareTargets: (channelId) => reshareTargets(composer, appState.channels, channelId, excluded),
  };
}
