// The real window under Xvfb: velmari-windowtest starts with its test page, which calls commands
// through the real bridge, listens to events and tries what the policy must block; a second launch
// with a deep link must reach the first instance as `deep-link://new-url` and end with status 0.
// A snapshot of the window is saved under ci-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { startWindow, windowHome } from './window_support.mjs';

const bin = process.env.VELMARI_WINDOWTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const snapshot = join(source, 'ci-artifacts', 'velmari-window.png');

const draft = {
  channelIds: [],
  createdAt: '2026-01-02T10:00:00Z',
  id: '0b9a3c6e-1d2f-4a5b-8c7d-9e0f1a2b3c4d',
  media: [],
  origin: { kind: 'self' },
  sendTime: null,
  text: 'Hallo aus dem Fenstertest',
  updatedAt: '2026-01-02T10:00:00Z',
  variants: [],
};
const image = {
  addedAt: '2026-01-02T10:00:00Z',
  facts: { heightPx: 32, kind: 'image', mimeType: 'image/png', sizeBytes: 415, widthPx: 32 },
  fileName: '00000001-0000-4000-8000-000000000001.png',
  id: '00000001-0000-4000-8000-000000000000',
  name: 'Bild',
  thumbFileName: '00000001-0000-4000-8000-000000000002.jpg',
  usedAt: null,
};

// The policy the window must serve its documents with: the fixed directives, the origins of the
// window-test settings, and the hashes of the host's two init scripts in script-src.
function expectedPolicy() {
  const settings = JSON.parse(readFileSync(join(source, 'config', 'windowtest.json'), 'utf8'));
  const { api, stockImages, authStorage } = settings.origins;
  const hash = (f) => `'sha256-${createHash('sha256').update(readFileSync(join(source, 'platform', 'gtk', 'init', f))).digest('base64')}'`;
  return (
    `default-src 'self'; script-src 'self' ${hash('ipc-init.js')} ${hash('event-init.js')}; ` +
    `style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob: asset: ${stockImages}; ` +
    `connect-src 'self' ipc: http://ipc.localhost ${api} ${stockImages} ${authStorage}`
  );
}

// The page's store calls and what the window must answer them.
function storeCases(r, png) {
  return [
    ['profile_open', r.profileOpen, { ok: null }],
    ['draft_save', r.draftSave, { ok: null }],
    ['drafts_list', r.draftsList, { ok: [{ draft, postIds: [] }] }],
    ['library_add answers the stored document', r.libraryAdd, { ok: image }],
    ['library_read answers the raw bytes', r.libraryRead, { ok: { bytes: [...png] } }],
  ];
}

test('velmari window: bridge, grants, policy, events, second launch', async () => {
  const { home, env: base } = windowHome('velmari-window-');
  mkdirSync(join(source, 'ci-artifacts'), { recursive: true });
  rmSync(snapshot, { force: true });
  const env = { ...base, VELMARI_WINDOWTEST_SNAPSHOT: snapshot };
  // The first launch's own deep link is what get_current answers.
  const first = 'velmari://connected?code=first&provider=google';
  const w = startWindow(bin, [first], env);
  try {
    // The page has opened its profile: give it the two files library_add takes from the media
    // folder (a real PNG and a stand-in preview).
    const profile = await w.step('opened');
    const media = join(home, 'data', 'app.velmari-windowtest.desktop', 'accounts', profile.accountId, 'media');
    mkdirSync(media, { recursive: true });
    const png = readFileSync(join(source, 'config', 'icons', '32x32.png'));
    writeFileSync(join(media, '00000001-0000-4000-8000-000000000001.png'), png);
    writeFileSync(join(media, '00000001-0000-4000-8000-000000000002.jpg'), 'preview');

    const r = await w.step('ready');
    const cases = [
      ['policy header of the document', r.policy, expectedPolicy()],
      ['a file not in the table', r.missing, 404],
      ['inline script blocked by the policy', r.inlineScriptRan, false],
      ['invoke key not readable by the page', r.keyVisible, false],
      ['invoke key hidden from a replaced fetch and prototype accessors', r.keyProbes,
        { leaks: [], replacedCalls: 0, callAnswered: true, guessed: 401 }],
      ['a reopened document gets no key and keeps its calls', r.reopen, {
        reopenings: ['open and close', 'write after load', 'open and close with a replaced Object.defineProperty',
          'write after load with a replaced Object.defineProperty'].map((name) =>
          ({ name, keysOnWindow: [], keyGlobal: false, keyDefined: false, call: { ok: '0.2.14' } })),
        withReplacedLowerCase: { ok: '0.2.14' },
      }],
      ['foreign fetch blocked by the policy', r.foreignFetch, 'blocked'],
      ['app version', r.version, { ok: '0.2.14' }],
      ['the first launch\'s deep link', r.startUrls, { ok: [first] }],
      ['file: url refused by the opener scope', r.openFileUrl, { err: 'Not allowed to open url file:///etc/passwd' }],
      ['updater command not granted', r.updaterCheck, { err: 'plugin:updater|check not allowed on window main' }],
      ['unknown command', r.unknown, { err: 'Command no_such_command not found' }],
      ['unknown raw command', r.unknownRaw, { err: 'Command no_such_command not found' }],
      ['bad event name', r.badListen, { err: 'invalid args `event` for command `listen`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.' }],
      ['unknown name with a body that is not JSON', r.unknownNotJson, { status: 400, text: 'Command no_such_command not found' }],
      ['known name with a body that is not JSON', r.knownNotJson.status, 400],
      ['its text is the argument reader\'s', r.knownNotJson.text.startsWith('invalid args `key` for command `secret_get`: '), true],
      ['raw body to an add-on command that is not granted', r.rawToUngranted, { err: 'plugin:updater|check not allowed on window main' }],
      ['raw body to a granted add-on command', r.rawToGranted, { err: 'invalid args: command `plugin:app|version` takes JSON' }],
      ...storeCases(r, png),
      ['emit from a worker thread answered', r.emit, { ok: null }],
    ];
    for (const [name, got, want] of cases) assert.deepEqual(got, want, name);

    // Second launches: each hands its arguments to the running window and ends with status 0;
    // only addresses of the velmari scheme become deep-link events.
    const link = 'velmari://connected?code=abc&provider=meta';
    for (const args of [['https://example.org/not-ours'], ['velmari://open'], [link]]) {
      const second = spawnSync(bin, args, { env, timeout: 15000, encoding: 'utf8' });
      assert.equal(second.status, 0, `second launch ${args}: ${second.stderr}`);
    }

    // The desktop's own road: the entry registers the program for velmari: links, and opening
    // one starts a second launch that hands the link over.
    const share = join(home, 'share');
    cpSync(process.env.VELMARI_WINDOWTEST_SHARE, share, { recursive: true });
    const db = spawnSync('update-desktop-database', [join(share, 'applications')], { encoding: 'utf8' });
    assert.equal(db.status, 0, db.stderr);
    const link2 = 'velmari://connected?error=denied&provider=linkedin';
    const opened = spawnSync('gio', ['open', link2], { env: { ...env, XDG_DATA_DIRS: share }, timeout: 15000, encoding: 'utf8' });
    assert.equal(opened.status, 0, `gio open: ${opened.stderr}`);
    const gioErr = opened.stderr;

    const done = await w.step('done', 150000);
    assert.equal(done.seen.drafts, 1, 'drafts-changed delivered once');
    assert.deepEqual(done.seen.links, ['velmari://open', link, link2], `deep links forwarded as deep-link://new-url; gio: ${gioErr}`);
    assert.equal(done.unlistenedGot, 0, 'an ended subscription gets nothing');
    assert.equal(done.stillHere, 'app://localhost', 'navigation away refused');
    assert.ok(done.violations.some((v) => v.directive === 'connect-src' && v.blocked.startsWith('https://example.org')), JSON.stringify(done.violations));

    // The page's last step closes the window; closing ends the process.
    assert.equal(await w.exited, 0, w.stderr());
    const shot = readFileSync(snapshot);
    assert.deepEqual([...shot.subarray(1, 4)], [0x50, 0x4e, 0x47], 'snapshot is a PNG');
  } finally {
    if (w.child.exitCode === null) w.child.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  }
});
