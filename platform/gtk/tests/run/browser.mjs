#!/usr/bin/env node
// The `make run` test's browser: the desktop entry the test registers for http: and https: links
// in its private home starts it with the address the window's opener asked for. It loads the page
// as a browser would, follows the page's redirects, and hands a link of another scheme (the
// service's way back, velmari://connected?...) to the desktop with `gio open`, as a browser hands
// on a link it cannot show itself. Each step is one line in $HOME/browser.log.
//
//   browser.mjs URL
import { spawnSync } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import { join } from 'node:path';

const logFile = join(process.env.HOME, 'browser.log');
const note = (line) => appendFileSync(logFile, `${line}\n`);

async function browse(start) {
  let url = new URL(start);
  for (let hops = 0; hops < 10; hops++) {
    if (url.protocol !== 'http:' && url.protocol !== 'https:') {
      note(`hand ${url.href}`);
      const opened = spawnSync('gio', ['open', url.href], { stdio: ['ignore', 'ignore', 'pipe'], encoding: 'utf8' });
      if (opened.status !== 0) throw new Error(`gio open ${url.href}: ${opened.stderr || opened.status}`);
      return;
    }
    const res = await fetch(url, { redirect: 'manual', signal: AbortSignal.timeout(10000) });
    note(`get ${url.href} ${res.status}`);
    const location = res.headers.get('location');
    if (res.status < 300 || res.status > 399 || !location) {
      await res.text();
      return;
    }
    url = new URL(location, url);
  }
  throw new Error('too many redirects');
}

try {
  await browse(process.argv[2]);
} catch (error) {
  note(`failed ${error.message}`);
  process.exitCode = 1;
}
