// Small records shared by the composer's tests: channels of the three platforms, media, drafts
// and service posts in the contract's shapes.
import { postContent, servicePost, storedDraft } from './records.js';

export const LI = '11111111-1111-4111-8111-111111111111';
export const LI2 = '22222222-2222-4222-8222-222222222222';
export const IG = '33333333-3333-4333-8333-333333333333';
export const FB = '44444444-4444-4444-8444-444444444444';
export const DRAFT_ID = '55555555-5555-4555-8555-555555555555';
export const M1 = '66666666-6666-4666-8666-666666666666';
export const M2 = '77777777-7777-4777-8777-777777777777';
export const P1 = '88888888-8888-4888-8888-888888888888';
export const P2 = '99999999-9999-4999-8999-999999999999';

const kindOf = { linkedin: 'linkedin_member', facebook: 'facebook_page', instagram: 'instagram_account' };

export function channel(id, platform, name, status = 'active') {
  const kind = kindOf[platform];
  const inner = kind === 'linkedin_member' ? { kind, memberUrn: 'urn:li:person:abc' } : { kind };
  return { id, platform, channel: inner, name, status, accessValidUntil: '2027-01-01T00:00:00Z' };
}

export const CHANNELS = [
  channel(LI, 'linkedin', 'Anna LinkedIn'),
  channel(LI2, 'linkedin', 'Firma LinkedIn'),
  channel(IG, 'instagram', 'anna.insta'),
  channel(FB, 'facebook', 'Anna Seite'),
];

export function jpeg(id = M1, extra = {}) {
  return {
    id,
    fileName: `${id}.jpg`,
    facts: { kind: 'image', mimeType: 'image/jpeg', sizeBytes: 120000, widthPx: 1080, heightPx: 1080 },
    ...extra,
  };
}

export const draft = (extra = {}) => storedDraft({ id: DRAFT_ID, channelIds: [LI], ...extra });

export const post = (id, channelId, extra = {}) =>
  servicePost(id, channelId, {
    sendTime: { at: '2026-07-01T07:00:00Z', timeZone: 'Europe/Berlin' },
    content: postContent('Server text'),
    updatedAt: '2026-06-01T07:00:00Z',
    ...extra,
  });

export function mediaView(id, extra = {}) {
  return {
    mediaId: id,
    media: {
      id,
      kind: 'image',
      mimeType: 'image/jpeg',
      sizeBytes: 1000,
      widthPx: 1080,
      heightPx: 1350,
      durationSec: null,
      ready: true,
    },
    ...extra,
  };
}
