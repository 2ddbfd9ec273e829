// The formatters in both languages, across clock changes in Europe/Berlin, in a zone east of UTC
// and at midnight edges.
import { describe, expect, test } from 'vitest';
import { appTexts } from './appTexts.js';
import {
  aspectRatioName,
  avatarInitials,
  backupBusyText,
  backupResultLine,
  footerSyncLine,
  formatAt,
  formatDayLabel,
  formatDayMonth,
  formatDayMonthYear,
  formatLocalAt,
  formatTime,
  issueText,
} from './formatters.js';

const { de, en } = appTexts;

describe('dates and times', () => {
  test.each([
    ['a local date-time', '2026-05-03T07:05', '7:05'],
    ['seconds are ignored', '2026-05-03T17:45:59', '17:45'],
    ['a day alone', '2026-05-03', '0:00'],
  ])('formatTime: %s', (_n, local, want) => {
    expect(formatTime(local)).toBe(want);
  });

  test('day labels: German pads, English names the month', () => {
    expect(formatDayMonth('2026-05-03', de)).toBe('03.05.');
    expect(formatDayMonth('2026-05-03T22:00', en)).toBe('3 May');
    expect(formatDayMonthYear('2026-11-01', de)).toBe('01.11.2026');
    expect(formatDayMonthYear('2026-11-01', en)).toBe('1 Nov 2026');
    expect(formatDayLabel('2026-12-14', de)).toBe('Mo. 14.12.');
    expect(formatLocalAt('2026-12-20T23:59', en)).toBe('Sun 20 Dec, 23:59');
  });

  const at = [
    ['winter time in Berlin', '2026-12-14T08:30:00Z', 'Europe/Berlin', 'Mo. 14.12., 9:30 Uhr', 'Mon 14 Dec, 9:30'],
    ['an offset in the instant', '2026-12-14T10:30:00+02:00', 'Europe/Berlin', 'Mo. 14.12., 9:30 Uhr', 'Mon 14 Dec, 9:30'],
    ['last minute before the spring change', '2026-03-29T00:59:00Z', 'Europe/Berlin', 'So. 29.03., 1:59 Uhr', 'Sun 29 Mar, 1:59'],
    ['first minute after the spring change', '2026-03-29T01:00:00Z', 'Europe/Berlin', 'So. 29.03., 3:00 Uhr', 'Sun 29 Mar, 3:00'],
    ['the repeated hour in autumn, first time', '2026-10-25T00:30:00Z', 'Europe/Berlin', 'So. 25.10., 2:30 Uhr', 'Sun 25 Oct, 2:30'],
    ['the repeated hour in autumn, second time', '2026-10-25T01:30:00Z', 'Europe/Berlin', 'So. 25.10., 2:30 Uhr', 'Sun 25 Oct, 2:30'],
    ['midnight of a new year in Berlin', '2026-12-31T23:00:00Z', 'Europe/Berlin', 'Fr. 01.01., 0:00 Uhr', 'Fri 1 Jan, 0:00'],
    ['a minute before midnight in Berlin', '2026-12-31T22:59:00Z', 'Europe/Berlin', 'Do. 31.12., 23:59 Uhr', 'Thu 31 Dec, 23:59'],
    ['just after midnight in Tokyo: the next day', '2026-12-13T15:30:00Z', 'Asia/Tokyo', 'Mo. 14.12., 0:30 Uhr', 'Mon 14 Dec, 0:30'],
    ['just before midnight in Tokyo', '2026-12-13T14:59:00Z', 'Asia/Tokyo', 'So. 13.12., 23:59 Uhr', 'Sun 13 Dec, 23:59'],
    ['UTC itself', '2026-02-28T00:00:00Z', 'UTC', 'Sa. 28.02., 0:00 Uhr', 'Sat 28 Feb, 0:00'],
  ];
  test.each(at)('formatAt: %s', (_n, instant, zone, wantDe, wantEn) => {
    expect(formatAt(instant, zone, de)).toBe(wantDe);
    expect(formatAt(instant, zone, en)).toBe(wantEn);
  });

  test('formatAt of no instant is the no-date text', () => {
    expect(formatAt(null, 'Europe/Berlin', de)).toBe('ohne Termin');
    expect(formatAt(null, 'Europe/Berlin', en)).toBe('no date');
  });
});

describe('aspect ratios', () => {
  test.each([
    [1080, 1350, 'de', '4:5'],
    [1920, 1080, 'en', '16:9'],
    [1009, 1000, 'de', '1:1'],
    [1011, 1000, 'en', '1.01:1'],
    [1000, 540, 'de', '1,85:1'],
    [1000, 540, 'en', '1.85:1'],
    [540, 1000, 'de', '1:1,85'],
    [3000, 2000, 'en', '3:2'],
    [1080, 1920, 'en', '9:16'],
    [4000, 1000, 'de', '4:1'],
  ])('%i × %i in %s is %s', (w, h, locale, want) => {
    expect(aspectRatioName(w, h, locale)).toBe(want);
  });
});

describe('avatar initials', () => {
  test.each([
    ['@anna', false, 'A'],
    ['Anna Maria Schmidt', true, 'AS'],
    ['Anna Maria Schmidt', false, 'A'],
    ['  élodie   durand ', true, 'ÉD'],
    ['Solo', true, 'S'],
    ['', true, ''],
    ['@', false, ''],
    ['👩‍💻 Dev Team', true, '👩‍💻T'],
    ['Nora (Beratung)', true, 'NB'],
    ['"Nora" – Beratung', true, 'NB'],
    ['( Nora )', true, 'N'],
    ['Bäckerei & Café', true, 'BC'],
  ])('%j, two %s: %j', (name, two, want) => {
    expect(avatarInitials(name, two)).toBe(want);
  });
});

describe('sync line and backup lines', () => {
  test.each([
    ['offline wins over unsaved', 'offline', true, { text: 'Keine Verbindung', tone: 'bad' }],
    ['unsaved while idle', 'idle', true, { text: 'Nicht alles gespeichert', tone: 'bad' }],
    ['unsaved while busy', 'busy', true, { text: 'Nicht alles gespeichert', tone: 'bad' }],
    ['busy', 'busy', false, { text: 'Wird geladen', tone: 'busy' }],
    ['idle', 'idle', false, { text: 'Alles gespeichert', tone: 'ok' }],
  ])('footerSyncLine: %s', (_n, sync, unsaved, want) => {
    expect(footerSyncLine(sync, unsaved, de)).toEqual(want);
  });

  test('footerSyncLine in English', () => {
    expect(footerSyncLine('offline', false, en)).toEqual({ text: 'No connection', tone: 'bad' });
    expect(footerSyncLine('idle', false, en)).toEqual({ text: 'Everything saved', tone: 'ok' });
  });

  test.each([
    [61000, 'velmari versucht es in 2\u00a0Minuten von selbst erneut.'],
    [60000, 'velmari versucht es in 1\u00a0Minuten von selbst erneut.'],
    [1, 'velmari versucht es in 1\u00a0Minuten von selbst erneut.'],
  ])('backupBusyText(%i) rounds the minutes up', (ms, tail) => {
    expect(backupBusyText(ms, de).endsWith(tail)).toBe(true);
  });

  test('backupBusyText without a waiting time', () => {
    expect(backupBusyText(null, de)).toBe('Gerade sichern zu viele deiner Geräte gleichzeitig. Bitte versuche es in ein paar Minuten erneut.');
  });

  test.each([
    ['nothing to say', null, 0, null],
    ['a message alone', 'Gesichert.', 0, { text: 'Gesichert.', bad: false }],
    ['skipped alone', null, 1, { text: '1 Eintrag der Sicherung ließ sich nicht lesen und wurde übersprungen.', bad: true }],
    ['a message and skipped', '3 Entwürfe übernommen', 2, { text: '3 Entwürfe übernommen. 2 Einträge der Sicherung ließen sich nicht lesen und wurden übersprungen.', bad: true }],
  ])('backupResultLine: %s', (_n, message, skipped, want) => {
    expect(backupResultLine(message, skipped, de)).toEqual(want);
  });
});

describe('issue texts', () => {
  test('issueText looks the code up and hands over the channel names', () => {
    const names = { c1: 'Firma' };
    const nameOf = (id) => names[id] ?? '?';
    expect(issueText(de, { code: 'too_many_media', limit: 10, actual: 12 }, nameOf)).toBe('Höchstens 10 Bilder, hier sind es 12');
    expect(issueText(en, { code: 'reshare_channel_invalid', channelId: 'c9' }, nameOf)).toBe('? cannot share this post');
    expect(issueText(en, { code: 'first_comment_too_long', limit: 2000, actual: 3500 }, nameOf)).toBe('First comment is 1,500 characters too long');
  });
});
