// The one end-to-end harness of the repository: every end-to-end test and benchmark starts the
// local stand-in, the test host (velmari-testhost, the real native core behind a loopback HTTP
// transport) and Chromium through it.
//
// Two ways to use it:
// - node:test files (webui/tests/e2e, backup/tests/e2e): `useStandinAndBrowser()` once per file,
//   then `scenario()` per test: a reset stand-in, a fresh test host with its own data folder and a
//   page of the whole application on it, closed with `close()`.
// - scripts with a `main()` of their own (export, calendar mirror, benchmarks): the parts one by
//   one, `startStandin()`, `startTestHost()`, `launchBrowser()`, `modulePage()` (a page of the
//   test host with only the modules the test bundles with `bundleModules()`), and
//   `stopStarted()` at the end.
// Needs VELMARI_TESTHOST (the test host executable; `startTestHost` also takes it as an argument)
// and VELMARI_SOURCE_DIR (the repository, found from this file without it). The stand-in listens
// on its fixed local origins, so a run belongs in a network namespace of its own
// (scripts/isolated-tests.mjs, scripts/in-netns.sh).
import { after, before } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { connect } from 'node:net';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { control } from '../../../standin/test/helpers.mjs';
import { createShellClient, testHostTransport } from '../../src/native/ipc.js';

export { control };
export const SOURCE = process.env.VELMARI_SOURCE_DIR ?? fileURLToPath(new URL('../../../', import.meta.url));
const TESTHOST = process.env.VELMARI_TESTHOST;
export const API = 'http://127.0.0.1:18812';
export const AUTH = 'http://127.0.0.1:18811';
export const KEY = 'e2e-session-spine-key';
export const STORAGE_KEY = 'sb-127-auth-token';
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

// Every process started here, for stopStarted.
const started = [];

// Starts a process and resolves with it once a line of its output matches `ready` (at once with
// `ready` null, for a process that says nothing when it is ready). One that does not get there
// within 90 s (a loaded machine) is killed, so that it cannot keep the test file from ending.
// `cwd` is its working folder (this process's without it); `input` is written to its standard
// input, which is then closed (none without it); `onLine` sees every line it writes, on either
// stream, for as long as it runs.
export function startProcess(command, args, ready, env = process.env, { cwd, input, onLine: seeLine = () => {} } = {}) {
  const child = spawn(command, args, { env, cwd, stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
  started.push(child);
  if (input !== undefined) child.stdin.end(input);
  let output = '';
  return new Promise((resolve, reject) => {
    const done = (m) => resolve({ child, match: m, output: () => output });
    const timer = ready ? setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${command} did not start:\n${output}`));
    }, 90000) : null;
    const onLine = (line) => {
      output += `${line}\n`;
      seeLine(line);
      const m = ready?.exec(line);
      if (m) {
        clearTimeout(timer);
        done(m);
      }
    };
    createInterface({ input: child.stdout }).on('line', onLine);
    createInterface({ input: child.stderr }).on('line', onLine);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended (${code}):\n${output}`));
    });
    if (!ready) done(null);
  });
}

// Asks `probe` (which may answer at once or resolve later) every `every` ms until it gives
// something truthy, and resolves with that; after `ms` without, fails with "timed out waiting for
// <what>".
export async function until(what, probe, { ms = 10000, every = 20 } = {}) {
  const end = Date.now() + ms;
  for (;;) {
    const found = await probe();
    if (found) return found;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// Whether something takes a connection on the bridge's port (127.0.0.1:47811).
export const bridgePortAnswers = () =>
  new Promise((resolve) => {
    const socket = connect(47811, '127.0.0.1');
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });

export const requests = async (path) => (await control('GET', `/requests?path=${encodeURIComponent(path)}`)).requests;

// Ends every process started here (the stand-in, test hosts); for scripts, at their end.
export function stopStarted() {
  for (const child of started.splice(0)) child.kill('SIGTERM');
}

// A script's `main()` to its end: every process started here stopped, then `cleanup()`, and the
// process's status 0, or 1 with the failure on standard error.
export function runMain(main, cleanup = () => {}) {
  return main()
    .then(() => 0, (e) => {
      console.error(e);
      return 1;
    })
    .then((status) => {
      stopStarted();
      cleanup();
      process.exit(status);
    });
}

// The stand-in of the service, in memory, on its fixed local origins; `onLine` sees each line it
// writes (the sign-in codes it sends among them).
export function startStandin({ onLine } = {}) {
  return startProcess(process.execPath, [join(SOURCE, 'standin/main.mjs'), '--memory'], /velmari stand-in ready/, process.env, { onLine });
}

// Debian's Chromium, headless; `chromiumArgs` are added to the harness's.
export function launchBrowser({ chromiumArgs = [] } = {}) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: [...CHROMIUM_ARGS, ...chromiumArgs] });
}

// A test host on `dataDir` on a free port, with the invoke key `key`; `args` and `env` add to its
// command line and environment. Resolves with {child, base (its http://127.0.0.1:<port>),
// output() (every line it has written so far, both streams), shell (a client of its commands)}.
export async function startTestHost({ dataDir, key = KEY, args = [], env = {}, testhost = TESTHOST }) {
  const host = await startProcess(
    testhost,
    ['--data-dir', dataDir, '--port', '0', ...args],
    /listening on (http:\/\/127\.0\.0\.1:\d+)/,
    { ...process.env, VELMARI_TESTHOST_KEY: key, ...env },
  );
  const base = host.match[1];
  return { ...host, base, shell: createShellClient(testHostTransport({ key, base })) };
}

// Ends a process started here and resolves once it has gone.
export function stopProcess(child, signal = 'SIGTERM') {
  const gone = new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once('exit', resolve)));
  child.kill(signal);
  return gone;
}

// The page's own modules bundled for the local build variant into one script: `contents` imports
// from the repository's root (`./webui/src/...`) and sets what the test calls on `window`.
export async function bundleModules(contents) {
  const esbuild = await import('esbuild');
  const built = await esbuild.build({
    stdin: { contents, resolveDir: SOURCE },
    bundle: true,
    format: 'iife',
    conditions: ['velmari-local'],
    write: false,
  });
  return built.outputFiles[0].text;
}

// A page of the test host at `base` that runs `script` (bundleModules) beside the served page, with
// the invoke key set as the application's transport expects it; the page's console goes to ours.
export async function modulePage(browser, { base, key = KEY, script }) {
  const context = await browser.newContext({ bypassCSP: true });
  await context.addInitScript(`window.__VELMARI_TESTHOST__ = ${JSON.stringify({ key, base })};`);
  const page = await context.newPage();
  page.on('console', (m) => console.log(`page: ${m.text()}`));
  await page.goto(`${base}/`);
  await page.addScriptTag({ content: script });
  return page;
}

// A client of the stand-in's /v1 API as the desktop with `token`: the answer's JSON, or throws.
export function serviceApi(token) {
  return async (method, path, body) => {
    const res = await fetch(`${API}/v1${path}`, {
      method,
      headers: { authorization: `Bearer ${token}`, 'x-velmari-client': 'desktop', 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  };
}

// Starts the stand-in and Chromium before the file's tests and stops them after;
// `chromiumArgs` are added to the browser's.
let standin;
let browser;
export function useStandinAndBrowser({ chromiumArgs = [] } = {}) {
  before(async () => {
    standin = await startStandin();
    browser = await launchBrowser({ chromiumArgs });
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
  const host = await startTestHost({ dataDir: join(dir, 'data'), env: { ASAN_OPTIONS: 'detect_leaks=0', ...env } });
  const base = host.base;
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
// The navigation's button whose name starts with `name` (a count may follow it).
export const nav = (page, name) => page.getByRole('navigation').getByRole('button', { name: new RegExp(`^${name}`) });
// The toast showing with `text`.
export const toast = (page, text) => page.locator('.toast.on').filter({ hasText: text });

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
