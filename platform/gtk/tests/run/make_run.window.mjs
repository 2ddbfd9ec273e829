// `make run` as a new user meets it: scripts/run-local.sh, the script `make run` ends in, started
// from a fresh home without a display or a session bus, on velmari-runtest (the sign-in window
// test's program and page, keeping its secrets in the session's keyring as the application does).
// The script starts the stand-in of the service with its state under the user's data folder, the
// window under Xvfb and a private session bus with a keyring. The first start signs in with the
// code the stand-in printed in the script's output; the window is closed; the second start finds
// the session kept (no new code is sent) and shows the first screen. Snapshots of both windows go
// to ci-artifacts/.
//
// The first start also connects LinkedIn and Meta as a user does, in a session without a desktop
// environment (no XDG_CURRENT_DESKTOP): the channels view's connect button asks the service for
// its authorization page and the window's opener opens it in the desktop's browser, here the
// test's own (browser.mjs, registered for http: links in the fresh home, with Chromium's rule for
// links of another scheme), which loads the page and hands the velmari:// link to the desktop
// with the real xdg-open, in its generic mode here; xdg-open starts the handler `make run`
// registered for the local build, which hands the link to the running window. LinkedIn's page
// opens the link itself, the profile's first; Meta's, the second in the same browser profile, is
// not opened without a click, and the page's button "Zurück zu velmari" is pressed. The connect
// dialog shows the discovered accounts, they are added, and the channels view lists them
// (ci-artifacts/velmari-make-run/). What the browser says on its standard output goes to
// window.log, not to the terminal. An installed release's entry, the default handler before, is
// the default again once `make run` ended, and the local build's entry is gone.
//
// Then the settings' brand tab (settings-brand.png) and the composer with all four channels: the
// fourth channel's tab, chosen, is in view with its platform and name (compose-tabs.png, and the
// preview's tabs in preview-tabs.png), and the date field is written as the German texts write
// dates (compose-date.png). The first test's machine is German (LANG=de_DE.UTF-8): the sign-in
// screen, the account the stand-in makes and the window speak German throughout. A second test runs
// `make run` in C.UTF-8: the sign-in screen, the new account and the composer are English, the date
// field as the English texts write dates; switched to German in the settings, the composer's date
// field is German, the process locale still C.UTF-8 (ci-artifacts/velmari-make-run-en/).
//
// In the settings the first start checks for updates: the stand-in's release storage offers the
// running version, so the check says the application is up to date (update-current.png); the test
// then offers a newer release on the stand-in's control port, and the next check shows the update
// notice above the view (update-notice.png).
//
// A third test is the first use where the machine differs (FIRST_USE_TOUR): German asked for
// without its locale generated, no browser of the user's own, so that Chromium, which refuses to
// run as root, is the desktop's browser (the channels view's, the settings' Canva and Google
// calendar connections show its reason and the address); the composer reached with real keys and
// the mouse (ci-artifacts/velmari-make-run-first-use/). A fourth runs the script with a display
// and a session bus of its own, a program that ends at once in the window's place.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, userInfo } from 'node:os';
import { basename, join } from 'node:path';
import { processesOfHome, readReports } from '../window_support.mjs';
import { answerAsked, control } from '../signin/harness.mjs';
import { machineAccount } from '../../../../standin/src/machine.mjs';

const bin = process.env.VELMARI_RUNTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const EMAIL = 'fenster@example.org';
const RELEASE_ENTRY = 'app.velmari.desktop.desktop';

// The fresh home's desktop: the test's browser for http: and https: links, and an installed
// release's entry as the handler of velmari: links. Without `browser` the test's browser is not
// installed, and web addresses open as a new user's desktop has it.
function desktopOf(home, { browser = true } = {}) {
  const apps = join(home, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  mkdirSync(join(home, '.config'), { recursive: true });
  if (browser) installTestBrowser(apps);
  const release = `[Desktop Entry]\nType=Application\nName=velmari\nExec=${join(home, '.local/opt/velmari/velmari')} %u\nMimeType=x-scheme-handler/velmari;\n`;
  writeFileSync(join(apps, RELEASE_ENTRY), release);
  writeFileSync(
    join(home, '.config/mimeapps.list'),
    `[Default Applications]\n${browser ? BROWSER_DEFAULTS : ''}x-scheme-handler/velmari=${RELEASE_ENTRY}\n`,
  );
  return { apps, release };
}
function installTestBrowser(apps) {
  const program = join(source, 'platform/gtk/tests/run/browser.mjs');
  writeFileSync(
    join(apps, 'velmari-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Testbrowser\nExec=${process.execPath} ${program} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n',
  );
}
const BROWSER_DEFAULTS = 'x-scheme-handler/http=velmari-test-browser.desktop\nx-scheme-handler/https=velmari-test-browser.desktop\n';

// The test's browser made the default for web addresses while `make run` runs, as a user sets up
// a browser that starts: it is installed, and its lines take the place of any default for web
// addresses; the rest stays.
function makeTestBrowserDefault(home) {
  installTestBrowser(join(home, '.local/share/applications'));
  const file = join(home, '.config/mimeapps.list');
  const kept = readFileSync(file, 'utf8').split('\n').filter((l) => !/^x-scheme-handler\/https?=/.test(l)).join('\n');
  writeFileSync(`${file}.test`, kept.replace('[Default Applications]\n', `[Default Applications]\n${BROWSER_DEFAULTS}`));
  renameSync(`${file}.test`, file);
}

// A browser that ends at once with its reason on its standard error. As root that is the real
// Chromium of a new user's desktop (GIO's handler of web addresses when the user chose none),
// which refuses to run as root without --no-sandbox. Elsewhere Chromium would start, so a program
// in its place says what Chromium says as root and ends with 1, as the desktop's default.
const CHROMIUM_REFUSAL = 'Running as root without --no-sandbox is not supported. See https://crbug.com/638180.';
function browserThatEndsAtOnce(home) {
  if (userInfo().uid === 0) return;
  const program = join(home, 'chromium-refuses.sh');
  writeFileSync(program, `#!/bin/sh\necho '[1:1:0101/000000.000000:ERROR:zygote_host_impl_linux.cc(100)] ${CHROMIUM_REFUSAL}' >&2\nexit 1\n`);
  chmodSync(program, 0o755);
  writeFileSync(
    join(home, '.local/share/applications/velmari-test-chromium.desktop'),
    `[Desktop Entry]\nType=Application\nName=Chromium\nExec=${program} %U\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  const file = join(home, '.config/mimeapps.list');
  writeFileSync(file, readFileSync(file, 'utf8').replace('[Default Applications]\n',
    '[Default Applications]\nx-scheme-handler/http=velmari-test-chromium.desktop\nx-scheme-handler/https=velmari-test-chromium.desktop\n'));
}

// The walk through the channels view of the first start: both connections, each through the
// browser and back, the dialog with the discovered accounts (snapshot), then adding them.
const card = (n) => `.channel-grid section.card.pgroup:nth-child(${n})`;
const CONNECT_TOUR = [
  { click: ['.nav button:nth-child(5)'], wait: `${card(1)} .pgroup-head button` },
  { click: [`${card(1)} .pgroup-head button`], wait: '[role=dialog] .crow.pick', text: 'Beispiel GmbH', shot: 'connect-linkedin' },
  { click: ['[role=dialog] .dialog-foot .btn.primary'], wait: `${card(1)} .crow b.t`, text: 'Beispiel GmbH' },
  { click: [`${card(2)} .pgroup-head button`], wait: '[role=dialog] .crow.pick', text: 'Beispiel Seite', shot: 'connect-meta' },
  { click: ['[role=dialog] .dialog-foot .btn.primary'], wait: `${card(3)} .crow b.t`, text: '_insta', scroll: 'top', shot: 'channels' },
];

// The composer with all four channels (LinkedIn's two, the Facebook page, the Instagram account):
// the fourth channel's tab chosen, the date field, and the preview with its fourth tab.
const channelBox = (group, n) => `.ch-groups .ch-group:nth-child(${group}) .ch:nth-child(${n}) input`;
const tab = (n) => `.compose .channel-tabs [role=tab]:nth-child(${n})`;
const COMPOSE_TOUR = [
  { click: ['#settings-tab-brand'], wait: '.settings-tab .sblock-head .hint', text: 'Hast du ein helles und ein dunkles Logo', scroll: 'top', shot: 'settings-brand' },
  { click: ['.new-post'], wait: 'h1#t-compose' },
  { click: [channelBox(1, 1), channelBox(1, 2), channelBox(2, 1), channelBox(3, 1)], wait: tab(5) },
  { click: [tab(5)], wait: `${tab(5)}[aria-selected=true]`, scroll: '.compose .step:nth-child(2)', shot: 'compose-tabs' },
  { click: [tab(1)], wait: '.when-fields input[type=date]', scroll: 'end', shot: 'compose-date' },
  {
    click: ['section[aria-labelledby="t-compose"] .topbar .actions .btn:last-child', '.overlay .channel-tabs [role=tab]:nth-child(4)'],
    wait: '.overlay .channel-tabs [role=tab]:nth-child(4)[aria-selected=true]',
    shot: 'preview-tabs',
  },
];
// In C.UTF-8: the composer's date field in English; then, the account's language switched to
// German in the settings, the composer's date field in German, the process locale still C.UTF-8.
const ENGLISH_TOUR = [
  { click: ['.new-post'], wait: '.when-fields input[type=date]', scroll: 'end', shot: 'compose-date' },
  { ask: 'account', click: ['section[aria-labelledby="t-compose"] .topbar .btn.quiet'], wait: '.new-post' },
  { click: ['.nav button:nth-child(6)', '#settings-tab-general'], fill: { selector: '#settings-language', text: 'de' }, wait: '.topbar h1', text: 'Einstellungen' },
  { click: ['.new-post'], wait: '.when-fields input[type=date]', scroll: 'end', shot: 'compose-date-de' },
];

// The first use where the machine differs: a German session whose locale is not generated, a
// browser that ends at once, and the composer by keyboard and mouse. Connecting LinkedIn, Canva
// (brand tab) and the Google calendar (calendar tab) fails with the browser's own reason and the
// address to open by hand (German), and again after the switch to English (English, the opener's
// part too); with a browser that starts set up (the
// test's answer to "browser"), connecting again works. In the composer an arrow key moves from
// "later" to "now" (the focused radio shows its ring, the others none), and back; then 11:45 is
// typed into the time field (the hour, the arrow key to the minutes, the minutes: WebKitGTK's
// field does not move on by itself), the button reads it while the focus is still in the field,
// and one click of the mouse schedules it (the test's answer to "scheduled": the service's posts).
const failedAlert = '.view [role=alert]';
// The settings' Canva (brand tab) and Google calendar (calendar tab) connections, started with the
// same browser: each tab's alert.
const brandTab = '#settings-panel > .settings-tab:nth-child(4)';
const calendarTab = '#settings-panel > .settings-tab:nth-child(3)';
const settingsFailed = (lang, failed) => [
  {
    click: ['.nav button:nth-child(6)', '#settings-tab-brand'],
    press: [{ selector: `${brandTab} .act .btn`, text: lang === 'de' ? 'Canva verbinden' : 'Connect Canva' }],
    wait: `${brandTab} .browser-alert`, text: failed, scroll: `${brandTab} section:nth-of-type(2)`,
    note: { name: `canva${lang}`, selector: `${brandTab} .browser-alert` }, shot: `canva-failed-${lang}`,
  },
  {
    click: ['#settings-tab-calendar'],
    press: [{ selector: `${calendarTab} .act .btn`, text: lang === 'de' ? 'Google verbinden' : 'Connect Google' }],
    wait: `${calendarTab} .browser-alert`, text: failed, scroll: 'top',
    note: { name: `google${lang}`, selector: `${calendarTab} .browser-alert` }, shot: `google-failed-${lang}`,
  },
];
const FIRST_USE_TOUR = [
  {
    ask: 'account', click: ['.nav button:nth-child(5)', `${card(1)} .pgroup-head button`],
    wait: failedAlert, text: 'Der Browser ließ sich nicht öffnen', scroll: 'top',
    note: { name: 'failedde', selector: failedAlert }, shot: 'browser-failed-de',
  },
  ...settingsFailed('de', 'Der Browser ließ sich nicht öffnen'),
  { click: ['.nav button:nth-child(6)', '#settings-tab-general'], fill: { selector: '#settings-language', text: 'en' }, wait: '.topbar h1', text: 'Settings' },
  {
    click: ['.nav button:nth-child(5)', `${card(1)} .pgroup-head button`],
    wait: failedAlert, text: 'The browser could not be opened', scroll: 'top',
    note: { name: 'faileden', selector: failedAlert }, shot: 'browser-failed-en',
  },
  ...settingsFailed('en', 'The browser could not be opened'),
  { ask: 'browser', click: ['.nav button:nth-child(5)', `${card(1)} .pgroup-head button`], wait: '[role=dialog] .crow.pick', text: 'Beispiel GmbH' },
  { click: ['[role=dialog] .dialog-foot .btn.primary'], wait: `${card(1)} .crow b.t`, text: 'Beispiel GmbH' },
  { click: ['.new-post'], wait: 'h1#t-compose' },
  { click: [channelBox(1, 1)], fill: { selector: '#compose-all', text: 'Ein Beitrag für halb zwölf' }, wait: '.when-fields input[type=time]' },
  {
    focus: 'input[name=when][value=later]', keys: ['Down'], wait: 'input[name=when][value=now]:checked',
    note: { name: 'radio', selector: 'input[name=when]:checked', others: 'input[name=when]' }, scroll: 'end', shot: 'radio-focus',
  },
  { keys: ['Up'], wait: '.when-fields input[type=time]' },
  {
    focus: '.when-fields input[type=time]', keys: ['1', '1', 'Right', '4', '5'], wait: '.actionbar .btn.primary', text: '11:45',
    note: { name: 'typed', selector: '.actionbar .btn.primary' }, scroll: 'end', shot: 'time-typed',
  },
  { tap: '.actionbar .btn.primary', wait: '.toast.on', note: { name: 'toast', selector: '.toast.on' }, shot: 'scheduled' },
  { ask: 'scheduled', wait: 'body' },
];

// The update checks as `make run` has them: the stand-in's release storage offers the running
// version, so the settings' check says the application is up to date; with a newer release
// offered on the control port (the test's answer to "release"), the next check shows the notice
// above the view.
const VERSION = JSON.parse(readFileSync(join(source, 'config', 'signintest.json'), 'utf8')).version;
const NEWER = VERSION.replace(/\d+$/, (patch) => String(Number(patch) + 1));
const MANIFESTS = '/storage/v1/object/public/desktop-releases/updates/';
const checkButton = { selector: '.update-block .btn', text: 'Nach Updates suchen' };
const UPDATE_TOUR = [
  { click: ['.nav button:nth-child(6)', '#settings-tab-general'], wait: '.update-block .srow b', text: `Version ${VERSION}` },
  { press: [checkButton], wait: '.update-block .srow p', text: 'Du hast die neueste Version.', scroll: 'top', shot: 'update-current' },
  { ask: 'release', press: [checkButton], wait: '.top-area .alert.info', text: `Neue Version ${NEWER} ist da`, shot: 'update-notice' },
];

// One `make run`: the script's output lines, the probe's report and the exit status.
// `tour` (the probe's walk after the sign-in) and `snapshotDir` (its snapshots) are optional;
// `answers` maps a name the probe may ask for to an async function whose text goes into the inbox.
// `beforeCode` is what the script had written before the code line: its output lines and its
// standard error.
// The German machine of the first test: its locale, built with localedef from the system's
// locale sources into a folder of the test's own (LOCPATH), as a German installation has it.
function germanLocale() {
  const dir = mkdtempSync(join(tmpdir(), 'velmari-make-run-locale-'));
  const made = spawnSync('localedef', ['-i', 'de_DE', '-f', 'UTF-8', join(dir, 'de_DE.UTF-8')], { encoding: 'utf8' });
  assert.equal(made.status, 0, `localedef: ${made.stderr}`);
  return { LANG: 'de_DE.UTF-8', LOCPATH: dir };
}

// `locale`: the machine's locale settings (LANG, and LOCPATH where the locale was built);
// `runtimeDir` false: a session without XDG_RUNTIME_DIR (a root shell), else the home's "run".
function makeRun(home, snapshot, { tour, snapshotDir, answers = {}, locale, runtimeDir = true } = {}) {
  const inbox = join(home, 'inbox');
  rmSync(inbox, { recursive: true, force: true });
  mkdirSync(inbox);
  if (tour) writeFileSync(join(inbox, 'tour'), JSON.stringify(tour));
  rmSync(snapshot, { force: true });
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: join(home, 'run'),
    LANG: 'C.UTF-8',
    ...locale,
    ASAN_OPTIONS: 'detect_leaks=0',
    MESA_SHADER_CACHE_DISABLE: 'true',
    VELMARI_WINDOWTEST_SNAPSHOT: snapshot,
    VELMARI_WINDOWTEST_INBOX: inbox,
    VELMARI_WINDOWTEST_SNAPSHOT_DIR: snapshotDir ?? '',
  };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) {
    delete env[name];
  }
  if (!runtimeDir) delete env.XDG_RUNTIME_DIR;
  // No desktop environment: none of what xdg-open takes for one, and no other language setting.
  for (const name of ['XDG_CURRENT_DESKTOP', 'XDG_SESSION_DESKTOP', 'DESKTOP_SESSION', 'KDE_FULL_SESSION', 'GNOME_DESKTOP_SESSION_ID', 'MATE_DESKTOP_SESSION_ID', 'BROWSER', 'LANGUAGE', 'LC_ALL', 'LC_CTYPE', 'LC_MESSAGES', 'TZ']) {
    delete env[name];
  }
  const run = spawn('bash', [join(source, 'scripts/run-local.sh'), bin], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  let beforeCode = null;
  const reports = readReports(run, {
    onLine: (line) => {
      lines.push(line);
      const code = /^code for (\S+): (\d+)$/.exec(line);
      if (code && beforeCode === null) beforeCode = { lines: lines.slice(0, -1), stderr: reports.stderr() };
      if (code && code[1] === EMAIL) writeFileSync(join(inbox, 'code'), code[2]);
    },
    onStep: (step, value) => answerAsked(answers, step, inbox, value),
  });
  const timer = setTimeout(() => run.kill('SIGTERM'), tour ? 260000 : 130000);
  return new Promise((resolve) => {
    run.on('exit', (status) => {
      clearTimeout(timer);
      resolve({ status, lines, steps: reports.steps, stderr: reports.stderr(), beforeCode });
    });
  });
}

// The window's helpers may still be writing their caches for a moment; a folder left behind in
// the temporary folder is no failure of the window.
function removeHome(home) {
  try {
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  } catch (error) {
    console.error(`left ${home}: ${error.message}`);
  }
}

// Each snapshot of the tour is a PNG file in `dir`.
function assertPngs(dir, shots) {
  for (const shot of shots) {
    assert.deepEqual([...readFileSync(join(dir, `${shot}.png`)).subarray(1, 4)], [0x50, 0x4e, 0x47], `${shot} is a PNG`);
  }
}

// The lines before the code that neither this script nor the stand-in wrote (blank lines aside).
function othersBefore({ lines, stderr }) {
  const own = (l) => l.trim() === '' || l.startsWith('make run: ') || l.startsWith('velmari stand-in');
  return [...lines.filter((l) => !own(l)), ...stderr.split('\n').filter((l) => l.trim() !== '')];
}

test('make run: a new user signs in with the code from the output, connects LinkedIn and Meta, and the next start is still signed in', { timeout: 360000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'velmari-make-run-'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  const artifacts = join(source, 'ci-artifacts');
  mkdirSync(artifacts, { recursive: true });
  const shots = [join(artifacts, 'velmari-make-run-first.png'), join(artifacts, 'velmari-make-run-again.png')];
  const tourDir = join(artifacts, 'velmari-make-run');
  rmSync(tourDir, { recursive: true, force: true });
  mkdirSync(tourDir, { recursive: true });
  const runDir = join(home, '.local/share/velmari-local-run');
  const desktop = desktopOf(home);
  const locale = germanLocale();
  const localEntry = join(desktop.apps, `${basename(bin)}.desktop`);
  try {
    // Before the newer release is offered: the checks the window made so far (the one at its
    // start and the settings' one), as the stand-in answered them.
    let checksBefore = null;
    const answers = {
      release: async () => {
        checksBefore = (await control('GET', `/requests?path=${encodeURIComponent(MANIFESTS)}`)).requests;
        return JSON.stringify(await control('POST', '/release', { version: NEWER, pubDate: '2026-05-01T08:00:00Z' }));
      },
    };
    const first = await makeRun(home, shots[0], { tour: [...CONNECT_TOUR, ...UPDATE_TOUR, ...COMPOSE_TOUR], snapshotDir: tourDir, answers, locale });
    const said = first.lines.join('\n');
    assert.equal(first.steps.failed, undefined, `the probe failed: ${first.steps.failed}\n${said}\n${first.stderr}`);
    assert.equal(first.status, 0, `make run ended with ${first.status}:\n${said}\n${first.stderr}`);
    for (const line of [
      `make run: the stand-in of the service runs; its state is kept in ${runDir}/standin`,
      'make run: no display found, starting velmari under xvfb-run',
      `make run: no session bus: starting a private one with a keyring kept in ${runDir}/keyring-data`,
      `make run: velmari: links (the way back from connecting a channel in the browser) open this build while it runs (${localEntry})`,
      `make run: velmari: links open ${RELEASE_ENTRY} again`,
      'make run: velmari ended',
      'make run: stopped the stand-in of the service',
    ]) {
      assert.ok(first.lines.includes(line), `"${line}" in:\n${said}`);
    }
    assert.ok(first.lines.some((l) => l.startsWith(`code for ${EMAIL}: `)), 'the code appeared in the output');
    assert.ok(first.beforeCode, 'the code line came');
    const others = othersBefore(first.beforeCode);
    assert.ok(others.length <= 3, `at most three lines of other programs before the code:\n${others.join('\n')}`);
    assert.ok(existsSync(join(runDir, 'window.log')), "the window's messages went to the run folder");
    const signedIn = first.steps.done;
    assert.ok(signedIn, `no report from the page:\n${said}\n${first.stderr}`);
    assert.equal(signedIn.kept, false, 'the first start asked for a sign-in');
    assert.equal(signedIn.heading, 'Kalender');
    assert.equal(signedIn.sync, 'Alles gespeichert');
    assert.equal(signedIn.email, EMAIL);
    assert.ok(existsSync(join(runDir, 'keyring-data', 'keyrings')), 'the keyring is kept under the data folder');

    // Both connections went through the browser and back to the window, by xdg-open without a
    // desktop environment: LinkedIn's page opened the link itself (the profile's first), Meta's
    // was not opened without a click, and its button was pressed.
    const browsed = readFileSync(join(home, 'browser.log'), 'utf8').trim().split('\n');
    const road = browsed.map((l) => l.replace(/flow=\w+/, 'flow=F').replace(/code=\w+/, 'code=C'));
    assert.deepEqual(road, [
      'get http://127.0.0.1:18811/connect/linkedin?flow=F 200',
      'open velmari://connected?code=C&provider=linkedin',
      'xdg-open 0 (desktop: none)',
      'get http://127.0.0.1:18811/connect/meta?flow=F 200',
      'not opened without a click velmari://connected?code=C&provider=meta',
      'click "Zurück zu velmari" velmari://connected?code=C&provider=meta',
      'xdg-open 0 (desktop: none)',
    ], browsed.join('\n'));
    assert.deepEqual(signedIn.shots, ['connect-linkedin', 'connect-meta', 'channels', 'update-current', 'update-notice', 'settings-brand', 'compose-tabs', 'compose-date', 'preview-tabs']);
    // The browser's talk went to the window's log, not to the terminal.
    assert.ok(!first.lines.includes('Opening in existing browser session.'), said);
    assert.match(readFileSync(join(runDir, 'window.log'), 'utf8'), /^Opening in existing browser session\.$/m);
    // One language throughout: the sign-in screen, the account the stand-in made and the window's
    // locale (which writes the date field) are German.
    assert.deepEqual(signedIn.signInScreen, { title: 'Anmelden', lang: 'de-DE' });
    assert.equal(signedIn.lang, 'de-DE');
    assert.equal(signedIn.navigatorLanguage, 'de-DE');
    // The check at the start and the settings' check both asked the release storage and got the
    // running version's manifest.
    assert.ok(checksBefore, 'the test was asked for the newer release');
    const asked = checksBefore.filter((r) => r.method === 'GET');
    assert.ok(asked.length >= 2, `the start's check and the settings' check: ${JSON.stringify(checksBefore)}`);
    assert.deepEqual([...new Set(asked.map((r) => r.status))], [200], JSON.stringify(checksBefore));
    assertPngs(tourDir, signedIn.shots);
    // The service has the four channels; the link handler is the release's again.
    const state = JSON.parse(readFileSync(join(runDir, 'standin', 'state.json'), 'utf8'));
    assert.deepEqual(Object.values(state.channels).map((c) => c.name).sort(), ['Beispiel GmbH', 'Beispiel Seite', 'fenster (LinkedIn)', 'fenster_insta']);
    const user = Object.values(state.users).find((u) => u.email === EMAIL);
    assert.deepEqual({ locale: user.settings.locale, timeZone: user.settings.timeZone }, { locale: 'de', timeZone: machineAccount().timeZone });
    assert.match(readFileSync(join(home, '.config/mimeapps.list'), 'utf8'), new RegExp(`^x-scheme-handler/velmari=${RELEASE_ENTRY.replaceAll('.', '\\.')}$`, 'm'));
    assert.equal(readFileSync(join(desktop.apps, RELEASE_ENTRY), 'utf8'), desktop.release, "the release's entry is left as it was");
    assert.ok(!existsSync(localEntry), `${localEntry} is removed when make run ends`);

    const again = await makeRun(home, shots[1], { locale });
    const saidAgain = again.lines.join('\n');
    assert.equal(again.steps.failed, undefined, `the probe failed: ${again.steps.failed}\n${saidAgain}\n${again.stderr}`);
    assert.equal(again.status, 0, `make run ended with ${again.status}:\n${saidAgain}\n${again.stderr}`);
    const kept = again.steps.done;
    assert.ok(kept, `no report from the page:\n${saidAgain}\n${again.stderr}`);
    assert.equal(kept.kept, true, 'the second start was signed in already');
    assert.equal(kept.heading, 'Kalender');
    assert.equal(kept.sync, 'Alles gespeichert');
    assert.equal(kept.email, EMAIL);
    assert.ok(!again.lines.some((l) => l.startsWith('code for ')), 'no new code was sent');
    assert.ok(again.lines.includes('make run: stopped the stand-in of the service'));
    for (const shot of shots) {
      assert.deepEqual([...readFileSync(shot).subarray(1, 4)], [0x50, 0x4e, 0x47], `${shot} is a PNG`);
    }
  } finally {
    rmSync(locale.LOCPATH, { recursive: true, force: true });
    removeHome(home);
  }
});

test('make run in C.UTF-8: the sign-in screen, the new account and the composer are English, its date field too, and German after the switch to German', { timeout: 240000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'velmari-make-run-en-'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  const artifacts = join(source, 'ci-artifacts');
  const tourDir = join(artifacts, 'velmari-make-run-en');
  rmSync(tourDir, { recursive: true, force: true });
  mkdirSync(tourDir, { recursive: true });
  desktopOf(home);
  try {
    // The new account as the stand-in made it, before the language is switched.
    let account = null;
    const answers = {
      account: async () => {
        const state = JSON.parse(readFileSync(join(home, '.local/share/velmari-local-run/standin/state.json'), 'utf8'));
        account = Object.values(state.users).find((u) => u.email === EMAIL)?.settings ?? null;
        return 'read';
      },
    };
    const run = await makeRun(home, join(artifacts, 'velmari-make-run-en.png'), { tour: ENGLISH_TOUR, snapshotDir: tourDir, answers, locale: { LANG: 'C.UTF-8' } });
    const said = run.lines.join('\n');
    assert.equal(run.steps.failed, undefined, `the probe failed: ${run.steps.failed}\n${said}\n${run.stderr}`);
    assert.equal(run.status, 0, `make run ended with ${run.status}:\n${said}\n${run.stderr}`);
    const r = run.steps.done;
    assert.ok(r, `no report from the page:\n${said}\n${run.stderr}`);
    // English from the sign-in screen on, the account included (the first screen's heading is
    // read at the end, after the switch); after the switch the page and the window's locale are
    // German.
    assert.deepEqual(
      { signIn: r.signInScreen, lang: r.lang, locale: r.navigatorLanguage, shots: r.shots },
      { signIn: { title: 'Sign in', lang: 'en-GB' }, lang: 'de-DE', locale: 'de-DE', shots: ['compose-date', 'compose-date-de'] },
    );
    assert.deepEqual({ locale: account?.locale, timeZone: account?.timeZone }, { locale: 'en', timeZone: machineAccount({ LANG: 'C.UTF-8' }).timeZone });
    assertPngs(tourDir, r.shots);
  } finally {
    removeHome(home);
  }
});

test('make run where the machine differs: a German session without its locale, a browser that ends at once, the composer by keyboard and mouse', { timeout: 300000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'velmari-make-run-first-use-'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  const artifacts = join(source, 'ci-artifacts');
  const tourDir = join(artifacts, 'velmari-make-run-first-use');
  rmSync(tourDir, { recursive: true, force: true });
  mkdirSync(tourDir, { recursive: true });
  const runDir = join(home, '.local/share/velmari-local-run');
  desktopOf(home, { browser: false });
  browserThatEndsAtOnce(home);
  try {
    let scheduled = null;
    let account = null;  // the new account as the stand-in made it, before the switch to English
    const answers = {
      account: async () => {
        const made = JSON.parse(readFileSync(join(runDir, 'standin', 'state.json'), 'utf8'));
        account = Object.values(made.users).find((u) => u.email === EMAIL)?.settings ?? null;
        return 'read';
      },
      browser: async () => {
        makeTestBrowserDefault(home);
        return 'set';
      },
      scheduled: async () => {
        const state = JSON.parse(readFileSync(join(runDir, 'standin', 'state.json'), 'utf8'));
        scheduled = Object.values(state.posts).map((p) => ({ state: p.state, sendTime: p.sendTime, text: p.content?.text }));
        return 'read';
      },
    };
    // German asked for, no German locale generated: the process locale falls back to C.
    const run = await makeRun(home, join(artifacts, 'velmari-make-run-first-use.png'), { tour: FIRST_USE_TOUR, snapshotDir: tourDir, answers, locale: { LANG: 'de_DE.UTF-8' } });
    const said = run.lines.join('\n');
    assert.equal(run.steps.failed, undefined, `the probe failed: ${run.steps.failed}\n${said}\n${run.stderr}`);
    assert.equal(run.status, 0, `make run ended with ${run.status}:\n${said}\n${run.stderr}`);
    assert.ok(run.lines.includes(`make run: the window's messages (and its private bus's) go to ${runDir}/window.log`), said);
    const r = run.steps.done;
    assert.ok(r, `no report from the page:\n${said}\n${run.stderr}`);

    // One language for the session: the sign-in screen and the account the stand-in made are German.
    assert.deepEqual({ signIn: r.signInScreen, account: account?.locale }, { signIn: { title: 'Anmelden', lang: 'de-DE' }, account: 'de' });

    // The browser's own reason and the address, in the page's language, the opener's part too:
    // the channels view's, the Canva connection's and the Google calendar's.
    const address = (path) => new RegExp(`^http://127\\.0\\.0\\.1:18811/connect/${path}\\?flow=\\w+$`);
    // (The browser's name is its desktop entry's for the language the page shows, "Chromium Web
    // Browser" in English and "Chromium-Webbrowser" in German for Debian's Chromium.)
    const browserName = /^Chromium[\w -]*$/;
    for (const [name, path] of [['failed', 'linkedin'], ['canva', 'canva'], ['google', 'google']]) {
      const de = /^Der Browser ließ sich nicht öffnen \((.+) hat sich gleich wieder beendet \(Exit-Status 1\): „(.*)“\)\. Richte einen Standardbrowser ein, der startet, und verbinde dann erneut\. ?Oder öffne diese Adresse selbst in einem Browser:$/.exec(r.notes[`${name}de`]?.text);
      assert.ok(de, `${name}: ${r.notes[`${name}de`]?.text}`);
      assert.match(de[1], browserName);
      assert.equal(de[2], CHROMIUM_REFUSAL);
      assert.match(r.notes[`${name}de`].value, address(path));
      const en = /^The browser could not be opened \((.+) ended right away \(exit status 1\): “(.*)”\)\. Set up a default browser that starts, then connect again\. ?Or open this address in a browser yourself:$/.exec(r.notes[`${name}en`]?.text);
      assert.ok(en, `${name}: ${r.notes[`${name}en`]?.text}`);
      assert.match(en[1], browserName);
      assert.equal(en[2], CHROMIUM_REFUSAL);
      assert.match(r.notes[`${name}en`].value, address(path));
      // As root it is Debian's Chromium, whose entry names it for both languages.
      if (userInfo().uid === 0) assert.deepEqual([de[1], en[1]], ['Chromium-Webbrowser', 'Chromium Web Browser']);
    }
    // What the browser wrote still went to the window's log, not to the terminal.
    assert.ok(readFileSync(join(runDir, 'window.log'), 'utf8').includes(CHROMIUM_REFUSAL), 'the refusal is in window.log');
    assert.ok(!run.lines.some((l) => !l.startsWith('velmari-test:') && l.includes(CHROMIUM_REFUSAL)), said);

    // The radio reached with an arrow key shows its ring, the others none.
    assert.deepEqual(r.notes.radio, { ...r.notes.radio, focus: { tag: 'input', type: 'radio', value: 'now' }, ring: true, others: [false, false] });
    // The time as typed: the button reads it with the focus still in the field, and one click
    // schedules it.
    assert.deepEqual(r.notes.typed.focus, { tag: 'input', type: 'time', value: '11:45' });
    assert.match(r.notes.typed.text, /11:45/);
    assert.match(r.notes.toast.text, /^Scheduled for .*11:45/);
    const zone = account.timeZone;
    const local = (at) => new Intl.DateTimeFormat('en-GB', { timeZone: zone, hour: '2-digit', minute: '2-digit' }).format(new Date(at));
    assert.deepEqual(scheduled?.map((p) => [p.state, local(p.sendTime.at), p.text]), [['scheduled', '11:45', 'Ein Beitrag für halb zwölf']]);
    assert.deepEqual(r.shots, [
      'browser-failed-de', 'canva-failed-de', 'google-failed-de', 'browser-failed-en', 'canva-failed-en', 'google-failed-en',
      'radio-focus', 'time-typed', 'scheduled',
    ]);
    assertPngs(tourDir, r.shots);
  } finally {
    removeHome(home);
  }
});

// A link opened from outside the run, as the failed browser's alert offers it: connecting LinkedIn
// fails with the browser's reason and the address to open by hand (the note "failed" carries it
// to the test with the question "link"), the test opens that address as a browser elsewhere
// would and opens the page's velmari: link from a plain shell of the same user; the window shows
// the connect dialog with the discovered account (snapshot), and the account is added.
const OUTSIDE_TOUR = [
  {
    click: ['.nav button:nth-child(5)', `${card(1)} .pgroup-head button`],
    wait: failedAlert, text: 'The browser could not be opened', note: { name: 'failed', selector: failedAlert },
  },
  { ask: 'link', wait: '[role=dialog] .crow.pick', text: 'Beispiel GmbH', shot: 'link-from-outside' },
  { click: ['[role=dialog] .dialog-foot .btn.primary'], wait: `${card(1)} .crow b.t`, text: 'Beispiel GmbH', shot: 'channels' },
];

// `make run` in a session without XDG_RUNTIME_DIR (a root shell, as the README has it): the script
// makes a runtime folder of its own for its private bus. A velmari: link opened from a plain shell
// of the same user (nothing of the run's environment: HOME and PATH, and the display with its
// credential as any shell on it has them) reaches the window, and the start that carried it ends
// with 0; so does the program started directly with nothing but HOME and PATH. When the window
// has closed, neither the runtime folder the run made nor any process of the run or of those
// starts (a session bus among them) is left (ci-artifacts/velmari-make-run-outside/).
test('make run without XDG_RUNTIME_DIR: a link opened from a plain shell reaches the window, and the run leaves no folder and no process behind', { timeout: 300000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'velmari-make-run-outside-'));
  const artifacts = join(source, 'ci-artifacts');
  const tourDir = join(artifacts, 'velmari-make-run-outside');
  rmSync(tourDir, { recursive: true, force: true });
  mkdirSync(tourDir, { recursive: true });
  desktopOf(home, { browser: false });
  browserThatEndsAtOnce(home);
  const program = realpathSync(bin);
  const outside = {};
  try {
    const answers = {
      link: async (notes) => {
        const address = notes?.failed?.value;
        if (!/^http:\/\/127\.0\.0\.1:18811\/connect\/linkedin\?flow=\w+$/.test(address ?? '')) throw new Error(`no address in the alert: ${JSON.stringify(notes)}`);
        const page = await (await fetch(address)).text();
        const link = /<a class="back" id="back" href="([^"]*)">/.exec(page)?.[1]?.replaceAll('&amp;', '&');
        if (!link?.startsWith('velmari://connected?code=')) throw new Error(`no link on the page: ${page}`);
        // The window's own environment: its display, and the runtime folder the run made.
        const window = processesOfHome(home).find((p) => p.exe === program);
        if (!window) throw new Error('no window among the processes of the run');
        outside.runtimeDir = window.env.XDG_RUNTIME_DIR;
        // A plain shell of the user: only the sanitizer settings of the test build go with it.
        const sanitizer = ['ASAN_OPTIONS', 'UBSAN_OPTIONS'].filter((n) => process.env[n]).map((n) => `${n}=${process.env[n]}`);
        const plain = [`HOME=${home}`, `PATH=${process.env.PATH}`, ...sanitizer];
        const display = [`DISPLAY=${window.env.DISPLAY}`, ...(window.env.XAUTHORITY ? [`XAUTHORITY=${window.env.XAUTHORITY}`] : [])];
        const opened = spawnSync('env', ['-i', ...plain, ...display, 'xdg-open', link], { encoding: 'utf8', timeout: 60000 });
        outside.xdgOpen = { status: opened.status, stderr: opened.stderr };
        const direct = spawnSync('env', ['-i', ...plain, program, 'velmari://open'], { encoding: 'utf8', timeout: 60000 });
        outside.direct = { status: direct.status, stderr: direct.stderr };
        return 'opened';
      },
    };
    const run = await makeRun(home, join(artifacts, 'velmari-make-run-outside.png'), { tour: OUTSIDE_TOUR, snapshotDir: tourDir, answers, runtimeDir: false });
    const said = run.lines.join('\n');
    assert.deepEqual(outside.xdgOpen, { status: 0, stderr: '' }, `xdg-open from a plain shell:\n${said}`);
    assert.deepEqual(outside.direct, { status: 0, stderr: '' }, 'the program started from a plain shell');
    assert.equal(run.steps.failed, undefined, `the probe failed: ${run.steps.failed}\n${said}\n${run.stderr}`);
    assert.equal(run.status, 0, `make run ended with ${run.status}:\n${said}\n${run.stderr}`);
    const r = run.steps.done;
    assert.ok(r, `no report from the page:\n${said}\n${run.stderr}`);
    assert.deepEqual(r.shots, ['link-from-outside', 'channels']);
    assertPngs(tourDir, r.shots);
    const state = JSON.parse(readFileSync(join(home, '.local/share/velmari-local-run/standin/state.json'), 'utf8'));
    assert.deepEqual(Object.values(state.channels).map((c) => c.name).sort(), ['Beispiel GmbH', 'fenster (LinkedIn)']);

    // The run made its own runtime folder, and removed it.
    assert.match(outside.runtimeDir ?? '', /^\/tmp\/velmari-run\.\w{6}$/);
    assert.ok(!existsSync(outside.runtimeDir), `${outside.runtimeDir} is left`);
    // Nothing of the run is left running: the window, its bus, the keyring, a bus a later start
    // could have started. (Processes that were ending with the window get a moment to go.)
    let left = processesOfHome(home);
    for (let i = 0; i < 100 && left.length > 0; i++) {
      await new Promise((ok) => setTimeout(ok, 100));
      left = processesOfHome(home);
    }
    assert.deepEqual(left.map((p) => p.cmdline), []);
  } finally {
    // What a failed run left: processes of this test's fresh home only, and the run's folder.
    for (const p of processesOfHome(home)) {
      try {
        process.kill(p.pid, 'SIGTERM');
      } catch {
        // ended meanwhile
      }
    }
    if (/^\/tmp\/velmari-run\.\w{6}$/.test(outside.runtimeDir ?? '')) rmSync(outside.runtimeDir, { recursive: true, force: true });
    removeHome(home);
  }
});

// With a display and a session bus of its own, `make run` starts no private bus and says only
// where the window's messages go (here with a program in the window's place that ends at once).
test('make run with a display and a session bus: no private bus, and it says so', { timeout: 60000 }, async () => {
  const home = mkdtempSync(join(tmpdir(), 'velmari-make-run-bus-'));
  try {
    const env = { PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8', DISPLAY: ':velmari-unused', DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent' };
    const run = spawnSync('bash', [join(source, 'scripts/run-local.sh'), '/bin/true'], { env, encoding: 'utf8', timeout: 50000 });
    const lines = run.stdout.split('\n');
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
    assert.ok(lines.includes(`make run: the window's messages go to ${home}/.local/share/velmari-local-run/window.log`), run.stdout);
    assert.ok(!/private/.test(run.stdout), run.stdout);
    assert.ok(lines.includes('make run: velmari ended'), run.stdout);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
