// The composer in the real window under Xvfb: the probe signs in to an account with a LinkedIn and
// an Instagram channel, writes a post for both with a 2,500-character text and a drawn photo, makes
// Instagram's own version through the checklist's button, shortens it, and opens the preview;
// the test build saves a snapshot of each of the three steps, of the media list with the photo
// and of the preview under ci-artifacts/velmari-compose/.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { EMAIL, runSignInWindow } from './harness.mjs';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;
const TEXT = 'Sommer im Büro: heute zeigen wir, wie unser Team draußen arbeitet. '.repeat(40).slice(0, 2500);

const seed = {
  accounts: [
    {
      email: EMAIL,
      settings: { locale: 'de', timeZone: 'Europe/Berlin' },
      channels: [
        { kind: 'linkedin_member', name: 'Anna Berger' },
        { kind: 'instagram_account', name: 'anna.berger' },
      ],
    },
  ],
};

const TOUR = [
  { click: ['.new-post'], wait: 'h1#t-compose' },
  {
    click: ['.ch-group:nth-child(1) label.ch input', '.ch-group:nth-child(2) label.ch input'],
    fill: { selector: '#compose-all', text: TEXT },
    photo: '.media input[type=file]',
    wait: '.media img',
  },
  { wait: '.req li.no', text: 'anna.berger: Text ist 300 Zeichen zu lang', scroll: '.compose .step:nth-child(1)', shot: 'compose-where' },
  { wait: '.media .thumb .caption', text: '1:1', scroll: '.compose .step:nth-child(2) .textfoot', shot: 'compose-media' },
  { wait: '.req li.no .btn', text: 'Eigene Fassung anlegen', scroll: '.compose .step:nth-child(2)', shot: 'compose-what' },
  { click: ['.req li.no .btn'], wait: '.compose [role=tab][aria-selected=true] .flag.own' },
  {
    fill: { selector: '.editor textarea:not(#compose-all)', text: TEXT.slice(0, 180) },
    wait: '.actionbar .summary',
    text: '2 Kanäle, alles passt.',
    scroll: '.compose .step:nth-child(3)',
    shot: 'compose-when',
  },
  { click: ['.topbar .actions .btn:last-child', '.dialog [role=tab]:last-child'], wait: '.dialog .pv-img img', shot: 'compose-preview' },
];
const SHOTS = TOUR.filter((s) => s.shot).map((s) => s.shot);

test('writing a post for two channels in the real window: the three steps and the preview', { timeout: 170000 }, async () => {
  const dir = join(source, 'ci-artifacts', 'velmari-compose');
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const { code, steps, stderr } = await runSignInWindow({ source, bin, snapshotDir: dir, seed, tour: TOUR });
  assert.equal(steps.failed, undefined, `the probe failed: ${steps.failed}`);
  assert.equal(code, 0, `window exit ${code}; stderr:\n${stderr}`);
  assert.deepEqual(steps.done?.shots, SHOTS, `the tour's snapshots; stderr:\n${stderr}`);
  for (const shot of SHOTS) {
    const png = readFileSync(join(dir, `${shot}.png`));
    assert.deepEqual([...png.subarray(1, 4)], [0x50, 0x4e, 0x47], `${shot} is a PNG`);
  }
});
