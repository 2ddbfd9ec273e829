// The start guard (public/compat.js) in a real browser: Chromium driven by playwright-core.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const guard = readFileSync(new URL('../public/compat.js', import.meta.url), 'utf8');
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile';

let browser;
beforeAll(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}, 60000);
afterAll(async () => {
  await browser?.close();
});

// A page with the mount point and the guard, optionally with insets reported by a host.
async function open({ locale, userAgent, insets } = {}) {
  const context = await browser.newContext({ locale, userAgent });
  const page = await context.newPage();
  await page.setContent('<!doctype html><html><body><div id="app"><p>app</p></div></body></html>');
  if (insets !== undefined) {
    await page.evaluate((text) => {
      window.velmariInsets = { get: () => text };
    }, insets);
  }
  await page.addScriptTag({ content: guard });
  return { page, close: () => context.close() };
}

const raise = (page, message = 'early') =>
  page.evaluate((m) => new Promise((ok) => setTimeout(() => {
    setTimeout(ok, 20);
    throw new Error(m);
  })), message);

const shown = (page) =>
  page.evaluate(() => {
    const box = document.querySelector('#app [role=alert]');
    return box && { title: box.querySelector('h1').textContent, text: box.querySelector('p').textContent, boxes: document.querySelectorAll('[role=alert]').length, rest: document.getElementById('app').children.length };
  });

// Chromium on a busy machine takes a few seconds per page.
describe('start guard', { timeout: 30000 }, () => {
  const cases = [
    { name: 'de-AT on macOS: German system text', locale: 'de-AT', userAgent: MAC, title: 'velmari kann hier nicht starten', text: 'Die Web-Ansicht dieses Systems ist zu alt. Bitte das System aktualisieren und velmari neu öffnen.' },
    { name: 'en-US: English system text', locale: 'en-US', userAgent: MAC, title: 'velmari cannot start here', text: "This system's web view is too old. Please update the system and open velmari again." },
    { name: 'German Android', locale: 'de-DE', userAgent: ANDROID, title: 'velmari kann hier nicht starten', text: 'Die Web-Ansicht dieses Geräts ist zu alt. Bitte im Play Store "Android System WebView" und "Google Chrome" aktualisieren und velmari neu öffnen.' },
    { name: 'English Android', locale: 'en-GB', userAgent: ANDROID, title: 'velmari cannot start here', text: 'This device\'s web view is too old. Please update "Android System WebView" and "Google Chrome" in the Play Store and open velmari again.' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page, close } = await open(c);
      await raise(page);
      expect(await shown(page)).toEqual({ title: c.title, text: c.text, boxes: 1, rest: 1 });
      await close();
    });
  }

  test('two early errors build the message once; a rejection counts too', async () => {
    const { page, close } = await open({ locale: 'de-DE' });
    await page.evaluate(() => {
      Promise.reject(new Error('first'));
    });
    await raise(page, 'second');
    const s = await shown(page);
    expect(s.boxes).toBe(1);
    expect(s.title).toBe('velmari kann hier nicht starten');
    await close();
  });

  test('after velmariStarted the page is left unchanged', async () => {
    const { page, close } = await open({ locale: 'de-DE' });
    await page.evaluate(() => {
      window.velmariStarted = true;
    });
    await raise(page);
    expect(await shown(page)).toBeNull();
    expect(await page.textContent('#app')).toBe('app');
    await close();
  });

  test('no insets: the properties are never written', async () => {
    const { page, close } = await open({});
    await page.setViewportSize({ width: 500, height: 500 });
    const props = await page.evaluate(() => ['top', 'right', 'bottom', 'left'].map((s) => document.documentElement.style.getPropertyValue(`--vl-inset-${s}`)));
    expect(props).toEqual(['', '', '', '']);
    await close();
  });

  test('insets [0,0,34,0] from the host, again on velmari-insets', async () => {
    const { page, close } = await open({ insets: '[0,0,34,0]' });
    const read = () => page.evaluate(() => ['top', 'right', 'bottom', 'left'].map((s) => document.documentElement.style.getPropertyValue(`--vl-inset-${s}`)));
    expect(await read()).toEqual(['0px', '0px', '34px', '0px']);
    await page.evaluate(() => {
      window.velmariInsets = { get: () => '[12,0,0,4]' };
      window.dispatchEvent(new Event('velmari-insets'));
    });
    expect(await read()).toEqual(['12px', '0px', '0px', '4px']);
    await close();
  });
});
