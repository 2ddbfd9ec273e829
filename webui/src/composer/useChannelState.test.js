// The per-channel state of one opening: choosing channels and the tab, the editors' states from
// the opened variants, polls and collaborators reaching the variant only when valid, own versions
// as fixes, and the issues the composer adds to the platform rules'.
import { describe, expect, it } from 'vitest';
import { computed, reactive, ref } from 'vue';
import { textsFor } from '../texts/index.js';
import { CHANNELS, FB, IG, LI, LI2, M1, channel, draft, jpeg } from '../../tests/support/composer.js';
import { composerFromDraft, newComposer } from './model.js';
import { useChannelState } from './useChannelState.js';

const texts = textsFor('de').app;

function setup({ opened = null, channels = CHANNELS, locked = false, published = [], missing = null } = {}) {
  const composer = reactive(opened ? composerFromDraft(opened, 'Europe/Berlin', '2026-05-05T08:30:00') : newComposer('2026-05-05T08:30:00'));
  const appState = reactive({ channels });
  const missingRef = ref(missing);
  const state = useChannelState({
    composer,
    appState,
    locked,
    published,
    excluded: [],
    missing: computed(() => missingRef.value),
    t: () => texts,
    channelName: (id) => channels.find((c) => c.id === id)?.name ?? '?',
  });
  return { composer, state, appState, missingRef };
}

describe('useChannelState', () => {
  it('chooses channels in order, leaves out unknown ones, and falls back to the shared tab when its channel goes', () => {
    const h = setup();
    h.state.toggleChannel(IG, true);
    h.state.toggleChannel(LI, true);
    h.composer.channelIds.push('00000000-0000-4000-8000-000000000000');
    expect(h.state.selected.value.map((c) => c.id)).toEqual([IG, LI]);
    h.state.tab.value = IG;
    h.state.toggleChannel(LI, false);
    expect(h.state.tab.value).toBe(IG);
    h.state.toggleChannel(IG, false);
    expect(h.state.tab.value).toBe('all');
  });

  const refused = [
    ['a locked composer', { locked: true }, LI2],
    ['a channel the post is published on', { published: [LI2] }, LI2],
  ];
  it.each(refused)('%s changes no channel', (_n, options, id) => {
    const h = setup(options);
    h.state.toggleChannel(id, true);
    expect(h.composer.channelIds).toEqual([]);
  });

  it('the editors start from the opened poll and collaborators', () => {
    const poll = { question: 'Frage?', options: ['ja', 'nein'], duration: 'ONE_DAY' };
    const h = setup({ opened: draft({ channelIds: [LI, IG], variants: [{ channelId: LI, poll }, { channelId: IG, collaborators: ['studio.one', 'team_b'] }] }) });
    expect(h.state.pollOf(LI)).toEqual({ on: true, ...poll });
    expect(h.state.pollOf(FB)).toEqual({ on: false, question: '', options: ['', ''], duration: 'SEVEN_DAYS' });
    expect(h.state.collabs.value[IG]).toBe('@studio.one, @team_b');
  });

  it('a poll reaches the variant trimmed and only when complete; an incomplete one is an issue', () => {
    const h = setup();
    h.state.toggleChannel(LI, true);
    const editor = h.state.pollOf(LI);
    Object.assign(editor, { on: true, question: ' Frage? ', options: [' ja ', '', 'nein'] });
    h.state.syncPoll(LI);
    expect(h.state.variant(LI).poll).toEqual({ question: 'Frage?', options: ['ja', 'nein'], duration: 'SEVEN_DAYS' });
    editor.options = ['ja', ''];
    h.state.syncPoll(LI);
    expect(h.state.variant(LI).poll).toBeUndefined();
    expect(h.state.problems(LI).map((p) => p.code)).toContain('poll_incomplete');
  });

  it('collaborators reach the variant only when every handle is valid; an invalid text is an issue', () => {
    const h = setup();
    h.state.toggleChannel(IG, true);
    h.state.setCollabs(IG, '@studio.one, @team_b  shop2');
    expect(h.state.variant(IG).collaborators).toEqual(['studio.one', 'team_b', 'shop2']);
    h.state.setCollabs(IG, '@@studio');
    expect(h.state.variant(IG).collaborators).toBeUndefined();
    expect(h.state.problems(IG).map((p) => p.code)).toContain('collaborators_invalid');
  });

  it('a fix makes an own version and shows its tab; a poll with media loses the media', () => {
    const poll = { question: 'Frage?', options: ['ja', 'nein'], duration: 'ONE_DAY' };
    const h = setup({ opened: draft({ media: [jpeg()], variants: [{ channelId: LI, poll }] }) });
    expect(h.state.problems(LI).map((p) => [p.code, p.fixable])).toEqual([['poll_with_media', true]]);
    h.state.fix(LI, 'poll_with_media');
    expect(h.state.tab.value).toBe(LI);
    expect(h.state.hasOwnVersion(LI)).toBe(true);
    expect(h.state.variant(LI).media).toEqual([]);
    expect(h.state.problems(LI)).toEqual([]);
  });

  it('adds missing files, a channel to reconnect and an empty first comment to the issues; badChannels lists them', () => {
    const gone = jpeg(M1);
    const channels = [channel(LI, 'linkedin', 'Anna LinkedIn'), channel(FB, 'facebook', 'Anna Seite', 'reconnect_required')];
    const h = setup({ opened: draft({ channelIds: [LI, FB], media: [gone] }), channels });
    expect(h.state.badChannels.value.map((c) => c.id)).toEqual([FB]);
    h.missingRef.value = new Set([gone.fileName]);
    h.composer.comment.on = true;
    h.composer.comment.offChannelIds = [FB];
    expect(h.state.problems(LI).map((p) => p.code)).toEqual(['media_missing', 'comment_empty']);
    expect(h.state.problems(FB).map((p) => p.code)).toEqual(['media_missing', 'not_connected']);
    expect(h.state.badChannels.value.map((c) => c.id)).toEqual([LI, FB]);
  });
});
