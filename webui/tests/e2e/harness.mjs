// What the end-to-end tests of the web user interface share: the local stand-in and one Chromium
// for a test file, and per scenario a reset stand-in, a fresh test host with its own data folder
// and a page of the application on it.
// Needs VELMARI_TESTHOST (the test host executable) and VELMARI_SOURCE_DIR.
import { after, before } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export const SOURCE = process.env.VELMARI_SOURCE_DIR;
const TESTHOST = process.env.VELMARI_TESTHOST;
const CONTROL = 'http://127.0.0.1:18819';
export const API = 'http://127.0.0.1:18812';
export const AUTH = 'http://127.0.0.1:18811';
export const KEY = 'e2e-session-spine-key';
export const STORAGE_KEY = 'sb-127-auth-token';

// Starts a process and resolves with it once a line of its output matches `ready`. One that does
// not get there within 90 s (a loaded machine) is killed, so that it cannot keep the test file
// from ending.
export function startProcess(command, args, ready, env = process.env) {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${command} did not start:\n${output}`));
    }, 90000);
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
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended (${code}):\n${output}`));
    });
  });
}

export async function control(method, path, body) {
  const res = await fetch(`${CONTROL}${path}`, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`control ${method} ${path}: ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

export const requests = async (path) => (await control('GET', `/requests?path=${encodeURIComponent(path)}`)).requests;

// Starts the stand-in and Chromium before the file's tests and stops them after;
// `chromiumArgs` are added to the browser's.
let standin;
let browser;
export function useStandinAndBrowser({ chromiumArgs = [] } = {}) {
  before(async () => {
    standin = await startProcess(process.execPath, [join(SOURCE, 'standin/main.mjs'), '--memory'], /velmari stand-in ready/);
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', ...chromiumArgs],
    });
  });
  after(async () => {
    await browser?.close();
    standin?.child.kill('SIGTERM');
  });
}

// A reset stand-in (then `seed` when given), a fresh test host and data folder, and a page of the
// application on it. `reset` false keeps the stand-in as it is (a second computer of the same
// user); `env` adds to the test host's environment; `clock` installs the page clock before the
// page loads, so that a scenario can drive the page's timers. `routes` maps a path prefix on the
// test host to a handler of the page's requests there. `ipc` answers raw answers as bytes;
// `ipcRaw` sends a raw body.
export async function scenario({ seed, locale = 'de-DE', timezoneId = 'Europe/Berlin', viewport, reset = true, env = {}, clock = false, routes = {} } = {}) {
  if (reset) await control('POST', '/reset');
  const seeded = seed ? await control('POST', '/seed', seed) : null;
  const dir = mkdtempSync(join(tmpdir(), 'velmari-e2e-'));
  const host = await startProcess(
    TESTHOST,
    ['--data-dir', join(dir, 'data'), '--port', '0'],
    /listening on (http:\/\/127\.0\.0\.1:\d+)/,
    { ...process.env, VELMARI_TESTHOST_KEY: KEY, ASAN_OPTIONS: 'detect_leaks=0', ...env },
  );
  const base = host.match[1];
  const context = await browser.newContext({ locale, timezoneId, ...(viewport ? { viewport } : {}) });
  await context.addInitScript((key) => {
    window.__VELMARI_TESTHOST__ = { key };
  }, KEY);
  for (const [prefix, handler] of Object.entries(routes)) await context.route(`${base}${prefix}**`, handler);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  // The addresses the page asked the shell to open in the browser.
  const opened = [];
  page.on('request', (r) => {
    if (r.url().endsWith(`/ipc/${encodeURIComponent('plugin:opener|open_url')}`)) opened.push(JSON.parse(r.postData()).url);
  });
  if (clock) await page.clock.install();
  const consoleErrors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  await page.goto(base);
  const post = (command, body, headers) =>
    fetch(`${base}/ipc/${encodeURIComponent(command)}`, { method: 'POST', headers: { ...headers, 'x-invoke-key': KEY }, body });
  const answer = async (res) => {
    if ((res.headers.get('content-type') ?? '').startsWith('application/octet-stream')) {
      return { status: res.status, value: new Uint8Array(await res.arrayBuffer()) };
    }
    const text = await res.text();
    return { status: res.status, value: text ? JSON.parse(text) : null };
  };
  const ipc = async (command, args = {}) => answer(await post(command, JSON.stringify(args), { 'content-type': 'application/json' }));
  const ipcRaw = async (command, bytes, headers) => answer(await post(command, bytes, { ...headers, 'content-type': 'application/octet-stream' }));
  const secondLaunch = (args) =>
    fetch(`${base}/second-instance`, {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-invoke-key': KEY },
      body: JSON.stringify({ args: ['/usr/bin/velmari', ...args], cwd: '/' }),
    });
  return {
    page,
    base,
    dir,
    ipc,
    ipcRaw,
    consoleErrors,
    seeded,
    secondLaunch,
    errors,
    opened,
    async close() {
      await context.close();
      host.child.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export const syncLine = (page) => page.getByRole('status').filter({ has: page.locator('.dot') });

export async function askCode(page, email) {
  await page.getByLabel('E-Mail-Adresse').fill(`  ${email} `);
  await page.getByRole('button', { name: 'Code senden' }).click();
  await page.getByText(`Wir haben einen Code an ${email} geschickt.`).waitFor();
  return (await control('GET', `/codes?email=${encodeURIComponent(email)}`)).code;
}

export async function signIn(page, email) {
  const code = await askCode(page, email);
  await page.getByLabel('Code aus der E-Mail').fill(`${code.slice(0, 3)} ${code.slice(3)}`);
  await page.getByRole('button', { name: 'Anmelden', exact: true }).click();
  await page.getByRole('heading', { name: 'Kalender' }).waitFor();
  await syncLine(page).filter({ hasText: 'Alles gespeichert' }).waitFor();
}
