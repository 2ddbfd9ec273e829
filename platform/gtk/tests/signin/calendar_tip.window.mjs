// The year view's tip on the keyboard's focus in the real window under Xvfb: the probe signs in to
// an account with one post in January and five on one day in December, shows the year, focuses the
// January day and presses the real Tab key, which takes the focus to the December day below the
// window's end and scrolls the page to it. The tip lists the day's five posts beside the day, not
// over it, inside the window, placed from where the day is after the scroll. The test build saves
// a snapshot as ci-artifacts/velmari-calendar-tip/year-tip.png.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { EMAIL, runSignInWindow } from './harness.mjs';

const bin = process.env.VELMARI_SIGNINTEST_BIN;
const source = process.env.VELMARI_SOURCE_DIR;

// Posts of this year at the given UTC times (Berlin's day is the same day): scheduled ahead, or
// failed when the time has passed (a published post keeps no text).
const YEAR = new Date().getUTCFullYear();
const at = (month, day, hour, text) => {
  const sendAt = new Date(Date.UTC(YEAR, month - 1, day, hour));
  return { state: sendAt < new Date() ? 'failed' : 'scheduled', text, sendAt: sendAt.toISOString() };
};
const TEXTS = ['Frühstück im Team', 'Neue Brötchen', 'Mittagstisch', 'Kaffee und Kuchen', 'Feierabend'];
const seed = {
  accounts: [
    {
      email: EMAIL,
      settings: { locale: 'de', timeZone: 'Europe/Berlin' },
      channels: [{ kind: 'linkedin_member', name: 'Anna Berger' }],
      posts: [at(1, 14, 11, 'Ein Beitrag im Januar'), ...TEXTS.map((text, i) => at(12, 10, 8 + i, text))],
    },
  ],
};

const DECEMBER_DAY = new RegExp(`^10\\.12\\.${YEAR}: 5 Beiträge`);
const TOUR = [
  { click: ['.nav button:nth-child(1)', '.calendar .topbar .seg button:nth-child(3)'], wait: '.calendar .year .yday.has' },
  {
    focus: '.calendar .year .ymonth:first-child .yday.has',
    keys: ['Tab'],
    wait: '.cal-tip',
    text: TEXTS[4],
    note: { name: 'tip', selector: '.cal-tip', boxes: true },
    shot: 'year-tip',
  },
];

test('the year tip of a day that the Tab key scrolled into view lies beside the day in the real window', { timeout: 170000 }, async () => {
  const dir = join(source, 'ci-artifacts', 'velmari-calendar-tip');
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const { code, steps, stderr } = await runSignInWindow({ source, bin, snapshotDir: dir, seed, tour: TOUR });
  assert.equal(steps.failed, undefined, `the probe failed: ${steps.failed}`);
  assert.equal(code, 0, `window exit ${code}; stderr:\n${stderr}`);
  const r = steps.done;
  assert.ok(r, `no report from the page; stderr:\n${stderr}`);
  assert.deepEqual(r.shots, ['year-tip']);
  assert.deepEqual([...readFileSync(join(dir, 'year-tip.png')).subarray(1, 4)], [0x50, 0x4e, 0x47], 'a PNG');

  const { text, boxes } = r.notes.tip;
  for (const line of TEXTS) assert.match(text, new RegExp(line));
  const { item: tip, focus: day, focusLabel, window: view, scrolled } = boxes;
  const seen = JSON.stringify(boxes);
  assert.match(focusLabel, DECEMBER_DAY, 'the Tab key reached the December day');
  assert.ok(scrolled > 0, `the focus scrolled the page: ${seen}`);
  assert.ok(day.top >= 0 && day.bottom <= view.height, `the day is in view: ${seen}`);
  assert.ok(tip.left >= 0 && tip.top >= 0 && tip.right <= view.width && tip.bottom <= view.height, `the tip is inside the window: ${seen}`);
  // Beside the day: apart from it on one axis by at most 12 pixels, and along it on the other.
  const apartY = Math.max(day.top - tip.bottom, tip.top - day.bottom);
  const apartX = Math.max(day.left - tip.right, tip.left - day.right);
  const beside = (apartY >= 0 && apartY <= 12 && apartX < 0) || (apartX >= 0 && apartX <= 12 && apartY < 0);
  assert.ok(beside, `the tip lies beside the day, not over it: ${seen}`);
});
