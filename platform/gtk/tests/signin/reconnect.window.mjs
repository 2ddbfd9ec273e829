// A channel reconnected in the real window under Xvfb, with a desktop browser that ends at once:
// the account's LinkedIn profile needs reconnecting (the channels badge counts it); "Neu
// verbinden" opens the service's address with the desktop's browser, which refuses to start as
// Chromium does as root, so the view shows its reason, naming it as its desktop entry does in
// German, and the address. One click of the mouse into the field selects the whole address. The
// test opens that address by hand (as a person would in a browser that starts) and hands the link
// back to the window; the connect dialog lists both LinkedIn entries as added, and the view shows
// the profile connected at once, without its alert, the badge or the browser alert. Then Canva's
// connection in the brand tab meets the same browser; its alert, switched to English in the
// general tab meanwhile, is English, the browser named as its entry does in English.
// Snapshots in ci-artifacts/velmari-reconnect-window/.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { EMAIL, runSignInWindow, windowSocket } from './harness.mjs';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;

const REFUSAL = 'Running as root without --no-sandbox is not supported. See https://crbug.com/638180.';

// The desktop's browser for web addresses: an entry named in English and German whose program
// writes Chromium's refusal (with its log head) to its standard error and ends with 1.
function browserThatEndsAtOnce(home) {
  const program = join(home, 'chromium-refuses.sh');
  writeFileSync(program, `#!/bin/sh\necho '[1:1:0101/000000.000000:ERROR:zygote_host_impl_linux.cc(100)] ${REFUSAL}' >&2\nexit 1\n`);
  chmodSync(program, 0o755);
  writeFileSync(
    join(home, 'data', 'applications', 'velmari-test-chromium.desktop'),
    `[Desktop Entry]\nType=Application\nName=Chromium Web Browser\nName[de]=Chromium-Webbrowser\nExec=${program} %U\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n',
  );
  writeFileSync(
    join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=velmari-test-chromium.desktop\nx-scheme-handler/https=velmari-test-chromium.desktop\n',
  );
}

// The address opened by hand: browser.mjs of this folder follows it and hands the link it ends
// on to the running window over its single-instance socket.
function openByHand(home, address) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [join(source, 'platform/gtk/tests/signin/browser.mjs'), windowSocket(home, source), address], {
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    child.on('exit', (code) => (code === 0 ? resolve('handed') : reject(new Error(`browser.mjs ended with ${code}`))));
  });
}

const seed = {
  accounts: [
    {
      email: EMAIL,
      settings: { locale: 'de', timeZone: 'Europe/Berlin' },
      channels: [
        { kind: 'linkedin_member', name: 'Ida Berg', status: 'reconnect_required', discovered: true },
        { kind: 'linkedin_organization', discovered: true },
      ],
      posts: [{ channel: 0, state: 'scheduled' }, { channel: 0, state: 'scheduled', offsetMinutes: 3000 }],
    },
  ],
};

const badge = '.nav button:nth-child(5) .badge-count';
const status = '.channel-grid section.card.pgroup:nth-child(1) .crow .status';
const failed = '.view .browser-alert';
const brandTab = '#settings-panel > .settings-tab:nth-child(4)';
const TOUR = [
  { click: ['.nav button:nth-child(5)'], wait: '.channel-alert', note: { name: 'badgebefore', selector: badge } },
  { press: [{ selector: '.channel-alert .btn', text: 'Neu verbinden' }], wait: failed, text: 'Chromium-Webbrowser', note: { name: 'statusbefore', selector: status } },
  { tap: `${failed} input`, wait: failed, note: { name: 'failed', selector: failed }, scroll: 'top', shot: 'reconnect-before' },
  { ask: 'opened', wait: '[role=dialog] .crow.pick' },
  { wait: status, text: 'Verbunden', note: { name: 'badgeafter', selector: badge }, shot: 'reconnect-dialog' },
  { click: ['[role=dialog] .dialog-foot .btn'], wait: '.channel-grid', note: { name: 'problemafter', selector: '.view .channel-alert' } },
  { wait: status, text: 'Verbunden', note: { name: 'failedafter', selector: failed }, scroll: 'top', shot: 'reconnect-after' },
  {
    click: ['.nav button:nth-child(6)', '#settings-tab-brand'],
    press: [{ selector: `${brandTab} .act .btn`, text: 'Canva verbinden' }],
    wait: `${brandTab} .browser-alert`, text: 'Chromium-Webbrowser', shot: 'canva-failed-de',
  },
  { click: ['#settings-tab-general'], fill: { selector: '#settings-language', text: 'en' }, wait: '.topbar h1', text: 'Settings' },
  {
    click: ['#settings-tab-brand'], wait: `${brandTab} .browser-alert`, text: 'Chromium Web Browser ended right away',
    note: { name: 'switched', selector: `${brandTab} .browser-alert` }, shot: 'canva-switched-en',
  },
];

test('reconnecting a channel in the real window: connected at once after the address opened by hand; the browser alert in the language shown', { timeout: 170000 }, async () => {
  const dir = join(source, 'ci-artifacts', 'velmari-reconnect-window');
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  let home = null;
  const { code, steps, stderr } = await runSignInWindow({
    source,
    bin,
    snapshotDir: dir,
    language: 'de_DE',
    seed,
    tour: TOUR,
    desktop: (h) => {
      home = h;
      browserThatEndsAtOnce(h);
    },
    answers: { opened: (notes) => openByHand(home, notes.failed.value) },
  });
  assert.equal(steps.failed, undefined, `the probe failed: ${steps.failed}`);
  assert.equal(code, 0, `window exit ${code}; stderr:\n${stderr}`);
  const r = steps.done;
  assert.ok(r, `no report from the page; stderr:\n${stderr}`);
  const n = r.notes;
  assert.equal(n.badgebefore.text, '1');
  assert.equal(n.statusbefore.text, 'Nicht verbunden');
  assert.equal(
    n.failed.text,
    `Der Browser ließ sich nicht öffnen (Chromium-Webbrowser hat sich gleich wieder beendet (Exit-Status 1): „${REFUSAL}“). ` +
      'Richte einen Standardbrowser ein, der startet, und verbinde dann erneut.Oder öffne diese Adresse selbst in einem Browser:',
  );
  assert.match(n.failed.value, /^http:\/\/127\.0\.0\.1:18811\/connect\//);
  // One click of the mouse: the whole address is selected in the focused field.
  assert.deepEqual(n.failed.focus, { tag: 'input', type: 'text', value: n.failed.value, selected: n.failed.value });
  assert.equal(n.badgeafter.text, null);
  assert.equal(n.problemafter.text, null);
  assert.equal(n.failedafter.text, null);
  assert.equal(
    n.switched.text,
    `The browser could not be opened (Chromium Web Browser ended right away (exit status 1): “${REFUSAL}”). ` +
      'Set up a default browser that starts, then connect again.Or open this address in a browser yourself:',
  );
  const shots = ['reconnect-before', 'reconnect-dialog', 'reconnect-after', 'canva-failed-de', 'canva-switched-en'];
  assert.deepEqual(r.shots, shots);
  for (const shot of shots) {
    const png = readFileSync(join(dir, `${shot}.png`));
    assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47], `${shot} is a PNG`);
  }
});
