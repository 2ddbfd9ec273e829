// The posts figures' account: 2,000 service posts in groups of one to three channels, spread over
// the past and next year, and 500 local drafts, the first 250 of them linked to the posts of one
// group each (1,001 service groups and 250 unlinked drafts: 1,251 entries under "all"). Shared by
// the posts view's benchmark and the window's launch benchmark, so both measure the same account.
import { randomUUID } from 'node:crypto';
import { storedDraft } from '../../support/records.js';

export const POSTS = 2000;
export const DRAFTS = 500;
export const LINKED = 250;
const STATES = ['scheduled', 'published', 'published', 'published', 'failed', 'unclear', 'scheduled', 'published'];

export const CHANNELS = [
  { kind: 'linkedin_member', name: 'Ada' },
  { kind: 'facebook_page', name: 'Bäckerei' },
  { kind: 'instagram_account', name: 'baeckerei' },
];

// The seed's post specs (the stand-in's POST /seed), in groups of one to three channels.
export function postSpecs() {
  const specs = [];
  for (let i = 0; specs.length < POSTS; i += 1) {
    const groupId = randomUUID();
    const state = STATES[i % STATES.length];
    const minutes = (state === 'scheduled' ? 1 : -1) * (60 + ((i * 7919) % (360 * 24 * 60)));
    for (let c = 0; c <= i % 3 && specs.length < POSTS; c += 1) {
      specs.push({ state, channel: c, groupId, text: `Beitrag ${i} über Brot, Kuchen und den Markt am Samstag`, offsetMinutes: Math.abs(minutes) });
    }
  }
  return specs;
}

export function draftOf(i, channelIds, at) {
  const now = new Date().toISOString();
  return storedDraft({
    id: randomUUID(),
    channelIds,
    text: `Entwurf ${i}\nmit einer zweiten Zeile`,
    sendTime: at ? { at, timeZone: 'Europe/Berlin' } : null,
    origin: i % 4 === 0 ? { kind: 'assistant', app: 'Claude' } : { kind: 'self' },
    createdAt: now,
    updatedAt: now,
  });
}

// The local drafts of a seeded account, saved through the shell's own commands (`invoke` of a
// shell client): `specs` are the seed's post specs, `seeded` the stand-in's answer for the account
// ({accountId, channels, posts}). The first LINKED drafts take the channels and post ids of one
// group each, the others the first channel alone.
export async function saveDrafts(invoke, specs, seeded) {
  const groups = new Map();
  specs.forEach((spec, i) => groups.set(spec.groupId, [...(groups.get(spec.groupId) ?? []), { id: seeded.posts[i], channel: spec.channel }]));
  const linked = [...groups.values()];
  for (let i = 0; i < DRAFTS; i += 1) {
    const members = i < LINKED ? linked[i] : null;
    const draft = draftOf(i, members ? members.map((m) => seeded.channels[m.channel]) : [seeded.channels[0]], null);
    await invoke('draft_save', { accountId: seeded.accountId, draft, baseUpdatedAt: null });
    if (members) await invoke('draft_mark_scheduled', { id: draft.id, postIds: members.map((m) => m.id) });
  }
}
