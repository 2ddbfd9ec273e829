// The channels screen: connected channels, connecting and disconnecting.
import { plural } from '../plural.js';

const platform = { linkedin: 'LinkedIn', facebook: 'Facebook', instagram: 'Instagram' };

export const de = {
  title: 'Kanäle',
  sub: 'Die Konten, auf denen velmari für dich veröffentlicht',
  platform,
  kind: {
    linkedin_member: 'LinkedIn-Profil',
    linkedin_organization: 'LinkedIn-Firmenseite',
    facebook_page: 'Facebook-Seite',
    instagram_account: 'Instagram',
  },
  addLinkedIn: 'LinkedIn verbinden',
  addMeta: 'Facebook oder Instagram verbinden',
  connected: 'Verbunden',
  notConnected: 'Nicht verbunden',
  reconnect: 'Neu verbinden',
  disconnect: 'Trennen',
  scheduledCount: (count) => (count === 1 ? '1 Beitrag eingeplant' : `${count} Beiträge eingeplant`),
  confirmDisconnect: (name, scheduled) =>
    scheduled === 0
      ? `${name} trennen?`
      : `${name} trennen? ${scheduled === 1 ? '1 eingeplanter Beitrag wird' : `${scheduled} eingeplante Beiträge werden`} dann nicht gesendet.`,
  problemTitle: (name, platformName) => `${name} (${platformName}) muss neu verbunden werden`,
  problemText: (platformName, scheduled) =>
    scheduled === 0
      ? `${platformName} hat den Zugang beendet. Verbinde den Kanal neu, damit velmari wieder veröffentlichen kann.`
      : `${platformName} hat den Zugang beendet. Verbinde den Kanal neu, sonst ${scheduled === 1 ? 'wird 1 eingeplanter Beitrag' : `werden ${scheduled} eingeplante Beiträge`} nicht gesendet.`,
  browserOpened: 'Die Anmeldung öffnet sich im Browser.',
  pickTitle: 'Kanäle wählen',
  pickText: 'Wähle, auf welchen Konten velmari veröffentlichen soll.',
  alreadyAdded: 'schon verbunden',
  addSelected: 'Gewählte hinzufügen',
  nothingFound: 'Es wurden keine Konten gefunden, die velmari verbinden kann.',
  added: (count) => (count === 1 ? '1 Kanal hinzugefügt' : `${count} Kanäle hinzugefügt`),
  groupEmpty: 'Noch nichts verbunden.',
  removed: (name) => `${name} ist getrennt.`,
  expiresSoon: (name, date) => `Der Zugang zu ${name} läuft am ${date} ab. Verbinde den Kanal vorher neu.`,
};

export const en = {
  title: 'Channels',
  sub: 'The accounts velmari publishes to for you',
  platform,
  kind: {
    linkedin_member: 'LinkedIn profile',
    linkedin_organization: 'LinkedIn company page',
    facebook_page: 'Facebook page',
    instagram_account: 'Instagram',
  },
  addLinkedIn: 'Connect LinkedIn',
  addMeta: 'Connect Facebook or Instagram',
  connected: 'Connected',
  notConnected: 'Not connected',
  reconnect: 'Reconnect',
  disconnect: 'Disconnect',
  scheduledCount: (count) => `${count} ${plural(count, 'post', 'posts')} scheduled`,
  confirmDisconnect: (name, scheduled) =>
    scheduled === 0
      ? `Disconnect ${name}?`
      : `Disconnect ${name}? ${scheduled} scheduled ${plural(scheduled, 'post', 'posts')} will then not be sent.`,
  problemTitle: (name, platformName) => `${name} (${platformName}) needs reconnecting`,
  problemText: (platformName, scheduled) =>
    scheduled === 0
      ? `${platformName} ended the access. Reconnect the channel so that velmari can publish again.`
      : `${platformName} ended the access. Reconnect the channel, or ${scheduled} scheduled ${plural(scheduled, 'post', 'posts')} will not be sent.`,
  browserOpened: 'Sign-in opens in your browser.',
  pickTitle: 'Choose channels',
  pickText: 'Choose the accounts velmari should publish to.',
  alreadyAdded: 'already connected',
  addSelected: 'Add selected',
  nothingFound: 'No accounts were found that velmari can connect.',
  added: (count) => `${count} ${plural(count, 'channel', 'channels')} added`,
  groupEmpty: 'Nothing connected yet.',
  removed: (name) => `${name} is disconnected.`,
  expiresSoon: (name, date) => `Access to ${name} expires on ${date}. Reconnect the channel before then.`,
};
