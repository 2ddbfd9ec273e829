// The channels view and every settings tab in the real window under Xvfb, in German and in
// English: the probe signs in to an account seeded with channels (one to reconnect), planned
// posts and an AI grant, then walks the channels view and the six settings tabs, and the test
// build saves a snapshot of each (and of the end of the pages taller than the window) under
// ci-artifacts/velmari-settings-<language>/.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { EMAIL, tourTests } from './harness.mjs';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;

const seed = (locale) => ({
  accounts: [
    {
      email: EMAIL,
      settings: { locale, timeZone: 'Europe/Berlin' },
      channels: [
        { kind: 'linkedin_member', name: 'Anna Maria Schmidt' },
        { kind: 'linkedin_organization', name: 'Schmidt Design GmbH', status: 'reconnect_required' },
        { kind: 'facebook_page', name: 'Schmidt Design' },
        { kind: 'instagram_account', name: 'schmidt.design' },
      ],
      posts: [{ channel: 0, state: 'scheduled' }, { channel: 1, state: 'scheduled' }, { channel: 1, state: 'scheduled', offsetMinutes: 4000 }],
      grants: [{ clientId: 'client-claude', name: 'Claude', grantedAt: '2026-02-01T09:30:00Z' }],
    },
  ],
});

const tab = (name, wait = `#settings-tab-${name}[aria-selected="true"]`) => ({
  click: [`#settings-tab-${name}`], wait, scroll: 'top', shot: `settings-${name}`,
});
const TOUR = [
  { click: ['.nav button:nth-child(5)'], wait: '.card.pgroup .crow .avatar', shot: 'channels' },
  { wait: '.card.pgroup', scroll: 'end', shot: 'channels-end' },
  { click: ['.nav button:nth-child(6)', '#settings-tab-general'], wait: '#settings-tab-general[aria-selected="true"]', scroll: 'top', shot: 'settings-general' },
  tab('account'),
  { wait: '#settings-tab-account[aria-selected="true"]', scroll: 'end', shot: 'settings-account-end' },
  tab('calendar', '#calendar-reminder'),
  tab('brand'),
  tab('backup'),
  tab('ai', '.grant'),
  { wait: '.grant', scroll: 'end', shot: 'settings-ai-end' },
];
tourTests({ title: 'the channels view and the settings tabs in the real window', folder: 'settings', source, bin, seed, tour: TOUR });
