// The text tables: both languages have one key tree, the lists their lengths, every text
// function answers, and the helpers choose the right entries.
import { describe, expect, test } from 'vitest';
import { appTexts, sharedTexts, textsFor } from './index.js';
import {
  connectionErrorText,
  errorTextFor,
  formatDateTime,
  formatLongDate,
  formatNumber,
  formatTermsDate,
  localeFromLanguage,
  localeTag,
  pad2,
  settingsSections,
  timeZoneChoices,
} from './locale.js';
import { at, entries, entryKind } from './tree.js';

const TABLES = { sharedTexts, appTexts };
// Paths whose subtree may differ between the languages.
const ONE_LANGUAGE_ONLY = new Set(['appTexts:nav.short']);

const APP_SECTIONS = [
  'nav', 'foot', 'state', 'origin', 'media', 'library', 'viewer', 'extras', 'time', 'compose', 'preview',
  'detail', 'calendar', 'posts', 'stats', 'channels', 'settings', 'backup', 'logo', 'canva', 'calendarSync',
  'update', 'common',
];
const SHARED_SECTIONS = ['brand', 'login', 'termsConsent', 'account', 'connected', 'posts', 'apiError', 'authError'];

describe('table shape', () => {
  test('each table has exactly the halves de and en, with the sections in order', () => {
    expect(Object.keys(appTexts)).toEqual(['de', 'en']);
    expect(Object.keys(sharedTexts)).toEqual(['de', 'en']);
    for (const locale of ['de', 'en']) {
      expect(Object.keys(appTexts[locale])).toEqual(APP_SECTIONS);
      expect(Object.keys(sharedTexts[locale])).toEqual(SHARED_SECTIONS);
    }
  });

  for (const [name, table] of Object.entries(TABLES)) {
    test(`${name}: German and English have the same key tree and entry kinds`, () => {
      const problems = [];
      for (const [from, to] of [['de', 'en'], ['en', 'de']]) {
        for (const [path, value] of entries(table[from])) {
          const key = path.join('.');
          if ([...ONE_LANGUAGE_ONLY].some((p) => `${name}:${key}`.startsWith(`${p}.`))) continue;
          const other = at(table[to], path);
          if (other === undefined) problems.push(`${to} lacks ${key}`);
          else if (entryKind(other) !== entryKind(value)) problems.push(`${key}: ${from} ${entryKind(value)}, ${to} ${entryKind(other)}`);
          else if (entryKind(value) === 'list' && value.length !== other.length) problems.push(`${key}: lists of ${value.length} and ${other.length}`);
          if (entryKind(value) === 'invalid') problems.push(`${from} ${key} is not a text, function, map or list`);
        }
      }
      expect(problems).toEqual([]);
    });
  }

  test('nav.short has German short labels and none in English', () => {
    expect(appTexts.de.nav.short).toEqual({ stats: 'Statistik', settings: 'Optionen' });
    expect(appTexts.en.nav.short).toEqual({});
  });

  const lists = [
    ['time.dowShort', 7], ['time.dowLong', 7], ['time.dowLetter', 7], ['time.months', 12],
    ['settings.claudeHowExamples', 3], ['settings.claudeHowPoints', 4],
    ['settings.claudeWebSteps', 2], ['settings.leChatSteps', 2], ['settings.grokSteps', 2],
  ];
  test.each(lists)('%s has %i entries of text', (path, length) => {
    for (const locale of ['de', 'en']) {
      const list = at(appTexts[locale], path.split('.'));
      expect(list).toHaveLength(length);
      for (const item of list) expect(item).toMatch(/\S/);
    }
  });

  test('maps keyed by data-model values carry exactly those keys', () => {
    const maps = {
      'settings.sections': settingsSections(),
      'settings.fontSizes': ['16', '18', '20'],
      'stats.ranges': ['7', '30', '90', '180', '365'],
      'compose.delay': ['0', '5', '60'],
      'compose.reshareDelay': ['0', '15', '60', '180', '1440'],
      'compose.pollDuration': ['ONE_DAY', 'THREE_DAYS', 'SEVEN_DAYS', 'FOURTEEN_DAYS'],
      'posts.filter': ['all', 'draft', 'approval', 'scheduled', 'published', 'failed'],
      'posts.deleteEffect': ['draft', 'approval', 'scheduled', 'failed', 'unclear', 'published'],
      'channels.kind': ['linkedin_member', 'linkedin_organization', 'facebook_page', 'instagram_account'],
      'logo.corners': ['top_left', 'top_right', 'bottom_left', 'bottom_right'],
      'calendarSync.reminders': ['none', 'before_15', 'at_time'],
      'update.errors': ['network', 'signature', 'permission', 'install', 'not_found', 'unsupported', 'invalid'],
      'update.unsupported': ['apple', 'microsoft', 'google', 'none'],
    };
    for (const [path, keys] of Object.entries(maps)) {
      expect(Object.keys(at(appTexts.de, path.split('.'))).sort(), path).toEqual([...keys].sort());
    }
  });
});

describe('text functions', () => {
  // Every function entry, called with 0, 1 and 2 for each argument, answers a finished text.
  const issue = (n) => ({ code: 'x', actual: n, limit: n, min: '4:5', max: '1.91:1', channelId: 'c' });
  const call = (path, f, n) =>
    path[0] === 'compose' && path[1] === 'issue' ? f(issue(n), () => 'Kanal') : f(...Array.from({ length: Math.max(f.length, 1) }, () => n));

  for (const [name, table] of Object.entries(TABLES)) {
    for (const locale of ['de', 'en']) {
      test(`${name}.${locale}: every text function answers for 0, 1 and 2`, () => {
        const bad = [];
        for (const [path, value] of entries(table[locale])) {
          if (typeof value !== 'function') continue;
          for (const n of [0, 1, 2]) {
            const text = call(path, value, n);
            if (typeof text !== 'string' || !/\S/.test(text) || /undefined|NaN|null|\[object/.test(text)) {
              bad.push(`${path.join('.')}(${n}) = ${JSON.stringify(text)}`);
            }
          }
        }
        expect(bad).toEqual([]);
      });
    }
  }

  test('nullable arguments select the shorter wording', () => {
    for (const locale of ['de', 'en']) {
      const t = appTexts[locale];
      for (const f of [t.canva.connectedAs, t.calendarSync.googleConnectedAs, t.compose.mediaPreparing, t.update.downloading]) {
        const short = f(null);
        expect(short).not.toMatch(/null|undefined/);
        expect(f('42 %').length).toBeGreaterThan(short.length);
      }
    }
  });

  const de = appTexts.de;
  const en = appTexts.en;
  const cases = [
    ['media.images 0', de.media.images(0), '0 Bilder'],
    ['media.images 1', de.media.images(1), '1 Bild'],
    ['media.images 2', de.media.images(2), '2 Bilder'],
    ['media.images en 0', en.media.images(0), '0 images'],
    ['media.images en 1', en.media.images(1), '1 image'],
    ['stats.delta 0', de.stats.delta(0), '+0 % zum Zeitraum davor'],
    ['stats.delta -5', de.stats.delta(-5), '-5 % zum Zeitraum davor'],
    ['stats.delta en 12', en.stats.delta(12), '+12 % vs. previous period'],
    ['compose.zone Berlin', de.compose.zone('Europe/Berlin'), 'Deutsche Zeit'],
    ['compose.zone Tokyo', de.compose.zone('Asia/Tokyo'), 'Zeitzone Asia/Tokyo'],
    ['compose.zone en Berlin', en.compose.zone('Europe/Berlin'), 'Time zone Europe/Berlin'],
    ['backup.busy joins with a no-break space', de.backup.busy(2), 'Gerade sichern zu viele deiner Geräte gleichzeitig. velmari versucht es in 2\u00a0Minuten von selbst erneut.'],
    ['backup.busy en', en.backup.busy(3), 'Too many of your devices are backing up at the same time. velmari will try again by itself in 3\u00a0minutes.'],
    ['time.at', de.time.at('Mo. 14.12.', '9:30'), 'Mo. 14.12., 9:30 Uhr'],
    ['time.at en', en.time.at('Mon 14 Dec', '9:30'), 'Mon 14 Dec, 9:30'],
    ['time.oclock', de.time.oclock('9:30'), '9:30 Uhr'],
    ['time.oclock en', en.time.oclock('9:30'), '9:30'],
    ['time.dayMonth pads', de.time.dayMonth(3, 5), '03.05.'],
    ['time.dayMonth en', en.time.dayMonth(3, 5), '3 May'],
    ['time.dayMonthYear', de.time.dayMonthYear(1, 11, 2026), '01.11.2026'],
    ['time.dayMonthYear en', en.time.dayMonthYear(1, 11, 2026), '1 Nov 2026'],
    ['time.dayMonth en, month out of range', en.time.dayMonth(1, 13), '1 '],
    ['posts.deleted 1', de.posts.deleted(1), '1 Eintrag gelöscht.'],
    ['posts.deleted 3', de.posts.deleted(3), '3 Einträge gelöscht.'],
    ['posts.deleteTitle en', en.posts.deleteTitle(2), 'Delete 2 entries?'],
    ['calendar.dayLabel', de.calendar.dayLabel('Mo. 14.12.', 1), 'Mo. 14.12.: 1 Beitrag'],
    ['compose.summaryOk 0', de.compose.summaryOk(0), '0 Kanäle, alles passt.'],
    ['compose.summaryOk en 1', en.compose.summaryOk(1), '1 channel, all fine.'],
    ['backup.skipped 1', de.backup.skipped(1), '1 Eintrag der Sicherung ließ sich nicht lesen und wurde übersprungen.'],
    ['update.downloading', de.update.downloading('40 %'), 'Update wird geladen ... 40 %'],
    ['update.title en', en.update.title('0.3.0'), 'Version 0.3.0 is available'],
    ['settings.exported', de.settings.exported('/home/u/Downloads/velmari-export-2026-03-01.zip'), 'Gespeichert: /home/u/Downloads/velmari-export-2026-03-01.zip'],
    ['settings.exported en', en.settings.exported('/home/u/Downloads/velmari-export-2026-03-01-2.zip'), 'Saved: /home/u/Downloads/velmari-export-2026-03-01-2.zip'],
    ['text_too_long groups the excess', de.compose.issue.text_too_long({ actual: 4250, limit: 3000 }), 'Text ist 1.250 Zeichen zu lang'],
    ['text_too_long en', en.compose.issue.text_too_long({ actual: 4250, limit: 3000 }), 'Text is 1,250 characters too long'],
    ['image_too_large in whole MB', de.compose.issue.image_too_large({ limit: 8 * 1048576 + 1 }), 'Bild ist zu groß (höchstens 8 MB)'],
    ['video_too_long in whole minutes', en.compose.issue.video_too_long({ limit: 899 }), 'Video is too long (at most 14 minutes)'],
    ['image_aspect_ratio wide', de.compose.issue.image_aspect_ratio({ actual: 2, min: '4:5', max: '1.91:1' }), 'Bild ist zu breit für Instagram (höchstens 1.91:1 quer, besser 4:5 hochkant)'],
    ['image_aspect_ratio tall', en.compose.issue.image_aspect_ratio({ actual: 0.5, min: '4:5', max: '1.91:1' }), 'Image is too tall for Instagram (at most 1.91:1 landscape, better 4:5 portrait)'],
    ['reshare_channel_invalid names the channel', de.compose.issue.reshare_channel_invalid({ channelId: 'c1' }, (id) => (id === 'c1' ? 'Firma' : '?')), 'Firma kann diesen Beitrag nicht teilen'],
  ];
  test.each(cases)('%s', (_name, got, want) => {
    expect(got).toBe(want);
  });
});

describe('locale helpers', () => {
  test.each([
    ['DE-CH', 'de'], ['de', 'de'], ['de-AT', 'de'], ['en-US', 'en'], ['da', 'en'], ['', 'en'], [undefined, 'en'], [null, 'en'],
  ])('localeFromLanguage(%s) is %s', (tag, want) => {
    expect(localeFromLanguage(tag)).toBe(want);
  });

  test('localeTag and textsFor', () => {
    expect(localeTag('de')).toBe('de-DE');
    expect(localeTag('en')).toBe('en-GB');
    expect(textsFor('de').app).toBe(appTexts.de);
    expect(textsFor('en').shared).toBe(sharedTexts.en);
  });

  const de = sharedTexts.de;
  test.each([
    ['api code', { source: 'api', code: 'rate_limited' }, 'Zu viele Anfragen. Bitte warte kurz.'],
    ['api network', { source: 'api', code: 'network' }, 'Keine Verbindung zum Server.'],
    ['auth kind', { source: 'auth', kind: 'otp_expired' }, 'Der Code ist falsch oder abgelaufen.'],
    ['other', { source: 'other' }, 'Etwas ist schiefgegangen. Bitte versuche es erneut.'],
    ['api code without an entry', { source: 'api', code: 'no_such_code' }, 'Etwas ist schiefgegangen. Bitte versuche es erneut.'],
    ['auth kind without an entry', { source: 'auth', kind: 'toString' }, 'Etwas ist schiefgegangen. Bitte versuche es erneut.'],
    ['nothing', undefined, 'Etwas ist schiefgegangen. Bitte versuche es erneut.'],
  ])('errorTextFor: %s', (_name, error, want) => {
    expect(errorTextFor(de, error)).toBe(want);
  });

  test.each([
    ['denied', 'linkedin', 'Die Verbindung wurde abgebrochen.'],
    ['permission_missing', 'google', 'Google hat den Zugriff auf deinen Kalender nicht freigegeben. Verbinde erneut und setze bei Google das Häkchen beim Kalender.'],
    ['permission_missing', 'linkedin', 'Bei der Plattform wurde eine nötige Berechtigung nicht erteilt. Verbinde erneut und erlaube alle angefragten Zugriffe.'],
    ['permission_missing', undefined, 'Bei der Plattform wurde eine nötige Berechtigung nicht erteilt. Verbinde erneut und erlaube alle angefragten Zugriffe.'],
    ['server_error', 'meta', 'Die Plattform hat die Verbindung nicht bestätigt. Bitte versuche es erneut.'],
  ])('connectionErrorText(%s, %s)', (error, provider, want) => {
    expect(connectionErrorText(de, error, provider)).toBe(want);
  });

  test('formatTermsDate takes the date in UTC whatever the zone', () => {
    expect(formatTermsDate('2026-10-31T23:30:00-02:00', 'de')).toBe('01.11.2026');
    expect(formatTermsDate('2026-10-31T23:30:00-02:00', 'en')).toBe('1 November 2026');
  });

  test.each([
    ['after the spring change in Berlin', () => formatDateTime('2026-03-29T01:30:00Z', 'de', 'Europe/Berlin'), '29.03.2026, 03:30'],
    ['the same in English', () => formatDateTime('2026-03-29T01:30:00Z', 'en', 'Europe/Berlin'), '29 Mar 2026, 03:30'],
    ['past midnight in Tokyo', () => formatDateTime('2026-12-31T15:30:00Z', 'en', 'Asia/Tokyo'), '1 Jan 2027, 00:30'],
    ['a long date across the new year in Berlin', () => formatLongDate('2026-12-31T23:30:00Z', 'de', 'Europe/Berlin'), '1. Januar 2027'],
    ['the same instant in UTC', () => formatLongDate('2026-12-31T23:30:00Z', 'en', 'UTC'), '31 December 2026'],
  ])('formatDateTime and formatLongDate: %s', (_n, run, want) => {
    expect(run()).toBe(want);
  });

  test('formatNumber groups digits per locale; pad2 pads one digit', () => {
    expect(formatNumber(63206, 'de')).toBe('63.206');
    expect(formatNumber(63206, 'en')).toBe('63,206');
    expect([0, 7, 10, 123].map(pad2)).toEqual(['00', '07', '10', '123']);
  });

  test('timeZoneChoices puts an unlisted current zone first, a listed one stays in place', () => {
    const all = timeZoneChoices('Europe/Berlin');
    expect(all).toContain('Europe/Berlin');
    expect(all[0]).not.toBe('Europe/Berlin');
    const odd = timeZoneChoices('Mars/Olympus_Mons');
    expect(odd[0]).toBe('Mars/Olympus_Mons');
    expect(odd.slice(1)).toEqual(all);
  });

  test('settingsSections and their titles', () => {
    expect(settingsSections()).toEqual(['general', 'account', 'calendar', 'brand', 'backup', 'ai']);
    expect(settingsSections().map((s) => appTexts.en.settings.sections[s])).toEqual(['General', 'Account', 'Calendar', 'Brand', 'Backup', 'AI']);
  });
});
