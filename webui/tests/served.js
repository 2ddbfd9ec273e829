// A build of the web user interface served to Chromium (playwright-core) under the window's
// policy, for the tests that need the real document and stylesheet.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const ROOT = fileURLToPath(new URL('..', import.meta.url));
export const ORIGIN = 'http://velmari.test';
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data: blob:; connect-src 'self'";
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

export async function buildUi() {
  const dist = mkdtempSync(join(tmpdir(), 'velmari-webui-'));
  await build({ root: ROOT, logLevel: 'silent', build: { outDir: dist, emptyOutDir: true } });
  return { dist, remove: () => rmSync(dist, { recursive: true, force: true }) };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

/**
 * A page on ORIGIN serving `dist`; `pages` maps a path to a body of the test's own (served in
 * place of, or beside, the built files). Policy violations reported on the console are collected.
 */
export async function openServed(browser, dist, { locale, pages = {}, viewport } = {}) {
  const context = await browser.newContext({ locale, viewport });
  const page = await context.newPage();
  const violations = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/.test(m.text())) violations.push(m.text());
  });
  await context.route(`${ORIGIN}/**`, async (route) => {
    let path = new URL(route.request().url()).pathname;
    if (path === '/') path = '/index.html';
    let body = typeof pages[path] === 'function' ? pages[path](() => readFileSync(join(dist, path), 'utf8')) : pages[path];
    if (body === undefined) {
      try {
        body = readFileSync(join(dist, path));
      } catch {
        return route.fulfill({ status: 404, body: '' });
      }
    }
    return route.fulfill({ status: 200, contentType: TYPES[extname(path)] ?? 'application/octet-stream', headers: { 'content-security-policy': POLICY }, body });
  });
  return { page, violations, close: () => context.close() };
}
