// Pure formatters from values to the texts the screens show. Each takes the UI text table of the
// current language (`texts`, the app half) or the UI language itself; none keeps state. Local
// date-times are wall-clock texts YYYY-MM-DDTHH:MM[:SS] (or a bare day YYYY-MM-DD); weekdays
// come from the calendar date taken as a UTC date, so no time zone or clock change moves them.
import { wallTimeOf } from '@velmari/contract';
import { localeTag } from './locale.js';

/** {y, m, d, hh, mm} of a local date-time or day; missing parts are 0, seconds are ignored. */
export function localParts(local) {
  const [date = '', time = ''] = String(local).split('T');
  const [y = 0, m = 0, d = 0] = date.split('-').map(Number);
  const [hh = 0, mm = 0] = time ? time.split(':').map(Number) : [];
  return { y, m, d, hh, mm };
}

/** 0 for Monday through 6 for Sunday. */
export function weekdayIndex({ y, m, d }) {
  return (new Date(Date.UTC(y, m - 1, d)).getUTCDay() + 6) % 7;
}

/** The text of a content issue; `nameOf` gives a channel's name from its id. */
export function issueText(texts, issue, nameOf) {
  const entry = texts.compose.issue[issue.code];
  return typeof entry === 'function' ? entry(issue, nameOf) : issue.code;
}

/** Short weekday and day and month: "Mo. 14.12." / "Mon 14 Dec". */
export function formatDayLabel(local, texts) {
  const p = localParts(local);
  return `${texts.time.dowShort[weekdayIndex(p)]} ${texts.time.dayMonth(p.d, p.m)}`;
}

/** Hour without a leading zero and two-digit minutes: "7:05". */
export function formatTime(local) {
  const { hh, mm } = localParts(local);
  return `${hh}:${String(mm).padStart(2, '0')}`;
}

/** A local date-time as day label and time, without any zone conversion. */
export function formatLocalAt(local, texts) {
  return texts.time.at(formatDayLabel(local, texts), formatTime(local));
}

/** An instant (RFC 3339) in a time zone as day label and time; null gives the no-date text. */
export function formatAt(instant, timeZone, texts) {
  if (instant == null) return texts.time.noDate;
  return formatLocalAt(wallTimeOf(instant, timeZone), texts);
}

export function formatDayMonth(local, texts) {
  const { d, m } = localParts(local);
  return texts.time.dayMonth(d, m);
}

export function formatDayMonthYear(local, texts) {
  const { d, m, y } = localParts(local);
  return texts.time.dayMonthYear(d, m, y);
}

const NAMED_RATIOS = [[1, 1], [4, 5], [5, 4], [16, 9], [9, 16], [3, 2], [2, 3], [4, 3], [3, 4]];

/** The name of an image's aspect ratio: a named ratio within 1 %, else "1,85:1" / "1:1.85". */
export function aspectRatioName(width, height, locale) {
  const r = width / height;
  const named = NAMED_RATIOS.find(([a, b]) => Math.abs(r / (a / b) - 1) < 0.01);
  if (named) return `${named[0]}:${named[1]}`;
  const x = new Intl.NumberFormat(localeTag(locale), { maximumFractionDigits: 2, useGrouping: false }).format(r >= 1 ? r : 1 / r);
  return r >= 1 ? `${x}:1` : `1:${x}`;
}

// Made at the first initials asked for, not when the module loads: creating a segmenter loads the
// engine's grapheme rules, 8–15 ms of the page's start in the window, and no screen of the start
// shows an avatar.
let graphemes = null;
const firstGrapheme = (word) => {
  graphemes ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  return graphemes.segment(word)[Symbol.iterator]().next().value?.segment ?? '';
};

/**
 * Initials of a name for an avatar: one, or with `two` the first and the last word's. A word's
 * leading punctuation (brackets, quotes, dashes) is no initial: "(Studio)" gives "S", and a word of
 * punctuation only ("-", "&") is no word.
 */
export function avatarInitials(name, two) {
  const words = String(name ?? '')
    .replace(/^@/, '')
    .split(/\s+/)
    .map((w) => w.replace(/^\p{P}+/u, ''))
    .filter(Boolean);
  if (words.length === 0) return '';
  let initials = firstGrapheme(words[0]);
  if (two && words.length > 1) initials += firstGrapheme(words[words.length - 1]);
  return initials.toUpperCase();
}

/** The footer's sync line {text, tone} for the sync state and whether something is unsaved. */
export function footerSyncLine(sync, unsaved, texts) {
  if (sync === 'offline') return { text: texts.foot.offline, tone: 'bad' };
  if (unsaved) return { text: texts.foot.unsaved, tone: 'bad' };
  if (sync === 'busy') return { text: texts.foot.loading, tone: 'busy' };
  return { text: texts.foot.synced, tone: 'ok' };
}

/** The message for a backup that the service turned away as busy, with its waiting time. */
export function backupBusyText(ms, texts) {
  return ms == null ? texts.backup.busyLater : texts.backup.busy(Math.ceil(ms / 60000));
}

/** The result line of a backup merge: the message and how many entries were skipped. */
export function backupResultLine(message, skipped, texts) {
  if (!skipped) return message ? { text: message, bad: false } : null;
  const skippedText = texts.backup.skipped(skipped);
  return { text: message ? `${message}. ${skippedText}` : skippedText, bad: true };
}
