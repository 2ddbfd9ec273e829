// The update checks end to end: the real page in Chromium on velmari-testhost, whose update
// commands ask the stand-in's release storage with the local variant's updater settings. With the
// stand-in's default manifest (the running version) the start's check says nothing and the
// settings' check says the application is up to date; with a newer signed release offered on the
// control port, the update notice shows on the sign-in screen and above the views, and the
// settings offer it. Snapshots go to ci-artifacts/velmari-update/.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (see harness.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { SOURCE, control, nav, requests, scenario, signIn, useStandinAndBrowser } from './harness.mjs';

useStandinAndBrowser();

const SHOTS = join(SOURCE, 'ci-artifacts', 'velmari-update');
mkdirSync(SHOTS, { recursive: true });
const MANIFEST = '/storage/v1/object/public/desktop-releases/updates/';
const VERSION = '0.2.14';

const notice = (page) => page.getByRole('status').filter({ hasText: 'Neue Version 0.2.15 ist da' });
const updateBlock = (page) => page.locator('.update-block');

test('with nothing newer: no notice at start, and the settings show the version and that it is the newest', { timeout: 120000 }, async () => {
  const s = await scenario({ viewport: { width: 1280, height: 820 } });
  try {
    await signIn(s.page, 'hanna@example.org');
    await nav(s.page, 'Einstellungen').click();
    const block = updateBlock(s.page);
    await block.getByText(`Version ${VERSION}`, { exact: true }).waitFor();
    assert.equal(await s.page.getByText('Neue Version').count(), 0);
    const asked = (await requests(MANIFEST)).filter((r) => r.method === 'GET');
    assert.equal(asked.length, 1, 'one check at start');
    assert.equal(asked[0].status, 200);
    await block.getByRole('button', { name: 'Nach Updates suchen' }).click();
    await block.getByText('Du hast die neueste Version.').waitFor();
    assert.equal((await requests(MANIFEST)).length, 2);
    await s.page.screenshot({ path: join(SHOTS, 'settings-current.png') });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('a newer signed release on the release storage: the notice on the sign-in screen, above the views and in the settings', { timeout: 120000 }, async () => {
  await control('POST', '/reset');
  const offered = await control('POST', '/release', { version: '0.2.15', pubDate: '2026-05-01T08:00:00Z' });
  assert.equal(offered.version, '0.2.15');
  const s = await scenario({ reset: false, viewport: { width: 1280, height: 820 } });
  try {
    await notice(s.page).waitFor();
    assert.equal(await s.page.getByRole('heading', { name: 'Anmelden' }).count(), 1);
    await s.page.screenshot({ path: join(SHOTS, 'signin-notice.png') });

    await signIn(s.page, 'ida@example.org');
    const top = s.page.locator('main .top-area');
    await top.getByRole('status').filter({ hasText: 'Neue Version 0.2.15 ist da' }).waitFor();
    await top.getByRole('button', { name: 'Jetzt aktualisieren' }).waitFor();
    await s.page.screenshot({ path: join(SHOTS, 'window-notice.png') });

    await nav(s.page, 'Einstellungen').click();
    const block = updateBlock(s.page);
    await block.getByText(`Version ${VERSION}`, { exact: true }).waitFor();
    await block.getByText('Version 0.2.15 ist bereit.').waitFor();
    await block.getByRole('button', { name: 'Jetzt aktualisieren' }).waitFor();
    await s.page.screenshot({ path: join(SHOTS, 'settings-available.png') });
    // One check at start for the page's life so far; signing in asks nothing again.
    assert.equal((await requests(MANIFEST)).length, 1);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
