// The session spine end to end: the real page in Chromium (playwright-core), served by
// velmari-testhost (the real native core, local build variant) against the local stand-in of the
// service. Each scenario starts from a reset stand-in and a fresh data folder.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's origins are
// fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { API, STORAGE_KEY, askCode, control, requests, scenario, signIn, syncLine, useStandinAndBrowser } from './harness.mjs';

useStandinAndBrowser();

const reloadNow = (page) => page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));

test('sign-in: a wrong code is refused, the right one signs in, accepts the terms and opens the profile', { timeout: 120000 }, async () => {
  const s = await scenario();
  try {
    const code = await askCode(s.page, 'ada@example.org');
    const wrong = code === '000000' ? '111111' : '000000';
    await s.page.getByLabel('Code aus der E-Mail').fill(wrong);
    await s.page.getByRole('button', { name: 'Anmelden', exact: true }).click();
    await s.page.getByText('Der Code ist falsch oder abgelaufen.').waitFor();

    await s.page.getByLabel('Code aus der E-Mail').fill(code);
    await s.page.getByRole('button', { name: 'Anmelden', exact: true }).click();
    await s.page.getByRole('heading', { name: 'Kalender' }).waitFor();
    await s.page.getByRole('navigation', { name: 'Navigation' }).waitFor();
    await syncLine(s.page).filter({ hasText: 'Alles gespeichert' }).waitFor();
    await s.page.getByText('ada@example.org').waitFor();

    const terms = await requests('/v1/me/terms');
    assert.equal(terms.filter((r) => r.method === 'POST' && r.status >= 200 && r.status < 300).length, 1, 'the initial terms were accepted');
    const me = (await requests('/v1/me')).filter((r) => r.method === 'GET' && r.status === 200);
    assert.ok(me.length >= 2, 'the account was read');
    for (const r of me) {
      assert.equal(r.headers['x-velmari-client'], 'desktop');
      assert.match(r.headers.authorization, /^Bearer [\w-]+\.[\w-]+\.[\w-]+$/);
    }
    const accountId = (await s.ipc('secret_get', { key: STORAGE_KEY })).value;
    const user = JSON.parse(accountId).user.id;
    assert.ok(existsSync(join(s.dir, 'data', 'accounts', user, 'velmari.db')), 'profile_open created the profile');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('a reload of the page restores the session, refreshing an expired token first', { timeout: 120000 }, async () => {
  const s = await scenario();
  try {
    await control('POST', '/settings', { tokenLifetimeSec: 5 });
    await signIn(s.page, 'ben@example.org');
    const before = JSON.parse((await s.ipc('secret_get', { key: STORAGE_KEY })).value).access_token;
    await new Promise((r) => setTimeout(r, 6000));
    await control('DELETE', '/requests');
    await s.page.reload();
    await s.page.getByRole('heading', { name: 'Kalender' }).waitFor();
    await syncLine(s.page).filter({ hasText: 'Alles gespeichert' }).waitFor();
    const refreshed = (await requests('/auth/v1/token')).filter((r) => r.method === 'POST' && r.status === 200);
    assert.ok(refreshed.length >= 1, 'the token was refreshed');
    const me = (await requests('/v1/me')).filter((r) => r.method === 'GET');
    assert.ok(me.length >= 1);
    assert.ok(me.every((r) => r.headers.authorization !== `Bearer ${before}`), 'the requests carry the new token');
    assert.ok(me.every((r) => r.status === 200));
  } finally {
    await s.close();
  }
});

test('a 401 during a reload signs out on this computer', { timeout: 120000 }, async () => {
  const s = await scenario();
  try {
    await signIn(s.page, 'cleo@example.org');
    await control('POST', '/faults', { listener: 'api', method: 'GET', path: '^/v1/channels', status: 401, body: { error: { code: 'unauthorized', message: 'abgelaufen' } } });
    await reloadNow(s.page);
    await s.page.getByRole('heading', { name: 'Anmelden' }).waitFor();
    assert.equal(await s.page.getByRole('navigation').count(), 0);
  } finally {
    await s.close();
  }
});

test('a dropped connection shows the no-connection state, and the retry recovers', { timeout: 120000 }, async () => {
  const s = await scenario();
  try {
    await signIn(s.page, 'dora@example.org');
    // Every time: the browser sends a request again once when its connection drops.
    await control('POST', '/faults', { listener: 'api', method: 'GET', path: '^/v1/notices', drop: true, times: 0 });
    await reloadNow(s.page);
    await syncLine(s.page).filter({ hasText: 'Keine Verbindung' }).waitFor();
    const alert = s.page.getByRole('alert').filter({ hasText: 'Laden hat nicht geklappt.' });
    await alert.getByText('Keine Verbindung zum Server.').waitFor();
    await control('DELETE', '/faults');
    await alert.getByRole('button', { name: 'Noch einmal versuchen' }).click();
    await syncLine(s.page).filter({ hasText: 'Alles gespeichert' }).waitFor();
    assert.equal(await alert.count(), 0);
  } finally {
    await s.close();
  }
});

test('a local sign-out removes every stored item of the session', { timeout: 120000 }, async () => {
  const s = await scenario();
  try {
    await signIn(s.page, 'emil@example.org');
    assert.notEqual((await s.ipc('secret_get', { key: STORAGE_KEY })).value, null);
    await s.page.getByRole('button', { name: 'Einstellungen' }).click();
    await s.page.getByRole('tab', { name: 'Konto' }).click();
    await s.page.getByRole('button', { name: 'Abmelden', exact: true }).click();
    await s.page.getByRole('heading', { name: 'Anmelden' }).waitFor();
    for (const suffix of ['', '-user', '-code-verifier', '-flows-code-verifier']) {
      assert.equal((await s.ipc('secret_get', { key: `${STORAGE_KEY}${suffix}` })).value, null, `item ${suffix || 'session'}`);
    }
    const logout = await requests('/auth/v1/logout');
    assert.equal(logout.filter((r) => r.method === 'POST' && r.path.includes('scope=local')).length, 1);
    await s.page.reload();
    await s.page.getByRole('heading', { name: 'Anmelden' }).waitFor();
  } finally {
    await s.close();
  }
});

test('a channel link of a second launch opens the channels; an unsolicited Google code is ignored', { timeout: 120000 }, async () => {
  const s = await scenario();
  try {
    await signIn(s.page, 'finn@example.org');
    const token = JSON.parse((await s.ipc('secret_get', { key: STORAGE_KEY })).value).access_token;
    const start = await fetch(`${API}/v1/connections/linkedin/start`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'x-velmari-client': 'desktop', 'content-type': 'application/json' },
      body: JSON.stringify({ client: 'desktop' }),
    });
    const { authorizeUrl } = await start.json();
    // The connection's end page leads back to the application with its one button.
    const page = await (await fetch(authorizeUrl, { redirect: 'manual' })).text();
    const link = /<a class="back" id="back" href="([^"]*)">/.exec(page)?.[1]?.replaceAll('&amp;', '&');
    assert.match(link, /^velmari:\/\/connected\?code=.+&provider=linkedin$/);

    await s.secondLaunch([link]);
    await s.page.getByRole('button', { name: 'Kanäle', exact: true }).and(s.page.locator('[aria-current="page"]')).waitFor();
    const redeemed = (await requests('/v1/connections/redeem')).filter((r) => r.method === 'POST');
    assert.equal(redeemed.length, 1);
    assert.equal(redeemed[0].status, 200);

    await s.secondLaunch(['velmari://connected?code=abcdefghijklmnopqrstu&provider=google']);
    await s.page.getByText('Dieser Link ist unvollständig oder abgelaufen.').waitFor();
    assert.equal((await requests('/v1/calendar/google/redeem')).length, 0, 'nothing was redeemed');
  } finally {
    await s.close();
  }
});
