// The posts area end to end: the posts list, the detail dialog, the calendar and the statistics in
// Chromium, served by velmari-testhost against the local stand-in with posts seeded in every state.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { control, nav, requests, scenario, signIn, toast, until, useStandinAndBrowser } from './harness.mjs';

useStandinAndBrowser();

const DAY = 86_400_000;
const CHANNELS = [
  { kind: 'linkedin_member', name: 'Ada Profil', followers: 500 },
  { kind: 'facebook_page', name: 'Bäckerei Seite', followers: 200 },
];

// The bodies of the page's POST requests to the service, by path. The browser reports a request a
// moment after the page sent it (the toast can come first), so `next()` waits for the next one.
function postBodies(page) {
  const bodies = [];
  page.on('request', (r) => {
    if (r.method() === 'POST' && r.url().includes('/v1/posts/')) bodies.push([new URL(r.url()).pathname, r.postDataJSON()]);
  });
  bodies.next = async () => {
    await until('a request about a post', () => bodies.length > 0);
    return bodies.shift();
  };
  return bodies;
}

const row = (page, title) => page.locator('.prow').filter({ has: page.getByRole('button', { name: title, exact: true }) });
const chip = (page, name) => page.getByRole('group', { name: 'Stand' }).getByRole('button', { name: new RegExp(`^${name} \\d+$`) });
const dialog = (page) => page.getByRole('dialog');

test('posts list: chips, search and filters; approve, retry, resolve and remove send the right versions', { timeout: 180000 }, async () => {
  // An assistant's proposal on two channels, one of them approved already: it waits for the OK
  // and shows in the calendar.
  const proposal = randomUUID();
  const s = await scenario({
    seed: {
      accounts: [
        {
          email: 'posts@example.org',
          channels: CHANNELS,
          posts: [
            { state: 'awaiting_approval', text: 'Vorschlag Sommerfest', origin: 'assistant', originApp: 'Claude', channel: 1, version: 2, offsetMinutes: 60, groupId: proposal },
            { state: 'scheduled', text: 'Geplant Montag', version: 3, offsetMinutes: 3 * 24 * 60 },
            { state: 'scheduled', text: 'Geplant Dienstag', version: 4, offsetMinutes: 4 * 24 * 60 },
            { state: 'scheduled', text: 'Geplant Mittwoch', version: 1, offsetMinutes: 5 * 24 * 60 },
            { state: 'published', version: 5, offsetMinutes: 2 * 24 * 60, channel: 1 },
            { state: 'failed', text: 'Gescheitert eins', version: 6, errorCode: 'rate_limited' },
            { state: 'failed', text: 'Gescheitert zwei', version: 7, offsetMinutes: 3 * 60 },
            { state: 'unclear', text: 'Offener Ausgang', version: 8 },
            { state: 'scheduled', text: 'Vorschlag Sommerfest', origin: 'assistant', originApp: 'Claude', offsetMinutes: 60, groupId: proposal },
          ],
        },
      ],
    },
  });
  const [approval, monday, tuesday, , published, failedOne, failedTwo, unclear] = s.seeded.accounts[0].posts;
  const bodies = postBodies(s.page);
  const page = s.page;
  try {
    await signIn(page, 'posts@example.org');
    await nav(page, 'Beiträge').click();
    await page.getByRole('heading', { name: 'Beiträge' }).waitFor();
    assert.equal(await chip(page, 'Wartet auf dein OK').getAttribute('aria-pressed'), 'true', 'the view opens on the approval chip');
    assert.deepEqual(await page.locator('.prow .title').allTextContents(), ['Vorschlag Sommerfest']);

    await chip(page, 'Alle').click();
    assert.equal(await page.locator('.prow').count(), 8);
    await page.getByRole('searchbox', { name: 'Suchen' }).fill('  GEPLANT ');
    assert.equal(await page.locator('.prow').count(), 3);
    assert.equal(await chip(page, 'Eingeplant').textContent(), 'Eingeplant 3');
    await page.getByRole('searchbox', { name: 'Suchen' }).fill('');
    await page.getByRole('combobox', { name: 'Herkunft' }).selectOption('Claude');
    assert.deepEqual(await page.locator('.prow .title').allTextContents(), ['Vorschlag Sommerfest']);
    await page.getByRole('combobox', { name: 'Herkunft' }).selectOption('');
    await page.getByRole('combobox', { name: 'Kanal' }).selectOption({ label: 'Bäckerei Seite (Facebook-Seite)' });
    assert.deepEqual((await page.locator('.prow .title').allTextContents()).sort(), ['Ohne Text', 'Vorschlag Sommerfest']);
    await page.getByRole('combobox', { name: 'Kanal' }).selectOption('');

    // Retry from the row's button.
    await row(page, 'Gescheitert eins').getByRole('button', { name: 'Noch einmal senden' }).click();
    await toast(page, 'Wird noch einmal gesendet').waitFor();
    assert.deepEqual(await bodies.next(), [`/v1/posts/${failedOne}/retry`, { version: 6 }]);

    // A version conflict shows its text.
    await control('POST', '/faults', {
      listener: 'api', method: 'POST', path: `^/v1/posts/${failedTwo}/retry`, status: 409,
      body: { error: { code: 'version_conflict', message: 'changed' } },
    });
    await row(page, 'Gescheitert zwei').getByRole('button', { name: 'Noch einmal senden' }).click();
    await toast(page, 'Inzwischen wurde etwas geändert. Die Ansicht ist neu geladen.').waitFor();
    assert.deepEqual(await bodies.next(), [`/v1/posts/${failedTwo}/retry`, { version: 7 }]);

    // An unclear post: the row opens the detail dialog, which resolves it.
    await row(page, 'Offener Ausgang').getByRole('button', { name: 'Ansehen' }).click();
    await dialog(page).getByText('Ob der Beitrag erschienen ist, ist offen.', { exact: false }).waitFor();
    await dialog(page).getByRole('button', { name: 'Ist erschienen' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    assert.deepEqual(await bodies.next(), [`/v1/posts/${unclear}/resolve`, { outcome: 'published', version: 8 }]);

    // A published post: its title opens the detail; removing takes two steps.
    await chip(page, 'Erschienen').click();
    await page.locator('.prow').filter({ hasText: 'Bäckerei Seite' }).locator('.title').click();
    await dialog(page).getByText('Text und Bilder liegen nach dem Senden nicht mehr auf dem Server.').waitFor();
    await dialog(page).getByRole('button', { name: 'Aus velmari entfernen' }).click();
    await dialog(page).getByText('Auf der Plattform bleibt der Beitrag stehen', { exact: false }).waitFor();
    assert.equal(bodies.length, 0, 'the first press only asks');
    await dialog(page).getByRole('button', { name: 'Aus velmari entfernen' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    assert.deepEqual(await bodies.next(), [`/v1/posts/${published}/remove`, { version: 5 }]);
    await toast(page, 'Aus velmari entfernt.').waitFor();

    // Approval from the calendar's entry: only the waiting post is approved.
    await nav(page, 'Kalender').click();
    await page.locator('.week').waitFor();
    if ((await page.locator('.slot').filter({ hasText: 'Vorschlag Sommerfest' }).count()) === 0) {
      await page.getByRole('button', { name: 'Weiter' }).click();
    }
    await page.locator('.slot').filter({ hasText: 'Vorschlag Sommerfest' }).click();
    await dialog(page).getByRole('button', { name: 'Einplanen' }).click();
    await dialog(page).waitFor({ state: 'detached' });
    assert.deepEqual(await bodies.next(), ['/v1/posts/approve', { postIds: [approval] }]);

    // A bulk delete with one failure shows the partial text.
    await nav(page, 'Beiträge').click();
    await chip(page, 'Eingeplant').click();
    await control('POST', '/faults', { listener: 'api', method: 'POST', path: `^/v1/posts/${tuesday}/cancel`, status: 500, body: { error: { code: 'internal', message: 'x' } } });
    await page.getByRole('button', { name: 'Auswählen', exact: true }).click();
    await row(page, 'Geplant Montag').click();
    await row(page, 'Geplant Dienstag').click();
    await page.locator('.actionbar').getByRole('status').filter({ hasText: '2 ausgewählt' }).waitFor();
    await page.locator('.actionbar').getByRole('button', { name: 'Löschen' }).click();
    await dialog(page).getByText('2 eingeplante Beiträge werden nicht gesendet und gelöscht.').waitFor();
    await dialog(page).getByRole('button', { name: 'Löschen' }).click();
    await toast(page, '1 von 2 Einträgen gelöscht. Die übrigen stehen noch in der Liste.').waitFor();
    const cancels = bodies.filter(([path]) => path.endsWith('/cancel')).sort();
    assert.deepEqual(cancels, [[`/v1/posts/${monday}/cancel`, { version: 3 }], [`/v1/posts/${tuesday}/cancel`, { version: 4 }]].sort());
    await page.locator('.prow').filter({ hasText: 'Geplant Montag' }).waitFor({ state: 'detached' });
    assert.equal(await row(page, 'Geplant Dienstag').count(), 1, 'the failed one stays in the list');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('a long posts list: the keyboard walks on past the rows drawn first; a row far down is found, acted on and picked', { timeout: 180000 }, async () => {
  // 150 failed posts an hour apart: "Lang 1" newest, at the top; "Lang 150" at the end.
  const LONG = 150;
  const s = await scenario({
    seed: {
      accounts: [
        {
          email: 'long@example.org',
          channels: CHANNELS,
          posts: Array.from({ length: LONG }, (_, i) => ({ state: 'failed', text: `Lang ${i + 1}`, version: 200 + i, offsetMinutes: (i + 1) * 60 })),
        },
      ],
    },
  });
  const ids = s.seeded.accounts[0].posts;
  const bodies = postBodies(s.page);
  const page = s.page;
  const frames = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  const focused = () => page.evaluate(() => document.activeElement.textContent);
  try {
    await signIn(page, 'long@example.org');
    await nav(page, 'Beiträge').click();
    await chip(page, 'Probleme').click();
    assert.equal(await chip(page, 'Probleme').textContent(), `Probleme ${LONG}`);
    await frames();
    const drawn = await page.locator('.prow').count();
    assert.ok(drawn > 0 && drawn < LONG, `only the rows near the viewport are in the page (${drawn})`);

    // Two tab stops a row (title, action): forty rows on, across the first blocks' ends.
    await page.getByRole('button', { name: 'Lang 1', exact: true }).focus();
    for (let i = 0; i < 80; i += 1) {
      await page.keyboard.press('Tab');
      await frames();
    }
    assert.equal(await focused(), 'Lang 41');

    // Scrolled to the end, the last row is there and its button retries it.
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await row(page, `Lang ${LONG}`).waitFor();
    await row(page, `Lang ${LONG}`).getByRole('button', { name: 'Noch einmal senden' }).click();
    await toast(page, 'Wird noch einmal gesendet').waitFor();
    assert.deepEqual(await bodies.next(), [`/v1/posts/${ids[LONG - 1]}/retry`, { version: 200 + LONG - 1 }]);
    // Sent again, it is scheduled and leaves the chip.
    await row(page, `Lang ${LONG}`).waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'Beiträge' }).scrollIntoViewIfNeeded();

    // The search finds a row far down.
    // The list draws its rows a frame after the search narrows it.
    await page.getByRole('searchbox', { name: 'Suchen' }).fill('lang 137');
    const titles = () => page.locator('.prow .title').allTextContents();
    await until('the row the search finds', async () => (await titles()).includes('Lang 137'));
    assert.deepEqual(await titles(), ['Lang 137']);
    await row(page, 'Lang 137').getByRole('button', { name: 'Noch einmal senden' }).click();
    await toast(page, 'Wird noch einmal gesendet').waitFor();
    assert.deepEqual(await bodies.next(), [`/v1/posts/${ids[136]}/retry`, { version: 336 }]);
    await page.locator('.posts .empty').waitFor();
    await page.getByRole('searchbox', { name: 'Suchen' }).fill('');
    assert.equal(await chip(page, 'Probleme').textContent(), `Probleme ${LONG - 2}`);

    // Picking all picks the rows not drawn too.
    await page.getByRole('button', { name: 'Auswählen', exact: true }).click();
    await page.locator('.actionbar').getByRole('button', { name: 'Alle auswählen' }).click();
    await page.locator('.actionbar').getByRole('status').filter({ hasText: `${LONG - 2} ausgewählt` }).waitFor();
    await page.locator('.actionbar').getByRole('button', { name: 'Löschen' }).click();
    await dialog(page).getByText(`${LONG - 2} gescheiterte Beiträge werden gelöscht.`).waitFor();
    await dialog(page).getByRole('button', { name: 'Abbrechen' }).first().click();
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

// The UTC day `days` from now, as YYYY-MM-DD.
const utcDay = (days) => new Date(Date.now() + days * DAY).toISOString().slice(0, 10);
const tokyoDay = (iso) => new Date(Date.parse(iso) + 9 * 3_600_000).toISOString().slice(0, 10);

test('calendar in Asia/Tokyo: a late UTC post on the next local day, "+ 2 weitere" opens its week, an entry its detail', { timeout: 180000 }, async () => {
  // Both days in one local month, at least two days ahead.
  let start = 2;
  while (tokyoDay(`${utcDay(start)}T23:30:00Z`).slice(0, 7) !== tokyoDay(`${utcDay(start + 3)}T01:00:00Z`).slice(0, 7)) start += 1;
  const late = `${utcDay(start)}T23:30:00.000Z`;
  const busyDay = utcDay(start + 3);
  const five = [1, 2, 3, 4, 5].map((h) => ({ state: 'scheduled', text: `Fünf am Tag ${h}`, sendAt: `${busyDay}T0${h}:00:00.000Z`, timeZone: 'Asia/Tokyo' }));
  const s = await scenario({
    timezoneId: 'Europe/Berlin',
    seed: {
      accounts: [
        {
          email: 'tokyo@example.org',
          settings: { timeZone: 'Asia/Tokyo' },
          channels: CHANNELS,
          posts: [{ state: 'scheduled', text: 'Spät in UTC', sendAt: late, timeZone: 'Asia/Tokyo' }, ...five],
        },
      ],
    },
  });
  const page = s.page;
  try {
    await signIn(page, 'tokyo@example.org');
    await page.getByRole('group', { name: 'Ansicht' }).getByRole('button', { name: 'Monat' }).click();
    const todayTokyo = tokyoDay(new Date().toISOString());
    const lateDay = tokyoDay(late);
    const steps = (Number(lateDay.slice(0, 4)) - Number(todayTokyo.slice(0, 4))) * 12 + Number(lateDay.slice(5, 7)) - Number(todayTokyo.slice(5, 7));
    for (let i = 0; i < steps; i += 1) await page.getByRole('button', { name: 'Weiter' }).click();

    const cell = (day) => page.locator('.mcell:not(.out)').filter({ has: page.locator('.num', { hasText: new RegExp(`^${Number(day.slice(8))}$`) }) });
    const lateCell = cell(lateDay);
    await lateCell.getByText('Spät in UTC').waitFor();
    assert.equal(await lateCell.locator('.mpost .t').textContent(), '8:30');
    assert.equal(lateDay, new Date(Date.parse(`${utcDay(start)}T00:00:00Z`) + DAY).toISOString().slice(0, 10), 'the next local day');

    const busy = cell(busyDay);
    assert.equal(await busy.locator('.mpost').count(), 3);
    await busy.getByRole('button', { name: '+ 2 weitere' }).click();
    const week = page.locator('.week');
    await week.waitFor();
    const busyColumn = week.locator('.day').filter({ has: page.getByText('Fünf am Tag 1') });
    assert.equal(await busyColumn.locator('.slot').count(), 5, 'the week shows all five');

    await busyColumn.locator('.slot').filter({ hasText: 'Fünf am Tag 4' }).click();
    await dialog(page).getByRole('heading', { name: 'Fünf am Tag 4' }).waitFor();
    await dialog(page).getByRole('button', { name: 'Nicht senden' }).waitFor();
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('statistics: the seeded 30-day figures and four weekly bars, one bar for 7 days, the cache, the recorded-day fallback', { timeout: 180000 }, async () => {
  const stats = (views) => ({ views, reach: null, reactions: Math.round(views / 10), comments: 2, shares: 1, saves: null, clicks: null });
  const s = await scenario({
    seed: {
      accounts: [
        {
          email: 'stats@example.org',
          channels: CHANNELS,
          posts: [
            { state: 'published', text: 'a', offsetMinutes: 2 * 24 * 60, stats: stats(1000) },
            { state: 'published', text: 'b', offsetMinutes: 10 * 24 * 60, stats: stats(500), channel: 1 },
            { state: 'published', text: 'c', offsetMinutes: 20 * 24 * 60, stats: stats(250) },
            { state: 'published', text: 'd', offsetMinutes: 26 * 24 * 60, stats: stats(125) },
            { state: 'published', text: 'old', offsetMinutes: 45 * 24 * 60, stats: stats(875) },
          ],
        },
      ],
    },
  });
  const page = s.page;
  const kpi = (name) => page.locator('.kpi').filter({ has: page.getByText(name, { exact: true }) });
  const statsAsked = async () => (await requests('/v1/posts/')).filter((r) => r.method === 'GET' && r.path.endsWith('/stats')).length;
  try {
    await signIn(page, 'stats@example.org');
    await nav(page, 'Auswertungen').click();
    await kpi('Gesehen').locator('strong').filter({ hasText: '1.875' }).waitFor();
    assert.equal(await kpi('Beiträge erschienen').locator('strong').textContent(), '4');
    assert.equal(await kpi('Gesehen').locator('.delta').textContent(), '+114 % zum Zeitraum davor');
    assert.equal(await page.locator('svg rect.bar').count(), 4);
    assert.equal(await page.locator('.table-wrap tbody tr').count(), 4);

    await page.getByRole('combobox', { name: 'Zeitraum' }).selectOption({ label: 'Letzte 7 Tage' });
    await kpi('Gesehen').locator('strong').filter({ hasText: '1.000' }).waitFor();
    assert.equal(await page.locator('svg rect.bar').count(), 1);

    const asked = await statsAsked();
    assert.equal(asked, 5, 'each post once');
    await nav(page, 'Kalender').click();
    await nav(page, 'Auswertungen').click();
    await kpi('Gesehen').locator('strong').filter({ hasText: '1.875' }).waitFor();
    assert.equal(await statsAsked(), asked, 'reopened within 30 minutes: nothing new asked');

    // A fresh page has no cache; a failing statistics call falls back to the recorded day.
    await control('POST', '/faults', { listener: 'api', method: 'GET', path: '^/v1/posts/[^/]+/stats$', status: 503, body: { error: { code: 'unavailable', message: 'x' } }, times: 0 });
    await page.reload();
    await nav(page, 'Auswertungen').click();
    await kpi('Gesehen').locator('strong').filter({ hasText: '1.875' }).waitFor();
    assert.ok((await statsAsked()) > asked, 'the service was asked again');
    assert.equal(await page.locator('svg rect.bar').count(), 4);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
