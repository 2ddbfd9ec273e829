// The posts area in the real window under Xvfb, in German and in English: the probe signs in to
// an account seeded with posts in every state, then shows the calendar's month, the posts list,
// a failed post's detail dialog and the statistics, and the test build saves a snapshot of each
// under ci-artifacts/velmari-posts-<language>/.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { EMAIL, stats, tourTests } from './harness.mjs';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const HOUR = 60;
const DAY = 24 * HOUR;

const seed = (locale) => ({
  accounts: [
    {
      email: EMAIL,
      settings: { locale, timeZone: 'Europe/Berlin' },
      channels: [
        { kind: 'linkedin_member', name: 'Ada Lovelace', followers: 1200 },
        { kind: 'facebook_page', name: 'Bäckerei Sonnenschein', followers: 640 },
        { kind: 'instagram_account', name: 'baeckerei.sonnenschein', followers: 2300 },
      ],
      posts: [
        { state: 'awaiting_approval', text: 'Unser neues Roggenbrot ist da', origin: 'assistant', originApp: 'Claude', channel: 1, offsetMinutes: 2 * DAY },
        { state: 'scheduled', text: 'Adventsmarkt am Samstag: wir sind dabei', offsetMinutes: DAY, channel: 1 },
        { state: 'scheduled', text: 'Drei Tipps für knuspriges Brot', offsetMinutes: 3 * HOUR },
        { state: 'scheduled', text: 'Hinter den Kulissen der Backstube', offsetMinutes: 2 * DAY + 5 * HOUR, channel: 2 },
        { state: 'published', offsetMinutes: DAY, stats: stats(1840) },
        { state: 'published', offsetMinutes: 3 * DAY, channel: 1, stats: stats(920) },
        { state: 'published', offsetMinutes: 9 * DAY, channel: 2, stats: stats(2650) },
        { state: 'published', offsetMinutes: 17 * DAY, stats: stats(610) },
        { state: 'failed', text: 'Weihnachtsöffnungszeiten', errorCode: 'content_rejected', channel: 2, offsetMinutes: 2 * HOUR },
        { state: 'unclear', text: 'Danke für 1000 Follower', offsetMinutes: 5 * HOUR },
      ],
    },
  ],
});

const TOUR = [
  { click: ['.nav button:nth-child(1)', '.calendar .topbar .seg button:nth-child(2)'], wait: '.calendar .month .mpost', shot: 'calendar-month' },
  { click: ['.nav button:nth-child(2)', '.posts .chips .chip:nth-child(1)'], wait: '.posts .prow', shot: 'posts' },
  { click: ['.posts .prow .status.st-failed'], wait: '.dialog .detail-channels li', shot: 'detail' },
  { click: ['.dialog-head button', '.nav button:nth-child(4)'], wait: '.stats-body[aria-busy="false"] .kpi strong', shot: 'stats' },
];
tourTests({ title: 'the posts area in the real window', folder: 'posts', source, bin, seed, tour: TOUR });
