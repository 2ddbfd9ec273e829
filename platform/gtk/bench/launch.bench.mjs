// Launch to the posts list: from the exec of the real velmari window (velmari-launchbench: the
// local variant's built web user interface with the launch probe first in its document, secrets in
// the session's keyring) until the posts list of a signed-in account with 2,500 entries is drawn
// (the probe's "velmari-test:drawn:" title: the rows are in the list and two animation frames
// have passed since the sync line showed the reload done). The account is the posts figures' one
// (webui/tests/e2e/bench/postsSeed.mjs): 2,000 service posts in the stand-in, 500 local drafts in
// the profile's database, saved through velmari-testhost's commands; the session lies in the
// keyring before the clock starts, as a kept sign-in does.
//
// Anchor, asked in turns with ours: the bare WebKitGTK window's first paint of the window test's
// page (velmari-bare-window, the anchor of WindowLaunchToFirstPaint) plus the stand-in's own time
// for the requests the reload makes, asked by a plain node:http client on fresh connections with
// the reload's own order (the account, channels and notices at once, beside the posts pages one
// after another) and the headers the window sent. A run's ratio is ours over that sum.
//
// It starts its own Xvfb, a private session bus with an unlocked gnome-keyring in a temporary home,
// and, through the end-to-end harness (webui/tests/e2e/harness.mjs), the stand-in (fixed ports:
// run it in a network namespace of its own) and the test host, and ends them all.
//
//   VELMARI_BUILD_DIR=build/release scripts/in-netns.sh node platform/gtk/bench/launch.bench.mjs
// Prints the phases of the page's start (medians over the runs) and one JSON line {name, ratio,
// anchor, runs, detail} (scripts/bench.py reads it). VELMARI_BENCH_RUNS runs (default 5), after
// one warm-up run of each side.
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { Agent, request } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { control, startProcess, startStandin, startTestHost, stopProcess, stopStarted, until } from '../../../webui/tests/e2e/harness.mjs';
import { reportOf } from '../tests/window_support.mjs';
import { CHANNELS, DRAFTS, postSpecs, saveDrafts } from '../../../webui/tests/e2e/bench/postsSeed.mjs';

const root = fileURLToPath(new URL('../../../', import.meta.url));
const build = resolve(root, process.env.VELMARI_BUILD_DIR ?? 'build/release');
const PROGRAM = process.env.VELMARI_LAUNCHBENCH_BIN ?? join(build, 'velmari-launchbench');
const BARE = join(build, 'platform', 'gtk', 'velmari-bare-window');
const BARE_PAGE = join(build, 'windowtest', 'page');
const TESTHOST = join(build, 'platform', 'testhost', 'velmari-testhost');
const RUNS = Number(process.env.VELMARI_BENCH_RUNS ?? 5);
const IDENTIFIER = 'app.velmari-launchbench.desktop';
// The session's item: "sb-" + the first label of the sign-in host (127.0.0.1) + "-auth-token".
const SESSION_ITEM = 'sb-127-auth-token';
const API = 'http://127.0.0.1:18812';
const EMAIL = 'start@example.org';
const WINDOW_LIMIT_MS = 90_000;
// The reload's service requests (the account, channels, posts pages and notices).
const RELOAD_PATHS = ['/v1/me', '/v1/channels', '/v1/posts', '/v1/notices'];

const now = () => performance.timeOrigin + performance.now();
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const span = (xs) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)}`;

const dir = mkdtempSync(join(tmpdir(), 'velmari-launch-bench-'));
const env = {
  PATH: process.env.PATH,
  HOME: join(dir, 'home'),
  XDG_DATA_HOME: join(dir, 'data'),
  XDG_CONFIG_HOME: join(dir, 'config'),
  XDG_CACHE_HOME: join(dir, 'cache'),
  XDG_RUNTIME_DIR: join(dir, 'run'),
  LANGUAGE: 'de_DE',
  LANG: 'C.UTF-8',
};
for (const d of ['home', 'data', 'config', 'cache']) mkdirSync(join(dir, d), { recursive: true });
mkdirSync(join(dir, 'run'), { mode: 0o700 });

const children = [];
const verbose = process.env.VELMARI_BENCH_VERBOSE === '1';
const say = (text) => {
  if (verbose) console.error(`launch benchmark: ${text}`);
};
// A helper process of the benchmark's (Xvfb, the session bus, the keyring), started through the
// harness in the benchmark's environment once `ready` (a line of its output; null: at once) came;
// what it writes goes to our standard error when VELMARI_BENCH_VERBOSE is 1. Resolves with
// {child, match}.
async function start(command, args, ready, { input } = {}) {
  const started = await startProcess(command, args, ready, env, { input, onLine: verbose ? (line) => console.error(line) : undefined });
  children.push(started.child);
  return started;
}

async function startDisplay() {
  const { match } = await start('Xvfb', ['-displayfd', '1', '-screen', '0', '1400x900x24', '-nolisten', 'tcp'], /^\s*(\d+)\s*$/);
  env.DISPLAY = `:${match[1]}`;
}

// A private session bus, and gnome-keyring's Secret Service on it with an unlocked login keyring
// under the temporary home.
async function startBusAndKeyring() {
  const { match } = await start('dbus-daemon', ['--session', '--nofork', '--print-address=1'], /^\s*(unix:\S+)\s*$/);
  env.DBUS_SESSION_BUS_ADDRESS = match[1];
  const { child: keyring } = await start('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], null, { input: 'velmari-bench' });
  // Asked without activating anything, so that the bus never starts a keyring of its own first.
  const owned = () =>
    spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env, encoding: 'utf8', timeout: 5000 }).stdout ?? '';
  const onBus = () => {
    if (/boolean true/.test(owned())) return true;
    if (keyring.exitCode !== null) throw new Error('the keyring did not come up on the private bus');
    return false;
  };
  await until('the keyring on the private bus', onBus, { ms: 10000, every: 50 });
}

// The drafts, through the application's own commands on the profile folder the window opens.
async function seedDrafts(specs, seeded) {
  const { child, shell } = await startTestHost({
    dataDir: join(env.XDG_DATA_HOME, IDENTIFIER),
    key: randomBytes(16).toString('hex'),
    env,
    testhost: TESTHOST,
  });
  try {
    await shell.invoke('profile_open', { accountId: seeded.accountId });
    await saveDrafts((command, args) => shell.invoke(command, args), specs, seeded);
    const listed = await shell.invoke('drafts_list');
    if (!Array.isArray(listed) || listed.length !== DRAFTS) throw new Error(`the profile holds ${listed?.length} drafts, not ${DRAFTS}`);
  } finally {
    await stopProcess(child);
  }
}

// The kept sign-in: the session the stand-in issued, as the sign-in client stores it.
function storeSession(session) {
  const args = ['store', '--label', `${IDENTIFIER} ${SESSION_ITEM}`, 'xdg:schema', 'app.velmari.GenericPassword',
    'service', IDENTIFIER, 'account', SESSION_ITEM];
  const stored = spawnSync('secret-tool', args, { env, input: JSON.stringify(session), encoding: 'utf8', timeout: 20000 });
  if (stored.status !== 0) throw new Error(`secret-tool store: ${stored.error?.message ?? stored.stderr}`);
}

// One start of a window: the milliseconds from its exec to the first line that `done` matches,
// with that match and the page's "done" report (ours). Ours closes itself after its report (and
// its snapshot, when asked for); a window started with `endAtLine` is ended once the line came.
async function launch(command, args, done, { extraEnv = {}, endAtLine = false } = {}) {
  const t0 = now();
  const child = spawn(command, args, { env: { ...env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  const end = () => {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // already gone
    }
  };
  let stderr = '';
  child.stderr.on('data', (d) => (stderr = (stderr + d).slice(-6000)));
  const exited = new Promise((ok) => child.on('exit', ok));
  const timer = setTimeout(end, WINDOW_LIMIT_MS);
  let ms = null;
  let seen = null;
  let report = null;
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (ms === null) {
      const m = done(line);
      if (m) {
        ms = now() - t0;
        seen = m;
        if (endAtLine) end();
      }
    }
    const step = reportOf(line);
    if (step?.step === 'done') report = step.value;
  });
  await exited;
  clearTimeout(timer);
  end(); // the web process's helpers, should any outlive the window
  if (ms === null) throw new Error(`${command} did not report (exit ${child.exitCode}); stderr:\n${stderr}`);
  return { ms, seen, report, t0 };
}

const ours = (extraEnv) =>
  launch(PROGRAM, [], (l) => /^velmari-test:(drawn|failed):(.*)$/.exec(l), { extraEnv }).then((r) => {
    if (r.seen[1] === 'failed') throw new Error(`the probe failed: ${r.seen[2]}`);
    return { ...r, summary: JSON.parse(r.seen[2]) };
  });
const bare = () => launch(BARE, [BARE_PAGE], (l) => l.startsWith('velmari-test:painted:'), { endAtLine: true });
// The reload's requests as the window sent them (recorded by the stand-in): the posts pages in
// their order, the others by path.
async function reloadRequests() {
  const { requests } = await control('GET', '/requests?listener=api');
  const reload = requests.filter((r) => r.method === 'GET' && RELOAD_PATHS.includes(r.path.split('?')[0]));
  const headers = (h) => Object.fromEntries(Object.entries(h).filter(([k]) => !['host', 'connection', 'content-length'].includes(k)));
  return {
    pages: reload.filter((r) => r.path.startsWith('/v1/posts')).map((r) => ({ path: r.path, headers: headers(r.headers) })),
    others: reload.filter((r) => !r.path.startsWith('/v1/posts')).map((r) => ({ path: r.path, headers: headers(r.headers) })),
    all: requests,
  };
}

function get(agent, { path, headers }) {
  return new Promise((ok, fail) => {
    const req = request(`${API}${path}`, { agent, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => (res.statusCode === 200 ? ok(Buffer.concat(chunks)) : fail(new Error(`${path}: ${res.statusCode}`))));
    });
    req.on('error', fail);
    req.end();
  });
}

// The stand-in's time for the reload's requests: the pages one after another beside the others.
async function replay(set) {
  const agent = new Agent({ keepAlive: true });
  const t0 = now();
  await Promise.all([
    (async () => {
      for (const page of set.pages) await get(agent, page);
    })(),
    ...set.others.map((r) => get(agent, r)),
  ]);
  const ms = now() - t0;
  agent.destroy();
  return ms;
}

// The page's phases of one start, in milliseconds after the exec.
const PHASES = [
  ['navigation', 'document requested (GTK and WebKit up)'],
  ['probe', 'probe runs (document parsed to its head)'],
  ['domContentLoaded', 'document parsed'],
  ['mounted', 'application mounted'],
  ['load', 'load event'],
  ['ready', 'session restored, profile opened (signed-in window)'],
  ['pressed', '"Beiträge" pressed'],
  ['firstRows', 'first rows in the list'],
  ['rows', 'reload done, rows in the list'],
  ['drawn', 'two frames later: drawn'],
];

function phasesOf(run) {
  const m = run.report?.marks ?? {};
  const out = {};
  for (const [k] of PHASES) if (m[k] !== undefined) out[k] = m[k] - run.t0;
  const rel = (e) => ({ name: e.name.replace(/^[a-z]+:\/\/[^/]+/, ''), start: e.start - run.t0, end: e.end - run.t0 });
  out.requests = (run.report?.resources ?? []).map(rel).filter((e) => !/\.(js|css|woff2|svg|png)$/.test(e.name));
  return out;
}

function printPhases(runs) {
  const phases = runs.map(phasesOf);
  console.log('phases after the exec, medians (ranges) over the runs, ms:');
  for (const [k, what] of PHASES) {
    const xs = phases.map((p) => p[k]).filter((x) => x !== undefined);
    if (xs.length) console.log(`  ${median(xs).toFixed(0).padStart(6)} (${span(xs)})  ${k}: ${what}`);
  }
  const last = runs[runs.length - 1];
  console.log('requests of the last run as the page timed them (start → end, ms after the exec):');
  for (const r of phases[phases.length - 1].requests) {
    console.log(`  ${r.start.toFixed(0).padStart(6)} → ${r.end.toFixed(0).padStart(6)}  ${r.name.slice(0, 110)}`);
  }
  console.log('requests of the last run as the stand-in received them (ms after the exec):');
  for (const r of last.traffic ?? []) {
    console.log(`  ${(Date.parse(r.at) - last.t0).toFixed(0).padStart(6)}  ${r.listener} ${r.method} ${r.path.split('?')[0]} ${r.status}`);
  }
  const pageMarks = last.report?.pageMarks ?? [];
  if (pageMarks.length > 0) {
    console.log("the page's own marks in the last run (ms after the exec):");
    for (const m of pageMarks) console.log(`  ${(m.at - last.t0).toFixed(0).padStart(6)}  ${m.name}`);
  }
  return phases;
}

async function main() {
  await startDisplay();
  say('display');
  await startBusAndKeyring();
  say('bus and keyring');
  await startStandin();
  say('stand-in');
  const specs = postSpecs();
  const { accounts } = await control('POST', '/seed', {
    accounts: [
      // A kept sign-in: the terms were accepted when the account signed in.
      { email: EMAIL, settings: { locale: 'de', timeZone: 'Europe/Berlin' }, acceptedTermsVersion: 1, channels: CHANNELS, posts: specs, session: true },
    ],
  });
  const seeded = accounts[0];
  say('seeded the service');
  await seedDrafts(specs, seeded);
  say('saved the drafts');
  storeSession(seeded.session);

  say('stored the session');
  // Warm-up: one start of each (caches of fonts and the web process); the reload's requests are
  // taken from it.
  await control('DELETE', '/requests');
  const warm = await ours();
  if (warm.summary.rows === 0) throw new Error('no rows drawn');
  const set = await reloadRequests();
  if (set.pages.length === 0 || set.others.length !== 3) {
    throw new Error(`the reload's requests were not seen: ${set.all.map((r) => `${r.method} ${r.path}`).join(', ')}`);
  }
  await bare();
  await replay(set);

  const snapshot = join(build, 'bench', 'launch_to_posts_list.png');
  const oursRuns = [];
  const bareMs = [];
  const replayMs = [];
  const ratios = [];
  for (let i = 0; i < RUNS; i += 1) {
    await control('DELETE', '/requests');
    const run = await ours(i === 0 ? { VELMARI_WINDOWTEST_SNAPSHOT: snapshot } : {});
    run.traffic = (await control('GET', '/requests')).requests;
    const b = await bare();
    const r = await replay(set);
    oursRuns.push(run);
    bareMs.push(b.ms);
    replayMs.push(r);
    ratios.push(run.ms / (b.ms + r));
  }
  const oursMs = oursRuns.map((r) => r.ms);
  const summary = oursRuns[0].summary;
  console.log(`account: ${summary.chips.join(', ')}; ${summary.rows} rows drawn on the chip shown`);
  console.log(`the warm-up's requests to the service: ${set.all.map((r) => `${r.method} ${r.path.split('?')[0]}`).join(', ')}`);
  printPhases(oursRuns);
  const detail =
    `ours ${median(oursMs).toFixed(0)} ms (${span(oursMs)}); anchor ${median(bareMs.map((b, i) => b + replayMs[i])).toFixed(0)} ms: ` +
    `bare first paint ${median(bareMs).toFixed(0)} ms (${span(bareMs)}) + the reload's ${set.pages.length + set.others.length} requests ` +
    `${median(replayMs).toFixed(0)} ms (${span(replayMs)})`;
  console.log(JSON.stringify({
    name: 'launch_to_posts_list',
    ratio: median(ratios),
    anchor: "bare WebKitGTK window's first paint + the stand-in's time for the reload's requests (node:http), in turns",
    runs: ratios,
    detail,
  }));
}

async function cleanup() {
  stopStarted();
  for (const child of children.reverse()) {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await new Promise((ok) => {
        const t = setTimeout(() => {
          child.kill('SIGKILL');
          ok();
        }, 5000);
        child.on('exit', () => {
          clearTimeout(t);
          ok();
        });
      });
    }
  }
  rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

let status = 0;
try {
  await main();
} catch (error) {
  console.error(`launch benchmark: ${error.stack ?? error}`);
  status = 1;
} finally {
  await cleanup();
}
process.exit(status);
