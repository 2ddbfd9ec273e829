// The calendar view: week, month and year.
import { plural } from '../plural.js';

export const de = {
  title: 'Kalender',
  week: 'Woche',
  month: 'Monat',
  year: 'Jahr',
  mode: 'Ansicht',
  prev: 'Zurück',
  next: 'Weiter',
  today: 'Heute',
  channel: 'Kanal',
  allChannels: 'Alle Kanäle',
  nothing: 'nichts geplant',
  more: (count) => `+ ${count} weitere`,
  range: (from, to) => `${from} bis ${to}`,
  count: (count) => (count === 1 ? '1 Beitrag' : `${count} Beiträge`),
  dayLabel: (day, count) => `${day}: ${count === 1 ? '1 Beitrag' : `${count} Beiträge`}`,
  entryContext: (state, channels) => `, ${state}, ${channels}`,
  dayWithStates: (label, states) => `${label} (${states})`,
  failedLegend: 'Nicht erschienen',
};

export const en = {
  title: 'Calendar',
  week: 'Week',
  month: 'Month',
  year: 'Year',
  mode: 'View',
  prev: 'Back',
  next: 'Next',
  today: 'Today',
  channel: 'Channel',
  allChannels: 'All channels',
  nothing: 'nothing planned',
  more: (count) => `+ ${count} more`,
  range: (from, to) => `${from} to ${to}`,
  count: (count) => `${count} ${plural(count, 'post', 'posts')}`,
  dayLabel: (day, count) => `${day}: ${count} ${plural(count, 'post', 'posts')}`,
  entryContext: (state, channels) => `, ${state}, ${channels}`,
  dayWithStates: (label, states) => `${label} (${states})`,
  failedLegend: 'Not published',
};
