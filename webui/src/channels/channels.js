// What the channels screen derives from the application state: the channels per platform in the
// contract's platform order, the expiry warnings, the initials an avatar asks for, and the
// connect dialog's starting choice.
import { PLATFORMS } from '@velmari/contract';
import { providerOf } from '../links/deepLinks.js';

export { providerOf };

// The channels of each platform, in the order of the list; every platform has its entry.
export function channelsByPlatform(channels) {
  return PLATFORMS.map((platform) => ({ platform, channels: channels.filter((c) => c.platform === platform) }));
}

// The access-expiry warnings: one per notice of that kind whose channel is still listed, with the
// channel itself.
export function expiryWarnings(notices, channels) {
  const byId = new Map(channels.map((c) => [c.id, c]));
  return notices
    .filter((n) => n.kind === 'access_expires_before_post' && byId.has(n.channelId))
    .map((n) => ({ notice: n, channel: byId.get(n.channelId) }));
}

// Two initials for a LinkedIn profile, one for every other kind.
export const wantsTwoInitials = (channel) => channel?.channel?.kind === 'linkedin_member';

// The positions of the discovered entries that are not added yet: the dialog's ticked set when a
// connection arrives.
export function initialPicks(connection) {
  const picks = new Set();
  (connection?.discovered ?? []).forEach((entry, at) => {
    if (!entry.added) picks.add(at);
  });
  return picks;
}

// The request that adds the ticked entries, in list order; null when nothing that can be added is
// ticked.
export function addRequest(connection, picks) {
  const channels = (connection?.discovered ?? []).filter((entry, at) => !entry.added && picks.has(at)).map((e) => e.channel);
  return channels.length === 0 ? null : { provider: connection.provider, channels };
}
