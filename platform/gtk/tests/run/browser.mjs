#!/usr/bin/env node
// The `make run` test's browser: the desktop entry the test registers for http: and https: links
// in its private home starts it with the address the window's opener asked for. It loads the page
// as a browser would and follows the page's redirects. A link of another scheme (the service's way
// back, velmari://connected?...) it hands to the desktop with xdg-open, as Chromium on Linux does,
// and with the rule Chromium has for such links: the first one of a profile that opens without a
// click is handed on once the user agreed to the question (which this browser takes as agreed);
// later ones that open without a click are not handed on at all, so a page whose only way back is
// a redirect or its own script ends there, blank. A page that also shows the link as its button
// (<a id="back">) is then clicked. What the profile has handed on is kept in $HOME/browser-profile;
// each step is one line in $HOME/browser.log. Like Chromium handing an address to its running
// session, it first says so on its standard output.
//
//   browser.mjs URL
import { spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const logFile = join(process.env.HOME, 'browser.log');
const profile = join(process.env.HOME, 'browser-profile');
const note = (line) => appendFileSync(logFile, `${line}\n`);

const schemesOpened = () => (existsSync(profile) ? readFileSync(profile, 'utf8').split('\n').filter(Boolean) : []);

function hand(link, how) {
  note(`${how} ${link.href}`);
  const opened = spawnSync('xdg-open', [link.href], { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
  note(`xdg-open ${opened.status} (desktop: ${process.env.XDG_CURRENT_DESKTOP || 'none'})${opened.stderr ? ` ${opened.stderr.trim()}` : ''}`);
  if (opened.status !== 0) throw new Error(`xdg-open ${link.href}: ${opened.stderr || opened.status}`);
  const scheme = link.protocol;
  if (!schemesOpened().includes(scheme)) writeFileSync(profile, [...schemesOpened(), scheme].join('\n') + '\n');
}

// A link of another scheme that opens without a click: only the profile's first.
function openWithoutClick(link) {
  if (schemesOpened().includes(link.protocol)) {
    note(`not opened without a click ${link.href}`);
    return false;
  }
  hand(link, 'open');
  return true;
}

const unescape = (t) => t.replace(/&(amp|lt|gt|quot|#39);/g, (_, e) => ({ amp: '&', lt: '<', gt: '>', quot: '"', '#39': "'" })[e]);

async function browse(start) {
  let url = new URL(start);
  for (let hops = 0; hops < 10; hops++) {
    if (url.protocol !== 'http:' && url.protocol !== 'https:') {
      openWithoutClick(url);
      return;
    }
    const res = await fetch(url, { redirect: 'manual', signal: AbortSignal.timeout(10000) });
    note(`get ${url.href} ${res.status}`);
    const location = res.headers.get('location');
    if (res.status >= 300 && res.status <= 399 && location) {
      url = new URL(location, url);
      continue;
    }
    const html = await res.text();
    const button = /<a class="back" id="back" href="([^"]*)">([^<]*)<\/a>/.exec(html);
    if (!button) return;
    const link = new URL(unescape(button[1]));
    const selfOpening = /<script>location\.href = document\.getElementById\("back"\)\.href;<\/script>/.test(html);
    if (selfOpening && openWithoutClick(link)) return;
    hand(link, `click "${unescape(button[2])}"`);
    return;
  }
  throw new Error('too many redirects');
}

// As Chromium, started while it runs already, says on its standard output.
console.log('Opening in existing browser session.');
try {
  await browse(process.argv[2]);
} catch (error) {
  note(`failed ${error.message}`);
  process.exitCode = 1;
}
