// The session spine end to end: the real page in Chromium (playwright-core), served by
// velmari-testhost (the real native core, local build variant) against the local stand-in of the
// service. Each scenario starts from a reset stand-in and a fresh data folder.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's origins are
// fixed ports).
// Needs VELMARI_TESTHOST (the test host executable) and VELMARI_SOURCE_DIR.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const SOURCE = process.env.VELMARI_SOURCE_DIR;
const TESTHOST = process.env.VELMARI_TESTHOST;
const CONTROL = 'http://127.0.0.1:18819';
const API = 'http://127.0.0.1:18812';
const KEY = 'e2e-session-spine-key';
const STORAGE_KEY = 'sb-127-auth-token';

// Starts a process and resolves with it once a line of its output matches `ready`.
function startProcess(command, args, ready, env = process.env) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} did not start:\n${output}`)), 30000);
    const onLine = (line) => {
      output += `${line}\n`;
      const m = ready.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve({ child, match: m, output: () => output });
      }
    };
    createInterface({ input: child.stdout }).on('line', onLine);
    createInterface({ input: child.stderr }).on('line', onLine);
    child.on('exit', (code) => reject(new Error(`${command} ended (${code}):\n${output}`)));
  });
}

async function control(method, path, body) {
  const res = await fetch(`${CONTROL}${path}`, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

let standin;
let browser;
before(async () => {
  standin = await startProcess(process.execPath, [join(SOURCE, 'standin/main.mjs'), '--memory'], /velmari stand-in ready/);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
});
after(async () => {
  await browser?.close();
  standin?.child.kill('SIGTERM');
});

// A reset stand-in, a fresh test host and data folder, and a page of the application on it.
async function scenario() {
  await control('POST', '/reset');
  const dir = mkdtempSync(join(tmpdir(), 'velmari-e2e-'));
  const host = await startProcess(
    TESTHOST,
    ['--data-dir', join(dir, 'data'), '--port', '0'],
    /listening on (http:\/\/127\.0\.0\.1:\d+)/,
    { ...process.env, VELMARI_TESTHOST_KEY: KEY, ASAN_OPTIONS: 'detect_leaks=0' },
  );
  const base = host.match[1];
  const context = await browser.newContext({ locale: 'de-DE', timezoneId: 'Europe/Berlin' });
  await context.addInitScript((key) => {
    window.__VELMARI_TESTHOST__ = { key };
  }, KEY);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(base);
  const ipc = async (command, args = {}) => {
    const res = await fetch(`${base}/ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-invoke-key': KEY },
      body: JSON.stringify(args),
    });
    const text = await res.text();
    return { status: res.status, value: text ? JSON.parse(text) : null };
  };
  const secondLaunch = (args) =>
    fetch(`${base}/second-instance`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-invoke-key': KEY },
      body: JSON.stringify({ args: ['/usr/bin/velmari', ...args], cwd: '/' }),
    });
  return {
    page,
    dir,
    ipc,
    secondLaunch,
    errors,
    async close() {
      await context.close();
      host.child.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

const requests = async (path) => (await control('GET', `/requests?path=${encodeURIComponent(path)}`)).requests;

const syncLine = (page) => page.getByRole('status').filter({ has: page.locator('.dot') });

async function askCode(page, email) {
  await page.getByLabel('E-Mail-Adresse').fill(`  ${email} `);
  await page.getByRole('button', { name: 'Code senden' }).click();
  await page.getByText(`Wir haben einen Code an ${email} geschickt.`).waitFor();
  return (await control('GET', `/codes?email=${encodeURIComponent(email)}`)).code;
}

async function signIn(page, email) {
  const code = await askCode(page, email);
  await page.getByLabel('Code aus der E-Mail').fill(`${code.slice(0, 3)} ${code.slice(3)}`);
  await page.getByRole('button', { name: 'Anmelden', exact: true }).click();
  await page.getByRole('heading', { name: 'Kalender' }).waitFor();
  await syncLine(page).filter({ hasText: 'Alles gespeichert' }).waitFor();
}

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
    const link = (await fetch(authorizeUrl, { redirect: 'manual' })).headers.get('location');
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
