// The contract's two records as every area's tests build them: a service post (ScheduledPost) and
// a stored draft, each with all the fields the contract gives it. `fields` replace the defaults
// whole (a `sendTime` or `content` given is the one used); an area's support module or test sets
// its own defaults over these in one line.

// The text of a post with nothing beside it: no media, poll, collaborators or trial reel.
export const postContent = (text, extra = {}) => ({ text, media: [], poll: null, collaborators: [], trialReel: false, ...extra });

// A service post of `channelId`: scheduled, version 1, without content, group, error or platform
// link.
export function servicePost(id, channelId, fields = {}) {
  return {
    id,
    channelId,
    groupId: null,
    origin: 'app',
    originApp: null,
    state: 'scheduled',
    version: 1,
    sendTime: { at: '2026-03-10T09:00:00.000Z', timeZone: 'Europe/Berlin' },
    content: null,
    followUps: [],
    collaboratorsDropped: false,
    attempts: 0,
    lastError: null,
    platformPostId: null,
    platformUrl: null,
    publishedAt: null,
    updatedAt: '2026-03-01T09:00:00Z',
    ...fields,
  };
}

// A draft as the profile stores it: the user's own, on no channel yet, text "Hallo", without
// media, versions or send time, saved once.
export function storedDraft(fields = {}) {
  return {
    id: '55555555-5555-4555-8555-555555555555',
    channelIds: [],
    text: 'Hallo',
    media: [],
    variants: [],
    sendTime: null,
    origin: { kind: 'self' },
    createdAt: '2026-03-01T09:00:00Z',
    updatedAt: '2026-03-01T09:00:00Z',
    ...fields,
  };
}
