// Every text key the code names exists in the tables. Components name the app half of the UI
// language `t` and the shared half `st` (see index.js), so `t.section.key` and `st.section.key`
// in any script or template under src/ are looked up in both languages, as are keys reached
// through a texts value (`texts().app.section.key`); a typo fails here.
import { describe, expect, test } from 'vitest';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { appTexts, sharedTexts } from './index.js';
import { entryKind } from './tree.js';

const SRC = fileURLToPath(new URL('..', import.meta.url));
const TEXTS_DIR = fileURLToPath(new URL('.', import.meta.url));
const HALVES = { t: appTexts, st: sharedTexts };
// Subtrees that only one language fills: looked up in German alone.
const GERMAN_ONLY = ['t.nav.short.'];

const CHAIN = String.raw`((?:\.[A-Za-z_$][\w$]*|\[(?:'[^']*'|"[^"]*")\])+)`;
// `t.x.y` / `st.x.y`, and the halves reached through a texts value: `texts().app.x.y`,
// `uiTexts.value.shared.x.y`.
const REFERENCE = new RegExp(String.raw`(?<![\w$.])(st|t)${CHAIN}|[tT]exts(?:\(\))?(?:\.value)?\.(app|shared)${CHAIN}`, 'g');

const stripComments = (source) =>
  source
    .replace(/<!--[\s\S]*?-->/g, ' ')
    .replace(/\/\*[\s\S]*?\*\//g, ' ')
    .replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');

function segments(chain) {
  return [...chain.matchAll(/\.([A-Za-z_$][\w$]*)|\[(?:'([^']*)'|"([^"]*)")\]/g)].map((m) => m[1] ?? m[2] ?? m[3]);
}

// The reason a reference does not resolve in one half, or null. The walk stops at the first
// entry that is not a map: what follows is a call or a property of the text, list or function.
function unresolved(root, path) {
  let node = root;
  for (let i = 0; i < path.length; i++) {
    if (entryKind(node) !== 'map') return null;
    if (!Object.hasOwn(node, path[i])) return `no ${path.slice(0, i + 1).join('.')}`;
    node = node[path[i]];
  }
  return null;
}

export function scanTextKeys(source) {
  const problems = [];
  for (const m of stripComments(source).matchAll(REFERENCE)) {
    const half = m[1] ?? (m[3] === 'app' ? 't' : 'st');
    const path = segments(m[2] ?? m[4]);
    const name = `${half}.${path.join('.')}`;
    const germanOnly = GERMAN_ONLY.some((p) => `${name}.`.startsWith(p));
    for (const locale of germanOnly ? ['de'] : ['de', 'en']) {
      const why = unresolved(HALVES[half][locale], path);
      if (why) problems.push(`${name} (${locale}: ${why})`);
    }
  }
  return problems;
}

function* sourceFiles(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (path + '/' !== TEXTS_DIR) yield* sourceFiles(path);
    } else if (/\.(js|vue)$/.test(entry.name) && !/\.test\.js$/.test(entry.name)) {
      yield path;
    }
  }
}

describe('text key scan', () => {
  test('every text key used under src/ exists in both languages', () => {
    const problems = [];
    for (const file of sourceFiles(SRC)) {
      for (const p of scanTextKeys(readFileSync(file, 'utf8'))) problems.push(`${relative(SRC, file)}: ${p}`);
    }
    // `t` and `st` name the halves of the text tables in components (src/texts/index.js); a
    // problem here is a key missing from a table, or one of those names used for something else.
    expect(problems).toEqual([]);
  });

  test.each([
    ['a known key', '{{ t.compose.titleNew }}', []],
    ['a typo in the key', '{{ t.compose.titelNew }}', ['t.compose.titelNew (de: no compose.titelNew)', 't.compose.titelNew (en: no compose.titelNew)']],
    ['a typo in the section', 'st.apiErrors.network', ['st.apiErrors.network (de: no apiErrors)', 'st.apiErrors.network (en: no apiErrors)']],
    ['a call and a nested map by literal key', "t.media.images(2) + t.posts.filter['all'] + t.stats.ranges[range]", []],
    ['a missing literal key of a nested map', 't.posts.filter["none"]', ['t.posts.filter.none (de: no posts.filter.none)', 't.posts.filter.none (en: no posts.filter.none)']],
    ['a property of a list or text', 't.time.months.length + t.nav.label.toUpperCase()', []],
    ['German-only short labels', 't.nav.short.stats', []],
    ['other names ending in t are not references', 'const x = list.t.foo; cat.nav; setTimeout(); at.compose', []],
    ['through a texts value', 'texts().app.channels.browserOpened; uiTexts.value.shared.apiError.network; derived.texts.value.app.posts.unreadable(2)', []],
    ['a typo through a texts value', 'texts().app.chanels.browserOpened', ['t.chanels.browserOpened (de: no chanels)', 't.chanels.browserOpened (en: no chanels)']],
    ['a texts value without a key is no reference', 'const shared = texts.value.shared; const { app } = texts();', []],
    ['comments are skipped', '// t.nope.key\n/* st.nope */ <!-- t.nope -->', []],
  ])('scan: %s', (_name, source, want) => {
    expect(scanTextKeys(source)).toEqual(want);
  });
});
