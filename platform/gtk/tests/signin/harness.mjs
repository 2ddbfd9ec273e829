// What the window tests against the stand-in share: the local stand-in (seeded when asked), and
// velmari-signintest under Xvfb, whose probe signs in as the probe's address with the code the
// stand-in prints (handed in through the inbox), walks the tour when one is given, and reports.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { control, startStandin } from '../../../../webui/tests/e2e/harness.mjs';
import { localeTag } from '../../../../webui/src/texts/locale.js';
import { startWindow } from '../window_support.mjs';

export const EMAIL = 'fenster@example.org';

// The stand-in's control API (standin/README.md), as every end-to-end test calls it.
export { control };

// The settings' tab button `name` (general, account, calendar, brand, backup, ai).
export const settingsTab = (name) => `#settings-tab-${name}`;

// A published post's figures for the stand-in's seed: `views`, a twelfth of them reactions, three
// comments and a share, the rest unknown.
export const stats = (views) => ({ views, reach: null, reactions: Math.round(views / 12), comments: 3, shares: 1, saves: null, clicks: null });

// When the probe asked for `name` (a tour step's `ask`) and `answers` has an async function of
// that name: it is called with the question's value (the probe's notes so far) and its text goes
// into the inbox under that name, where the probe reads it.
export function answerAsked(answers, name, inbox, value) {
  if (!Object.hasOwn(answers, name)) return;
  answers[name](value).then(
    (text) => writeFileSync(join(inbox, name), String(text)),
    (error) => console.error(`answering ${name}: ${error.message}`),
  );
}

// The single-instance socket of a window whose data folder is under `home`: it lies in its data
// folder and is named after the application identifier of `config`.
export function windowSocket(home, source, config = 'signintest.json') {
  const identifier = JSON.parse(readFileSync(join(source, 'config', config), 'utf8')).identifier;
  return join(home, 'data', identifier, 'instance', `${identifier}.sock`);
}

// Makes the fake browser of browser.mjs the desktop's handler of web addresses for a window whose
// data and configuration folders are under `home`.
function installBrowser(home, source, config) {
  const socket = windowSocket(home, source, config);
  const apps = join(home, 'data', 'applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(home, 'config'), { recursive: true });
  const script = join(source, 'platform/gtk/tests/signin/browser.mjs');
  writeFileSync(
    join(apps, 'velmari-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${process.execPath} ${script} ${socket} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=velmari-test-browser.desktop\nx-scheme-handler/https=velmari-test-browser.desktop\n',
  );
}

// -> {code, steps, stderr}; `snapshot` is the path of the last snapshot, `snapshotDir` the folder
// of the tour's snapshots, `language` the system language (LANGUAGE), `media` (the library's
// label in the navigation) sends the probe on to the library after the tour; `browser` makes
// browser.mjs the desktop's browser, so that a connection started in the window comes back as a
// real browser would send it; `answers` maps a name the probe may ask for (a tour step `ask`) to an
// async function whose text the probe then reads from the inbox; `desktop(home)` sets up the
// window's desktop (its applications under home/data/applications, its defaults in
// home/config/mimeapps.list) before it starts; `calendar` runs the window on a private session bus of its own,
// which starts Evolution Data Server's calendar services when the window asks for them; `limitMs`
// ends a window that runs longer.
export async function runSignInWindow({ source, bin, snapshot, snapshotDir, language = 'de_DE', seed, tour, media, browser = false, desktop, answers = {}, calendar = false, limitMs = 140000 }) {
  const home = mkdtempSync(join(tmpdir(), 'velmari-signin-window-'));
  const inbox = join(home, 'inbox');
  const runDir = join(home, 'run');
  mkdirSync(inbox);
  mkdirSync(runDir, { mode: 0o700 });
  if (tour) writeFileSync(join(inbox, 'tour'), JSON.stringify(tour));
  if (media) writeFileSync(join(inbox, 'media'), media);
  if (browser) installBrowser(home, source, 'signintest.json');
  if (desktop) {
    mkdirSync(join(home, 'data', 'applications'), { recursive: true });
    mkdirSync(join(home, 'config'), { recursive: true });
    desktop(home);
  }
  // The calendar services' settings and sources in the window's own home, never the user's; EDS's
  // network monitor "always-online", as scripts/with-calendar-store.sh sets it (the reason is there).
  if (calendar) {
    mkdirSync(join(home, 'config', 'glib-2.0', 'settings'), { recursive: true });
    writeFileSync(join(home, 'config', 'glib-2.0', 'settings', 'keyfile'),
      "[org/gnome/evolution-data-server]\nnetwork-monitor-gio-name='always-online'\n");
  }

  // The stand-in through the end-to-end harness; the code it sends the probe's address goes into
  // the inbox.
  let standin = null;
  let window = null;
  const timer = setTimeout(() => window?.kill('SIGTERM'), limitMs);
  try {
    standin = await startStandin({
      onLine: (line) => {
        const m = /^code for (\S+): (\d+)$/.exec(line);
        if (m && m[1] === EMAIL) writeFileSync(join(inbox, 'code'), m[2]);
      },
    });
    if (seed) await control('POST', '/seed', seed);
    const env = {
      ...process.env,
      ...(calendar ? { GSETTINGS_BACKEND: 'keyfile' } : {}),
      XDG_RUNTIME_DIR: runDir,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      ...(browser || calendar || desktop ? { XDG_CONFIG_HOME: join(home, 'config') } : {}),
      LANGUAGE: language,
      ASAN_OPTIONS: 'detect_leaks=0',
      MESA_SHADER_CACHE_DISABLE: 'true',
      VELMARI_WINDOWTEST_SNAPSHOT: snapshot ?? '',
      VELMARI_WINDOWTEST_SNAPSHOT_DIR: snapshotDir ?? '',
      VELMARI_WINDOWTEST_INBOX: inbox,
    };
    const w = startWindow(bin, [], env, {
      wrap: calendar ? ['dbus-run-session', '--'] : [],
      onStep: (step, value) => answerAsked(answers, step, inbox, value),
    });
    window = w.child;
    const code = await w.exited;
    return { code, steps: w.steps, stderr: w.stderr() };
  } finally {
    clearTimeout(timer);
    if (window && window.exitCode === null) window.kill('SIGTERM');
    standin?.child.kill('SIGTERM');
    // The window's helpers may still be writing their caches for a moment; a folder left behind
    // in the temporary folder is no failure of the window.
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    } catch (error) {
      console.error(`left ${home}: ${error.message}`);
    }
  }
}

// One test per language that walks `tour` in the real window and saves its snapshots as PNG files
// under ci-artifacts/velmari-<folder>-<lang>/.
export function tourTests({ title, folder, source, bin, seed, tour }) {
  const shots = tour.map((s) => s.shot).filter(Boolean);
  for (const [lang, language, heading] of [['de', 'de_DE', 'Kalender'], ['en', 'en_US', 'Calendar']]) {
    test(`${title} (${lang})`, { timeout: 170000 }, async () => {
      const dir = join(source, 'ci-artifacts', `velmari-${folder}-${lang}`);
      rmSync(dir, { recursive: true, force: true });
      mkdirSync(dir, { recursive: true });
      const { code, steps, stderr } = await runSignInWindow({ source, bin, snapshotDir: dir, language, seed: seed(lang), tour });
      assert.equal(steps.failed, undefined, `the probe failed: ${steps.failed}`);
      assert.equal(code, 0, `window exit ${code}; stderr:\n${stderr}`);
      const r = steps.done;
      assert.ok(r, `no report from the page; stderr:\n${stderr}`);
      assert.equal(r.lang, localeTag(lang));
      assert.equal(r.heading, heading);
      assert.deepEqual(r.shots, shots);
      for (const shot of shots) {
        const png = readFileSync(join(dir, `${shot}.png`));
        assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47], `${shot} is a PNG`);
      }
    });
  }
}
