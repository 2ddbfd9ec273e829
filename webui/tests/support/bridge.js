// The ids and the stored draft the bridge's call tests share.
import { storedDraft } from './records.js';

export const D = '0b6f8a9e-3c1d-4e2f-9a7b-5c6d7e8f9a0b';
export const CH = '11111111-1111-4111-8111-111111111111';
export const CH2 = '22222222-2222-4222-8222-222222222222';
export const NEW = 'cccccccc-3333-4333-8333-333333333333';
export const IMG = 'eeeeeeee-5555-4555-8555-555555555555';
export const AT = '2026-05-01T10:00:00.000Z';

// A draft on two channels, saved at AT, without media.
export const draft = (extra = {}) => storedDraft({ id: D, channelIds: [CH, CH2], createdAt: AT, updatedAt: AT, ...extra });
