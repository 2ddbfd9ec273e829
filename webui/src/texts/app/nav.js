// Navigation of the window: the sidebar (tab bar in the narrow layout) and its badges.
// `short` holds the short labels of the narrow layout; only German needs any.
export const de = {
  label: 'Navigation',
  short: { stats: 'Statistik', settings: 'Optionen' },
  calendar: 'Kalender',
  posts: 'Beiträge',
  library: 'Bibliothek',
  stats: 'Auswertungen',
  channels: 'Kanäle',
  settings: 'Einstellungen',
  newPost: '+ Neuer Beitrag',
  approvalTitle: 'warten auf dein OK',
  channelProblems: (count) => (count === 1 ? '1 Kanal muss neu verbunden werden' : `${count} Kanäle müssen neu verbunden werden`),
};

export const en = {
  label: 'Navigation',
  short: {},
  calendar: 'Calendar',
  posts: 'Posts',
  library: 'Library',
  stats: 'Insights',
  channels: 'Channels',
  settings: 'Settings',
  newPost: '+ New post',
  approvalTitle: 'waiting for your OK',
  channelProblems: (count) => (count === 1 ? '1 channel needs reconnecting' : `${count} channels need reconnecting`),
};
