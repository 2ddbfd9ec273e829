// The built document in real Chromium: the start guard shows its box in the browser's language
// when a module throws before the start, and stays silent once the real application has started.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { assetSizes } from '../scripts/size.mjs';
import { ORIGIN, buildUi, launchChromium, openServed } from './served.js';

let built;
let browser;
beforeAll(async () => {
  built = await buildUi();
  browser = await launchChromium();
}, 60000);
afterAll(async () => {
  await browser?.close();
  built?.remove();
});

// The built document; `swap` replaces the application module by a script of the test's own.
async function open(locale, swap) {
  const pages = swap
    ? {
        '/index.html': (original) => original().replace(/src="\/assets\/index-[^"]+\.js"/, 'src="/assets/swap.js"'),
        '/assets/swap.js': swap,
      }
    : {};
  const served = await openServed(browser, built.dist, { locale, pages });
  await served.page.goto(`${ORIGIN}/`);
  return served;
}

const box = (page) =>
  page.evaluate(() => {
    const b = document.querySelector('[role=alert]');
    return b && { title: b.querySelector('h1').textContent, text: b.querySelector('p').textContent };
  });

// Chromium on a busy machine takes a few seconds per page.
describe('built document', { timeout: 30000 }, () => {
  test.each([
    ['de-DE', 'velmari kann hier nicht starten', 'Die Web-Ansicht dieses Systems ist zu alt. Bitte das System aktualisieren und velmari neu öffnen.'],
    ['en-US', 'velmari cannot start here', "This system's web view is too old. Please update the system and open velmari again."],
  ])('a module that throws before the start shows the box (%s)', async (locale, title, text) => {
    const { page, close } = await open(locale, "[].at(0);\nthrow new Error('no Array.prototype.at here');\n");
    await page.waitForSelector('[role=alert]');
    expect(await box(page)).toEqual({ title, text });
    expect(await page.evaluate(() => window.velmariStarted)).toBeUndefined();
    await close();
  });

  test('an early unhandled rejection in a module shows the box too', async () => {
    const { page, close } = await open('de-AT', "Promise.reject(new Error('early'));\n");
    await page.waitForSelector('[role=alert]');
    expect((await box(page)).title).toBe('velmari kann hier nicht starten');
    await close();
  });

  test('the real application starts; a later error leaves the page alone', async () => {
    const { page, violations, close } = await open('en-GB');
    await page.waitForFunction(() => window.velmariStarted === true);
    await page.evaluate(() => setTimeout(() => { throw new Error('after the start'); }));
    await page.waitForTimeout(100);
    expect(await box(page)).toBeNull();
    expect(await page.textContent('#app')).toContain('Plan social media for LinkedIn, Facebook and Instagram');
    const look = await page.evaluate(async () => {
      await document.fonts.ready;
      const body = getComputedStyle(document.querySelector('.vx-app'));
      return {
        fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family),
        family: body.fontFamily,
        accent: getComputedStyle(document.documentElement).getPropertyValue('--vl-accent').trim(),
      };
    });
    expect(look.fonts).toContain('Archivo Variable');
    expect(look.family).toMatch(/^"?Archivo Variable"?/);
    expect(look.accent).toBe('#f2652f');
    expect(violations).toEqual([]);
    await close();
  });

  test('the built JavaScript stays within 250 KiB gzip, no file over the bundler\'s 500 kB warning, in one stylesheet', () => {
    const size = assetSizes(built.dist);
    expect(size.js.gzip).toBeLessThanOrEqual(250 * 1024);
    expect(size.rows.filter((r) => r.kind === 'js' && r.bytes > 500 * 1000).map((r) => r.file)).toEqual([]);
    expect(size.rows.filter((r) => r.kind === 'css')).toHaveLength(1);
  });
});
