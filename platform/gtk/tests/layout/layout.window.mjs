// The layout check in the real window under Xvfb, in German and in English: the probe signs in to
// an account seeded with channels, posts (several on one day, a post on three channels, a long
// title) and an AI grant, and visits every view, every settings tab, every dialog and the
// calendar's three modes, at the window's minimum size and at its usual size, at the text sizes
// the settings offer (on a private session bus, whose Evolution Data Server gives the calendar tab
// its desktop calendar). On each state it runs the layout check of ui/layout.js (text beyond a box
// one can see, a box beyond the window, a heading larger than its view's title, text under a bar
// at the view's end, controls over each other, a text key instead of a text) and saves a snapshot
// under ci-artifacts/velmari-layout-<language>/<width>x<height>-<text size>-<state>.png. A notice
// toast a step brought up is waited out before the state is measured, so that it covers nothing in
// the snapshot; an error toast then shown is a fault of the state (the walk expects no error).
// Connecting LinkedIn and Canva goes through the test's browser (signin/browser.mjs).
//
// The text sizes: every state at both window sizes with the usual text size; with the larger two
// sizes, every state at the minimum size (where the room is least) and the calendar, composer and
// settings states at the usual size, so that the whole walk stays within a few minutes per language.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { appTexts } from '../../../../webui/src/texts/appTexts.js';
import { sharedTexts } from '../../../../webui/src/texts/sharedTexts.js';
import { localeTag } from '../../../../webui/src/texts/locale.js';
import { EMAIL, control, runSignInWindow, settingsTab as tab, stats } from '../signin/harness.mjs';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const windowConfig = JSON.parse(readFileSync(join(source, 'config', 'signintest.json'), 'utf8')).window;
const SMALL = [windowConfig.minWidth, windowConfig.minHeight];
const USUAL = [windowConfig.width, windowConfig.height];
const ZONE = 'Europe/Berlin';
const DAY_MS = 86400000;

// The day with several posts: tomorrow, or yesterday when tomorrow starts the next week, so that
// it shows in the week the calendar opens on; its posts lie ahead or behind accordingly.
function busyDay() {
  const today = new Intl.DateTimeFormat('en-CA', { timeZone: ZONE }).format(new Date());
  const noon = Date.parse(`${today}T12:00:00Z`);
  const sunday = new Date(noon).getUTCDay() === 0;
  const day = new Date(noon + (sunday ? -1 : 1) * DAY_MS).toISOString().slice(0, 10);
  return { day, ahead: !sunday };
}
// A wall time of that day in Berlin as an instant (the offset of December, winter or summer, is
// close enough for a seed: the posts keep their order and their day).
const berlin = (day, hhmm) => {
  const probe = new Date(`${day}T${hhmm}:00Z`);
  const offset = probe.toLocaleString('en-GB', { timeZone: ZONE, timeZoneName: 'shortOffset' }).match(/GMT([+-]\d+)/);
  const hours = offset ? Number(offset[1]) : 1;
  return new Date(probe.getTime() - hours * 3600000).toISOString();
};

const LONG_TITLE = 'Unser großes Sommerfest im Garten der Backstube mit Musik, Kuchen, einer Verlosung und einer Überraschung für alle Stammkundinnen und Stammkunden';

function seed(locale) {
  const { day, ahead } = busyDay();
  const state = ahead ? 'scheduled' : 'failed';
  const group = '6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f';
  const at = (hhmm) => berlin(day, hhmm);
  return {
    accounts: [
      {
        email: EMAIL,
        settings: { locale, timeZone: ZONE },
        channels: [
          { kind: 'linkedin_member', name: 'Ada Lovelace', followers: 1200 },
          { kind: 'linkedin_organization', name: 'Bäckerei Sonnenschein GmbH & Co. KG', followers: 300 },
          { kind: 'facebook_page', name: 'Bäckerei Sonnenschein', status: 'reconnect_required' },
          { kind: 'instagram_account', name: 'baeckerei.sonnenschein', followers: 2300 },
        ],
        posts: [
          { state, text: 'Frische Brötchen ab sechs Uhr', channel: 0, sendAt: at('08:00') },
          { state, text: 'Drei Tipps für knuspriges Brot', channel: 0, sendAt: at('10:00'), groupId: group },
          { state, text: 'Drei Tipps für knuspriges Brot', channel: 1, sendAt: at('10:00'), groupId: group },
          { state, text: 'Drei Tipps für knuspriges Brot', channel: 3, sendAt: at('10:00'), groupId: group },
          { state, text: LONG_TITLE, channel: 3, sendAt: at('11:30') },
          { state, text: 'Hinter den Kulissen der Backstube', channel: 1, sendAt: at('14:00') },
          { state, text: 'Feierabend: was übrig bleibt, geht an die Tafel', channel: 0, sendAt: at('17:45') },
          { state: 'awaiting_approval', text: 'Unser neues Roggenbrot ist da', origin: 'assistant', originApp: 'Claude', channel: 0, offsetMinutes: 3 * 24 * 60 },
          { state: 'scheduled', text: 'Adventsmarkt am Samstag: wir sind dabei', channel: 3, offsetMinutes: 20 * 24 * 60 },
          { state: 'published', channel: 0, offsetMinutes: 9 * 24 * 60, stats: stats(2650) },
          { state: 'published', channel: 3, offsetMinutes: 40 * 24 * 60, stats: stats(920) },
          { state: 'published', channel: 1, offsetMinutes: 75 * 24 * 60, stats: stats(610) },
          { state: 'failed', text: 'Weihnachtsöffnungszeiten', errorCode: 'content_rejected', channel: 3, offsetMinutes: 100 * 24 * 60 },
          { state: 'unclear', text: 'Danke für 1000 Follower', channel: 0, offsetMinutes: 130 * 24 * 60 },
        ],
        grants: [{ clientId: 'client-claude', name: 'Claude', grantedAt: '2026-02-01T09:30:00Z' }],
      },
    ],
  };
}

const nav = (n) => `.nav button:nth-child(${n})`;
const closeDialog = '.overlay .dialog-head button';
const composer = 'section[aria-labelledby="t-compose"]';

// The states of one walk, each a list of steps whose last one names the state; `shot(name)` gives
// the snapshot's name. Every walk leaves the window where it started: the calendar, no dialog.
function walk(t, st, shot, { only } = {}) {
  const states = [
    ['calendar', [
      { click: [nav(1), '.calendar .topbar .seg button:nth-child(1)'], wait: '.calendar .week .slot', scroll: 'top' },
    ]],
    ['calendar-month', [{ click: ['.calendar .topbar .seg button:nth-child(2)'], wait: '.calendar .month .mpost', scroll: 'top' }]],
    ['calendar-year', [{ click: ['.calendar .topbar .seg button:nth-child(3)'], wait: '.calendar .year .yday.has', scroll: 'top' }]],
    ['detail', [
      { click: ['.calendar .topbar .seg button:nth-child(1)', '.calendar .week .slot'], wait: '.overlay .dialog .detail-channels li' },
    ], [{ click: [closeDialog], wait: '.calendar .week' }]],
    ['posts', [{ click: [nav(2), '.posts .chips .chip:nth-child(1)'], wait: '.posts .prow', scroll: 'top' }]],
    ['library', [{ click: [nav(3)], wait: '.library-box .library-tile img', scroll: 'top' }]],
    ['stats', [{ click: [nav(4)], wait: '.stats-body[aria-busy="false"] .kpi', scroll: 'top' }]],
    ['channels', [{ click: [nav(5)], wait: '.card.pgroup .crow .avatar', scroll: 'top' }]],
    ['connect', [
      { press: [{ selector: '.pgroup-head .btn', text: t.channels.addLinkedIn }], wait: '.overlay .dialog .crow.pick' },
    ], [{ click: [closeDialog], wait: '.card.pgroup' }]],
    ['settings-general', [{ click: [nav(6), tab('general')], wait: `${tab('general')}[aria-selected="true"]`, scroll: 'top' }]],
    ['settings-account', [{ click: [tab('account')], wait: `${tab('account')}[aria-selected="true"]`, scroll: 'top' }]],
    ['settings-calendar', [{ click: [tab('calendar')], wait: '#settings-panel .srow .lbl', text: t.calendarSync.apple, scroll: 'top' }]],
    ['settings-brand', [{ click: [tab('brand')], wait: '.logo-preview img', scroll: 'top' }]],
    ['settings-backup', [{ click: [tab('backup')], wait: `${tab('backup')}[aria-selected="true"]`, scroll: 'top' }]],
    ['backup-setup', [
      { press: [{ selector: '#settings-panel .btn.primary', text: t.backup.enable }], wait: '.overlay .dialog input[type=password]' },
    ], [{ click: [closeDialog], wait: `${tab('backup')}[aria-selected="true"]` }]],
    ['settings-ai', [{ click: [tab('ai')], wait: '.grant', scroll: 'top' }]],
    ['compose-where', [
      { click: ['.new-post'], wait: 'h1#t-compose' },
      {
        click: ['.ch-group:nth-child(1) label.ch:nth-child(1) input', '.ch-group:nth-child(3) label.ch input'],
        fill: { selector: '#compose-all', text: LONG_TITLE },
        wait: '.compose [role=tab]:nth-child(3)',
        scroll: 'top',
      },
    ]],
    ['compose-all', [
      { photo: '.media input[type=file]', wait: '.media img' },
      { click: ['#compose-all ~ .extra:last-of-type .switch input'], wait: '.cm-chs', scroll: '.compose .step:nth-child(2)' },
    ]],
    ['compose-linkedin', [
      { click: ['.compose [role=tab]:nth-child(2)', '.editor > .switch input'], wait: '.editor > .switch input:checked' },
      { click: ['.editor .extra .extra-head .switch input'], wait: '.poll-opts' },
      { press: [{ selector: '.editor .btn.quiet', text: t.compose.pollAdd }], wait: '.poll-opts input:nth-child(3)', scroll: '.compose .step:nth-child(2)' },
    ]],
    ['compose-instagram', [
      { click: ['.compose [role=tab]:nth-child(3)', '.editor > .switch input'], wait: '.editor > .switch input:checked' },
      { fill: { selector: '.editor .extra input.input', text: '@anna.berger, @team.sonnenschein' }, wait: '.editor .extra input.input' },
      { click: ['.editor .extra:last-of-type .switch input'], wait: '.editor .extra:last-of-type .switch input:checked', scroll: '.compose .step:nth-child(2)' },
    ]],
    ['compose-when', [{ click: ['.compose [role=tab]:nth-child(1)'], wait: '.when-fields', scroll: 'end' }]],
    ['preview', [{ click: [`${composer} .topbar .actions .btn:last-child`], wait: '.overlay .dialog .pv' }], [{ click: [closeDialog], wait: 'h1#t-compose' }]],
    ['library-dialog', [
      { press: [{ selector: '.media .add', text: t.library.open }], wait: '.overlay .dialog .library-tile img' },
    ], [{ click: [closeDialog], wait: 'h1#t-compose' }]],
    ['stock', [
      { press: [{ selector: '.media .add', text: t.compose.addStock }], wait: '.overlay .stock-search input' },
      { fill: { selector: '.overlay .stock-search input', text: 'Brot' }, wait: '.overlay .stock-search button[type=submit]:not(:disabled)' },
      { click: ['.overlay .stock-search button[type=submit]'], wait: '.overlay .stock-grid img' },
    ], [{ click: [closeDialog], wait: 'h1#t-compose' }]],
    ['canva', [
      { press: [{ selector: '.media .add', text: t.compose.addCanva }], wait: '.overlay .dialog .canva-new' },
    ], [{ click: [closeDialog], wait: 'h1#t-compose' }, { click: [`${composer} .topbar > .btn.quiet`], wait: '.main:not(:has(#t-compose))' }, { click: [nav(1)], wait: '.calendar .week' }]],
  ];
  // Views taller than the window: a second snapshot shows their end (the check measured it all).
  const tall = ['calendar-year', 'posts', 'stats', 'channels', 'settings-account', 'settings-calendar', 'settings-brand', 'settings-ai', 'compose-linkedin', 'compose-instagram'];
  const steps = [];
  for (const [name, reach, after = []] of states) {
    const measured = !only || only.includes(name);
    const last = reach[reach.length - 1];
    steps.push(...reach.slice(0, -1), measured ? { ...last, check: true, shot: shot(name) } : last);
    if (measured && tall.includes(name)) steps.push({ wait: last.wait, scroll: 'end', shot: shot(`${name}-end`) });
    steps.push(...after);
  }
  return steps;
}

// Sets the text size through the settings and goes back to the calendar.
const textSize = (t, size) => [
  { click: [nav(6), tab('general')], wait: `${tab('general')}[aria-selected="true"]` },
  { click: [`[aria-label="${t.settings.fontSize}"] button:nth-child(${[16, 18, 20].indexOf(size) + 1})`], wait: `[aria-label="${t.settings.fontSize}"] button[aria-pressed="true"]:nth-child(${[16, 18, 20].indexOf(size) + 1})` },
  { click: [nav(1)], wait: '.calendar .week' },
];

function tour(lang) {
  const t = appTexts[lang];
  const st = sharedTexts[lang];
  const name = (size, text, state) => `${size[0]}x${size[1]}-${text}-${state}`;
  const steps = [];
  // New terms, pending until accepted: the test sets a new version at the stand-in, and a saved
  // setting (another time zone of the same hour) brings the account's state anew.
  steps.push({ ask: 'terms', click: [nav(6), tab('general')], fill: { selector: '#settings-zone', text: 'Europe/Vienna' }, wait: '.top-area .alert.info' });
  for (const text of [16, 18, 20]) {
    steps.push(...textSize(t, text));
    for (const size of [USUAL, SMALL]) steps.push({ size, wait: '.top-area .alert.info', scroll: 'top', check: true, shot: name(size, text, 'terms') });
  }
  steps.push(...textSize(t, 16));
  steps.push({ size: USUAL, press: [{ selector: '.top-area .btn.primary', text: st.termsConsent.accept }], wait: '.main:not(:has(.top-area))' });
  steps.push({ click: [nav(6), tab('general')], fill: { selector: '#settings-zone', text: ZONE }, wait: '.side-foot .sync .dot:not(.busy)' });
  // What the walks need: a picture in the library, a logo, a connected Canva account.
  steps.push({ click: [nav(3)], photo: '.library-box input[type=file]', wait: '.library-tile img' });
  steps.push({ click: [nav(6), tab('brand')], photo: '#settings-panel input[type=file][accept="image/png,image/jpeg"]', wait: '.logo-preview img' });
  steps.push({ press: [{ selector: '#settings-panel .btn', text: t.canva.connect }], wait: '#settings-panel .btn.danger', text: t.canva.disconnect });
  steps.push({ click: [nav(1)], wait: '.calendar .week .slot' }, { wait: '.toast:not(.on)' });
  for (const [text, sizes, only] of [
    [16, [USUAL, SMALL]],
    [18, [SMALL]],
    [18, [USUAL], ['calendar', 'calendar-month', 'calendar-year', 'compose-all', 'compose-linkedin', 'settings-general', 'settings-calendar']],
    [20, [SMALL]],
    [20, [USUAL], ['calendar', 'calendar-month', 'calendar-year', 'compose-all', 'compose-linkedin', 'settings-general', 'settings-calendar']],
  ]) {
    steps.push(...textSize(t, text));
    for (const size of sizes) {
      steps.push({ size, wait: '.calendar .week' });
      steps.push(...walk(t, st, (state) => name(size, text, state), { only }));
    }
  }
  steps.push({ size: USUAL, wait: '.calendar' });
  return steps;
}

for (const [lang, language] of [['de', 'de_DE'], ['en', 'en_US']]) {
  test(`the layout of every state in the real window (${lang})`, { timeout: 1500000 }, async () => {
    const dir = join(source, 'ci-artifacts', `velmari-layout-${lang}`);
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir, { recursive: true });
    const steps = tour(lang);
    const shots = steps.map((s) => s.shot).filter(Boolean);
    const { code, steps: reported, stderr } = await runSignInWindow({
      source, bin, snapshotDir: dir, language, seed: seed(lang), tour: steps, browser: true, calendar: true, limitMs: 1400000,
      answers: { terms: () => control('POST', '/settings', { termsVersion: 2, termsEffectiveAt: '2027-01-01T00:00:00Z' }) },
    });
    assert.equal(reported.failed, undefined, `the probe failed: ${reported.failed}; stderr:\n${stderr.slice(-4000)}`);
    assert.equal(code, 0, `window exit ${code}; stderr:\n${stderr.slice(-4000)}`);
    const r = reported.done;
    assert.ok(r, `no report from the page; stderr:\n${stderr.slice(-4000)}`);
    assert.equal(r.lang, localeTag(lang));
    assert.deepEqual(r.shots, shots);
    const faults = Object.entries(r.checks).flatMap(([state, list]) => list.map((f) => `${state}: ${f.rule}: "${f.text}" at ${f.at}`));
    assert.deepEqual(faults, [], `layout faults:\n${faults.join('\n')}`);
    assert.deepEqual(Object.keys(r.checks).sort(), shots.filter((s) => !s.endsWith('-end')).sort(), 'every state was measured');
    const saved = readdirSync(dir).filter((f) => f.endsWith('.png'));
    assert.equal(saved.length, shots.length);
    for (const shot of shots) {
      const png = readFileSync(join(dir, `${shot}.png`));
      assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47], `${shot} is a PNG`);
    }
  });
}
