// The update notice and the settings block in real Chromium (playwright-core) on the real
// stylesheet, in the phases a person meets: found, downloading with and without a known size,
// failed install, failed check, current. Found as a person finds them (role, text); a snapshot
// goes to ci-artifacts/update-flow.png. Served under the window's policy.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import vue from '@vitejs/plugin-vue';
import { ORIGIN, launchChromium, openServed } from './served.js';

const HARNESS = fileURLToPath(new URL('./update-harness', import.meta.url));
const SNAPSHOT = fileURLToPath(new URL('../../ci-artifacts/update-flow.png', import.meta.url));

let dist;
let browser;
beforeAll(async () => {
  dist = mkdtempSync(join(tmpdir(), 'velmari-update-harness-'));
  await build({
    root: HARNESS,
    configFile: false,
    logLevel: 'silent',
    plugins: [vue()],
    build: { outDir: dist, emptyOutDir: true, target: 'es2022' },
  });
  browser = await launchChromium();
}, 120000);
afterAll(async () => {
  await browser?.close();
  if (dist) rmSync(dist, { recursive: true, force: true });
});

test('the update notice and settings block by phase', async () => {
  const { page, violations, close } = await openServed(browser, dist, { viewport: { width: 960, height: 1400 } });
  await page.goto(`${ORIGIN}/`);
  await page.waitForFunction(() => window.velmariHarnessReady === true);

  const row = (i) => page.locator(`[data-row="${i}"]`);
  // Found: the notice with the version and the install button; the block offers the same.
  await expect(row(0).getByRole('status').textContent()).resolves.toContain('Neue Version 0.3.0 ist da');
  expect(await row(0).getByRole('button', { name: 'Jetzt aktualisieren' }).count()).toBe(2);
  // Downloading half: the bar at 50 and the percentage in German form.
  const bar = row(1).getByRole('progressbar');
  expect(await bar.getAttribute('aria-valuenow')).toBe('50');
  expect(await bar.evaluate((el) => el.firstElementChild.getBoundingClientRect().width / el.getBoundingClientRect().width)).toBeCloseTo(0.5, 1);
  await expect(row(1).getByRole('status').textContent()).resolves.toContain('Update wird geladen ... 50\u00a0%');
  expect(await row(1).getByRole('button', { name: 'Nach Updates suchen' }).isDisabled()).toBe(true);
  // Unknown size: no bar, the text without a number.
  expect(await row(2).getByRole('progressbar').count()).toBe(0);
  await expect(row(2).getByRole('status').textContent()).resolves.toContain('Downloading update ...');
  // A failed install: the signature text and the retry.
  await expect(row(3).getByRole('status').textContent()).resolves.toContain('nicht von uns signiert');
  expect(await row(3).getByRole('button', { name: 'Noch einmal versuchen' }).count()).toBe(1);
  // A failed check without an update: no notice, the block's alert.
  expect(await row(4).getByRole('status').count()).toBe(0);
  expect(await row(4).getByRole('alert').textContent()).toBe('No connection to the server. Please try again later.');
  // Current.
  await expect(row(5).textContent()).resolves.toContain('Du hast die neueste Version.');
  // The info banner takes the stylesheet's colours, not the browser's defaults.
  const background = await row(0).getByRole('status').evaluate((el) => getComputedStyle(el).backgroundColor);
  expect(background).not.toBe('rgba(0, 0, 0, 0)');

  mkdirSync(join(SNAPSHOT, '..'), { recursive: true });
  await page.screenshot({ path: SNAPSHOT, fullPage: true });
  expect(violations).toEqual([]);
  await close();
}, 60000);
