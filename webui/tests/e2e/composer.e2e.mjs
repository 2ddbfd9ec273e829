// The road of a post written by the user, end to end: the composer in Chromium on velmari-testhost
// against the stand-in. A post for LinkedIn and Instagram is written, checked against both
// platforms, fixed with an own version, saved 800 ms after the last edit (page clock) and
// scheduled with its image uploaded once; a failed scheduling is sent again without a second
// upload; a draft changed elsewhere while it is open refuses the next save and says so, and one
// changed after its autosave is not scheduled. A post written wholly in a channel's own version
// and scheduled from the posts list is listed where it now stands, under its own text and photo.
//
// Screenshots go to ci-artifacts/velmari-compose-e2e/.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (see harness.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { SOURCE, STORAGE_KEY, control, nav, scenario, signIn, toast, until, useStandinAndBrowser } from './harness.mjs';

useStandinAndBrowser();

const BRIDGE = 'http://127.0.0.1:47811';
const BRIDGE_SECRET = 'e2e-composer-bridge-secret';
const CHANNELS = [
  { kind: 'linkedin_member', name: 'Anna LinkedIn' },
  { kind: 'instagram_account', name: 'anna.insta' },
];

const SHOTS = join(SOURCE, 'ci-artifacts', 'velmari-compose-e2e');
const shot = async (page, name) => {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name) });
};

// A square JPEG photo made by ffmpeg.
function photo(dir) {
  const file = join(dir, 'foto.jpg');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=1080x1080', '-frames:v', '1', '-q:v', '4', file]);
  return file;
}

// The page's requests to the service and to its storage, in the order the page sent them.
function serviceLog(page) {
  const log = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.port === '18812' || url.pathname.startsWith('/storage/v1/object/upload/')) {
      log.push({ method: r.method(), path: url.pathname, type: r.headers()['content-type'] ?? null, body: r.postData() });
    }
  });
  return log;
}

// The page's calls of one shell command.
function commandCalls(page, command) {
  const calls = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === `/ipc/${command}`) calls.push(JSON.parse(r.postData() ?? '{}'));
  });
  return calls;
}

async function openNewPost(page) {
  await page.getByRole('button', { name: '+ Neuer Beitrag' }).first().click();
  await page.getByRole('heading', { name: 'Neuer Beitrag' }).waitFor();
  await page.getByText('Ob alle Bilder und Videos da sind').waitFor({ state: 'detached' }).catch(() => {});
}

const channelBox = (page, name) => page.locator('label.ch').filter({ hasText: name }).getByRole('checkbox');
const summary = (page) => page.locator('.actionbar .summary');
const goButton = (page) => page.locator('.actionbar .btn.primary');

async function drafts(s) {
  const { value } = await s.ipc('drafts_list');
  return value;
}

test('a post for LinkedIn and Instagram: checked, fixed, autosaved after 800 ms and scheduled with its image', { timeout: 240000 }, async () => {
  const s = await scenario({ clock: true });
  try {
    await control('POST', '/seed', { accounts: [{ email: 'anna@example.org', channels: CHANNELS }] });
    await signIn(s.page, 'anna@example.org');
    const service = serviceLog(s.page);
    const saves = commandCalls(s.page, 'draft_save');
    await openNewPost(s.page);

    await channelBox(s.page, 'Anna LinkedIn').check();
    await channelBox(s.page, 'anna.insta').check();
    await s.page.getByLabel('Text und Bilder gehen an alle Kanäle ohne eigene Fassung.').fill('Sommer im Büro. '.repeat(156) + 'Ende');
    await s.page.locator('.media input[type=file]').first().setInputFiles(photo(s.dir));
    await s.page.locator('.media img').first().waitFor();

    const line = s.page.locator('.req li.no').filter({ hasText: 'anna.insta: Text ist 300 Zeichen zu lang' });
    await line.waitFor();
    await s.page.locator('.req li').filter({ hasText: 'Anna LinkedIn (LinkedIn-Profil): passt' }).waitFor();
    await summary(s.page).filter({ hasText: 'Noch zu prüfen: anna.insta' }).waitFor();
    await line.getByRole('button', { name: 'Eigene Fassung anlegen' }).click();
    await toast(s.page, 'Eigene Fassung angelegt').waitFor();
    const instaTab = s.page.getByRole('tab', { name: /anna\.insta/ });
    assert.equal(await instaTab.getAttribute('aria-selected'), 'true');
    const instaText = s.page.getByLabel('Text für anna.insta');
    assert.equal((await instaText.inputValue()).length, 2500);

    // The autosave: one save 800 ms after the last edit, on the page's clock.
    await s.page.clock.pauseAt(Date.now() + 5000);
    await s.page.clock.runFor(2000);
    const before = saves.length;
    await instaText.fill('Sommer im Büro. Kurz für Instagram.');
    await s.page.clock.runFor(799);
    assert.equal(saves.length, before, 'no save before 800 ms');
    await s.page.clock.runFor(1);
    await until('the save after 800 ms', () => saves.length > before);
    assert.equal(saves.length, before + 1, 'one save after 800 ms');
    assert.equal(saves.at(-1).draft.variants.find((v) => v.text !== undefined).text, 'Sommer im Büro. Kurz für Instagram.');
    await s.page.clock.resume();

    await summary(s.page).filter({ hasText: '2 Kanäle, alles passt.' }).waitFor();
    service.length = 0;
    const go = goButton(s.page);
    assert.match(await go.textContent(), /^\s*Einplanen für /);
    await go.click();
    await toast(s.page, 'Eingeplant für').waitFor();
    await s.page.getByRole('heading', { name: 'Kalender' }).waitFor();

    const steps = service.filter((r) => r.method !== 'GET').map((r) => [r.method, r.path.replace(/[0-9a-f-]{36}/g, '<id>'), r.type]);
    assert.deepEqual(steps, [
      ['POST', '/v1/media', 'application/json'],
      ['PUT', steps[1][1], 'image/jpeg'],
      ['POST', '/v1/media/<id>/complete', null],
      ['POST', '/v1/posts', 'application/json'],
    ]);
    assert.match(steps[1][1], /^\/storage\/v1\/object\/upload\/sign\//);
    const [record] = await drafts(s);
    const sent = JSON.parse(service.find((r) => r.path === '/v1/posts' && r.method === 'POST').body);
    assert.equal(sent.clientRef, `${record.draft.id}@${record.draft.updatedAt}`);
    assert.equal(record.postIds.length, 2, 'the draft records both posts');
    const state = await control('GET', '/state');
    const posts = Object.values(state.posts ?? {}).filter((p) => record.postIds.includes(p.id));
    assert.deepEqual(posts.map((p) => p.state), ['scheduled', 'scheduled']);
    assert.equal(Date.parse(posts[0].sendTime.at) > Date.now(), true);

    // The calendar shows it on tomorrow, the list as planned; opened again, it is scheduled anew
    // in place of its two posts.
    const tomorrow = new Date(Date.parse(posts[0].sendTime.at));
    const day = new Intl.DateTimeFormat('de-DE', { timeZone: 'Europe/Berlin', day: '2-digit', month: '2-digit', year: 'numeric' }).format(tomorrow);
    await s.page.getByRole('group', { name: 'Ansicht' }).getByRole('button', { name: 'Jahr' }).click();
    const dayCell = s.page.locator(`.yday[aria-label="${day}: 1 Beitrag (Eingeplant)"]`);
    if (day.startsWith('01.01.')) await s.page.getByRole('button', { name: 'Weiter' }).click();
    await dayCell.waitFor();
    await s.page.getByRole('button', { name: 'Beiträge' }).click();
    await s.page.getByRole('group', { name: 'Stand' }).getByRole('button', { name: /^Eingeplant/ }).click();
    const row = s.page.locator('.prow').filter({ hasText: 'Sommer im Büro.' });
    await row.locator('.st').filter({ hasText: 'Eingeplant' }).waitFor();
    await row.locator('button.title').click();
    await s.page.getByRole('heading', { name: 'Beitrag bearbeiten' }).waitFor();
    await s.page.locator('.topbar .sub').filter({ hasText: /^Eingeplant · / }).waitFor();
    await summary(s.page).filter({ hasText: '2 Kanäle, alles passt.' }).waitFor();
    // Its draft carries no time of its own (only the proposed one was used), so it opens as "not yet".
    await s.page.getByRole('radio', { name: 'Zu einem bestimmten Zeitpunkt' }).check();
    service.length = 0;
    const sentAgain = s.page.waitForResponse((r) => r.url().endsWith('/v1/posts') && r.request().method() === 'POST');
    await goButton(s.page).click();
    assert.equal((await sentAgain).status(), 200);
    await s.page.getByRole('heading', { name: 'Beiträge' }).waitFor();
    const again = JSON.parse(service.find((r) => r.path === '/v1/posts' && r.method === 'POST').body);
    assert.deepEqual(again.replaces.map((p) => p.id).sort(), [...record.postIds].sort(), 'the new posts replace the two planned ones');
    const [rescheduled] = await drafts(s);
    assert.equal(rescheduled.postIds.length, 2, 'the draft records the two new posts');
    assert.equal(rescheduled.postIds.some((id) => record.postIds.includes(id)), false);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test("a post written wholly in its channel's own version, scheduled from the posts list: the list opens where it is now and shows its text and photo, as do the calendar and the detail", { timeout: 240000 }, async () => {
  const s = await scenario();
  try {
    await control('POST', '/seed', { accounts: [{ email: 'carla@example.org', channels: CHANNELS }] });
    const { page } = s;
    await signIn(page, 'carla@example.org');
    await nav(page, 'Beiträge').click();
    await page.getByRole('heading', { name: 'Beiträge', level: 1 }).waitFor();
    await openNewPost(page);
    await channelBox(page, 'anna.insta').check();
    await page.getByRole('tab', { name: /anna\.insta/ }).click();
    await page.getByRole('checkbox', { name: /^Für anna\.insta anpassen/ }).check();
    await page.getByLabel('Text für anna.insta').fill('Nur für Instagram\nmit Foto');
    await page.locator('.media input[type=file]').first().setInputFiles(photo(s.dir));
    await page.locator('.media img').first().waitFor();
    await summary(page).filter({ hasText: '1 Kanal, alles passt.' }).waitFor();
    await goButton(page).click();
    await toast(page, 'Eingeplant für').waitFor();

    // Back on the list, on the chip of the scheduled post, under its own version's first line.
    await page.getByRole('heading', { name: 'Beiträge', level: 1 }).waitFor();
    const pressed = page.getByRole('group', { name: 'Stand' }).getByRole('button', { pressed: true });
    assert.equal((await pressed.textContent()).trim(), 'Eingeplant 1');
    const row = page.locator('.prow').filter({ has: page.getByRole('button', { name: 'Nur für Instagram', exact: true }) });
    await row.locator('.thumb img').waitFor();
    await shot(page, 'list-after-scheduling.png');

    // The calendar's entry and its detail.
    await nav(page, 'Kalender').click();
    await page.locator('.week').waitFor();
    const slot = page.locator('.slot').filter({ hasText: 'Nur für Instagram' });
    if ((await slot.count()) === 0) await page.getByRole('button', { name: 'Weiter' }).click();
    await slot.click();
    const detail = page.getByRole('dialog', { name: 'Nur für Instagram' });
    await detail.getByText('1 Bild', { exact: false }).waitFor();
    assert.equal(await detail.getByText('nur Text').count(), 0);
    await shot(page, 'detail-own-version.png');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('a scheduling the service refused is sent again with the same client reference and without a second upload', { timeout: 180000 }, async () => {
  const s = await scenario();
  try {
    await control('POST', '/seed', { accounts: [{ email: 'ben@example.org', channels: CHANNELS.slice(0, 1) }] });
    await signIn(s.page, 'ben@example.org');
    const service = serviceLog(s.page);
    await openNewPost(s.page);
    await channelBox(s.page, 'Anna LinkedIn').check();
    await s.page.getByLabel('Text und Bilder gehen an alle Kanäle ohne eigene Fassung.').fill('Mit Bild');
    await s.page.locator('.media input[type=file]').first().setInputFiles(photo(s.dir));
    await s.page.locator('.media img').first().waitFor();
    await summary(s.page).filter({ hasText: '1 Kanal, alles passt.' }).waitFor();

    await control('POST', '/faults', { listener: 'api', method: 'POST', path: '^/v1/posts$', status: 503, body: { error: { code: 'internal', message: 'kurz weg' } } });
    await goButton(s.page).click();
    await s.page.locator('.toast.on.bad').waitFor();
    await s.page.getByRole('heading', { name: 'Neuer Beitrag' }).waitFor();
    await s.page.locator('.toast.on').waitFor({ state: 'detached', timeout: 10000 }).catch(() => {});
    await goButton(s.page).click();
    await toast(s.page, 'Eingeplant für').waitFor();

    const count = (method, re) => service.filter((r) => r.method === method && re.test(r.path)).length;
    assert.equal(count('POST', /^\/v1\/media$/), 1, 'one upload slot');
    assert.equal(count('PUT', /^\/storage\//), 1, 'one PUT');
    const refs = service.filter((r) => r.method === 'POST' && r.path === '/v1/posts').map((r) => JSON.parse(r.body).clientRef);
    assert.equal(refs.length, 2);
    assert.equal(refs[0], refs[1], 'the same client reference both times');
    const [record] = await drafts(s);
    assert.equal(record.postIds.length, 1);
  } finally {
    await s.close();
  }
});

test('a draft changed elsewhere while it is open: the next autosave is refused and closing says so', { timeout: 180000 }, async () => {
  const s = await scenario({ env: { VELMARI_TESTHOST_BRIDGE_SECRET: BRIDGE_SECRET } });
  try {
    await control('POST', '/seed', { accounts: [{ email: 'cleo@example.org', channels: CHANNELS.slice(0, 1) }] });
    await signIn(s.page, 'cleo@example.org');
    const saves = commandCalls(s.page, 'draft_save');
    await openNewPost(s.page);
    await channelBox(s.page, 'Anna LinkedIn').check();
    const text = s.page.getByLabel('Text und Bilder gehen an alle Kanäle ohne eigene Fassung.');
    await text.fill('Meine Fassung');
    await s.page.waitForResponse((r) => r.url().endsWith('/ipc/draft_save'));
    const [stored] = await drafts(s);

    // The native side changes the stored draft, then the bridge reports changed drafts.
    const changed = { ...stored.draft, text: 'Von anderswo', updatedAt: new Date(Date.parse(stored.draft.updatedAt) + 60000).toISOString() };
    const saved = await s.ipc('draft_save', { accountId: await accountOf(s), draft: changed, baseUpdatedAt: stored.draft.updatedAt });
    assert.equal(saved.status, 200, JSON.stringify(saved.value));
    const assistantDraft = {
      id: '0c0c0c0c-0c0c-4c0c-8c0c-0c0c0c0c0c0c',
      channelIds: [],
      text: 'Idee von Claude',
      media: [],
      variants: [],
      sendTime: null,
      origin: { kind: 'assistant', app: 'Claude' },
      createdAt: new Date().toISOString(),
      updatedAt: new Date().toISOString(),
    };
    const events = s.page.waitForResponse((r) => r.url().endsWith('/ipc/drafts_list'));
    const created = await fetch(`${BRIDGE}/v1/drafts`, {
      method: 'POST',
      headers: { authorization: `Bearer ${BRIDGE_SECRET}`, 'content-type': 'application/json' },
      body: JSON.stringify({ draft: assistantDraft }),
    });
    assert.equal(created.status, 201, await created.text());
    await events;

    const before = saves.length;
    await text.fill('Meine Fassung, weiter geschrieben');
    await s.page.getByRole('alert').filter({ hasText: 'Inzwischen anderswo geändert, etwa von Claude: deine Änderungen hier sind nicht gespeichert' }).waitFor();
    assert.equal(saves.length, before + 1);
    await s.page.getByRole('button', { name: 'Zurück' }).click();
    await toast(s.page, 'Der Entwurf wurde inzwischen anderswo geändert, etwa von Claude. Deine letzten Änderungen hier sind nicht gespeichert.').waitFor();
    const after = (await drafts(s)).find((r) => r.draft.id === stored.draft.id);
    assert.equal(after.draft.text, 'Von anderswo', 'the change made elsewhere stays');
  } finally {
    await s.close();
  }
});

test('a draft changed in the store after its autosave is not scheduled: the schedule is refused and nothing is created', { timeout: 180000 }, async () => {
  const s = await scenario();
  try {
    await control('POST', '/seed', { accounts: [{ email: 'dora@example.org', channels: CHANNELS.slice(0, 1) }] });
    await signIn(s.page, 'dora@example.org');
    await openNewPost(s.page);
    await channelBox(s.page, 'Anna LinkedIn').check();
    await s.page.getByLabel('Text und Bilder gehen an alle Kanäle ohne eigene Fassung.').fill('Meine Fassung');
    await s.page.waitForResponse((r) => r.url().endsWith('/ipc/draft_save'));
    await summary(s.page).filter({ hasText: '1 Kanal, alles passt.' }).waitFor();
    const [stored] = await drafts(s);
    assert.equal(stored.draft.text, 'Meine Fassung');

    // A restore or the assistant changes the stored draft after the autosave; nothing is edited here.
    const changed = { ...stored.draft, text: 'Von anderswo', updatedAt: new Date(Date.parse(stored.draft.updatedAt) + 60000).toISOString() };
    const saved = await s.ipc('draft_save', { accountId: await accountOf(s), draft: changed, baseUpdatedAt: stored.draft.updatedAt });
    assert.equal(saved.status, 200, JSON.stringify(saved.value));

    await control('DELETE', '/requests');
    await goButton(s.page).click();
    await s.page.locator('.toast.on.bad').waitFor();
    await s.page.getByRole('alert').filter({ hasText: 'Inzwischen anderswo geändert, etwa von Claude: deine Änderungen hier sind nicht gespeichert' }).waitFor();
    await s.page.getByRole('heading', { name: 'Neuer Beitrag' }).waitFor();
    const sent = (await control('GET', '/requests?listener=api')).requests.filter((r) => r.method === 'POST');
    assert.deepEqual(sent.map((r) => r.path), [], 'no upload and no scheduling request');
    assert.deepEqual(Object.keys((await control('GET', '/state')).posts), [], 'no post on the service');
    const [after] = await drafts(s);
    assert.equal(after.draft.text, 'Von anderswo', 'the change made elsewhere stays');
    assert.deepEqual(after.postIds, []);
  } finally {
    await s.close();
  }
});

// The signed-in account's id, as the page stored its session.
async function accountOf(s) {
  const { value } = await s.ipc('secret_get', { key: STORAGE_KEY });
  return JSON.parse(value).user.id;
}
