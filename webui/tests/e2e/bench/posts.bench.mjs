// Benchmark of the posts area with 2,000 service posts and 500 local drafts (250 of them scheduled,
// linked to their posts): the grouping (`postGroupsOf`) in Node, and the posts view's first render
// in Chromium in the real application (velmari-testhost against the stand-in), from the press of
// the navigation button to the second animation frame after it, then the switch to the chip "all"
// and a jump to its end. Anchors: a bare grouping of the same posts by group id with the same
// sort, and the markup the first render put into the list inserted again as plain markup.
// Prints its figures; run by hand (see BENCHMARKS.md), not by the test suite.
import { test } from 'node:test';
import { randomUUID } from 'node:crypto';
import { postGroupsOf } from '../../../src/posts/groups.js';
import { servicePost } from '../../support/records.js';
import { scenario, signIn, useStandinAndBrowser } from '../harness.mjs';
import { CHANNELS, DRAFTS, LINKED, draftOf, postSpecs, saveDrafts } from './postsSeed.mjs';

useStandinAndBrowser();

const RUNS = 25;
const PAGE_RUNS = 9;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const range = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)} ms (median ${median(values).toFixed(1)})`;

// The same posts and drafts as plain objects, for the grouping in Node.
function nodeFixture() {
  const posts = postSpecs().map((spec, i) =>
    servicePost(randomUUID(), `c${spec.channel}`, {
      groupId: spec.groupId,
      state: spec.state,
      sendTime: { at: new Date(Date.now() + (spec.state === 'scheduled' ? 1 : -1) * spec.offsetMinutes * 60000).toISOString(), timeZone: 'Europe/Berlin' },
      content: spec.state === 'published' ? null : { text: spec.text, media: [] },
      publishedAt: spec.state === 'published' ? new Date(Date.now() - i * 60000).toISOString() : null,
    }),
  );
  const byGroup = new Map();
  for (const p of posts) byGroup.set(p.groupId, [...(byGroup.get(p.groupId) ?? []), p]);
  const groups = [...byGroup.values()];
  const drafts = Array.from({ length: DRAFTS }, (_, i) => {
    const linked = i < LINKED ? groups[i] : null;
    const draft = draftOf(i, linked ? linked.map((p) => p.channelId) : ['c0'], linked ? linked[0].sendTime.at : null);
    return { draft, postIds: linked ? linked.map((p) => p.id) : [] };
  });
  return { posts, drafts };
}

// The anchor: the posts grouped by group id in a Map and sorted by time, nothing more.
function bareGrouping(posts) {
  const groups = new Map();
  for (const p of posts) {
    const key = p.groupId ?? p.id;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(p);
  }
  return [...groups.values()].map((list) => ({ list, t: Date.parse(list[0].sendTime.at) })).sort((a, b) => b.t - a.t);
}

function timed(work) {
  const times = [];
  for (let i = 0; i < RUNS + 3; i += 1) {
    const t0 = performance.now();
    work();
    if (i >= 3) times.push(performance.now() - t0);
  }
  return times;
}

// With VELMARI_BENCH_PROFILE=1: the functions with the most own time in one first render.
async function profileFirstRender(page) {
  await page.reload();
  await page.locator('.side-foot .sync .dot:not(.busy):not(.bad)').waitFor();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await page.evaluate(() => new Promise((ok) => {
    document.querySelector('.nav button:nth-child(2)').click();
    requestAnimationFrame(() => requestAnimationFrame(ok));
  }));
  const { profile } = await cdp.send('Profiler.stop');
  const self = new Map();
  const interval = (profile.endTime - profile.startTime) / profile.samples.length / 1000;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  for (const id of profile.samples) {
    const f = byId.get(id).callFrame;
    const name = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber}`;
    self.set(name, (self.get(name) ?? 0) + interval);
  }
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 20);
  for (const [name, ms] of top) console.log(`  ${ms.toFixed(1)} ms  ${name}`);
}

// With VELMARI_BENCH_TRACE=1: a performance trace of one first render, summed by event on the
// page's main thread (own time, children subtracted): script against style, layout and paint.
async function traceFirstRender(page) {
  await page.reload();
  await page.locator('.side-foot .sync .dot:not(.busy):not(.bad)').waitFor();
  const browser = page.context().browser();
  await browser.startTracing(page, { categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink'] });
  await page.evaluate(() => new Promise((ok) => {
    document.querySelector('.nav button:nth-child(2)').click();
    requestAnimationFrame(() => requestAnimationFrame(ok));
  }));
  const { traceEvents } = JSON.parse((await browser.stopTracing()).toString());
  const main = new Set(traceEvents.filter((e) => e.name === 'thread_name' && e.args.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const events = traceEvents
    .filter((e) => main.has(`${e.pid}:${e.tid}`) && e.ph === 'X' && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  // Own wall time and own processor time (`tdur`) per event name.
  const own = new Map();
  const open = [];
  const add = (name, wall, cpu) => {
    const o = own.get(name) ?? { wall: 0, cpu: 0 };
    o.wall += wall;
    o.cpu += cpu;
    own.set(name, o);
  };
  for (const e of events) {
    while (open.length > 0 && open[open.length - 1].end <= e.ts) open.pop();
    if (open.length > 0) add(open[open.length - 1].name, -e.dur, -(e.tdur ?? 0));
    add(e.name, e.dur, e.tdur ?? 0);
    open.push({ name: e.name, end: e.ts + e.dur });
  }
  const top = [...own].sort((a, b) => b[1].cpu - a[1].cpu).slice(0, 15);
  const sum = (key) => [...own.values()].reduce((s, o) => s + o[key], 0) / 1000;
  console.log(`  trace of one first render: ${sum('wall').toFixed(1)} ms on the main thread, ${sum('cpu').toFixed(1)} ms of it on the processor`);
  for (const [name, o] of top) console.log(`  ${(o.cpu / 1000).toFixed(1)} ms processor (${(o.wall / 1000).toFixed(1)} ms wall)  ${name}`);
}

test('grouping 2,000 posts and 500 drafts', () => {
  const { posts, drafts } = nodeFixture();
  const ours = timed(() => postGroupsOf(drafts, posts));
  const anchor = timed(() => bareGrouping(posts));
  console.log(`postGroupsOf: ${range(ours)}; groups: ${postGroupsOf(drafts, posts).length}`);
  console.log(`anchor (bare Map grouping and sort): ${range(anchor)}`);
});

test('first render of the posts view in Chromium', { timeout: 600000 }, async () => {
  const specs = postSpecs();
  const s = await scenario({
    seed: {
      accounts: [
        {
          email: 'bench@example.org',
          channels: CHANNELS,
          posts: specs,
        },
      ],
    },
  });
  try {
    await signIn(s.page, 'bench@example.org');
    const invoke = async (command, args) => {
      const r = await s.ipc(command, args);
      if (r.status !== 200) throw new Error(`${command}: ${r.status} ${JSON.stringify(r.value)}`);
      return r.value;
    };
    await saveDrafts(invoke, specs, s.seeded.accounts[0]);
    const render = [];
    const renderScript = [];
    const renderAll = [];
    const toEnd = [];
    const anchor = [];
    for (let run = 0; run < PAGE_RUNS; run += 1) {
      await s.page.reload();
      await s.page.getByRole('heading', { name: 'Kalender' }).waitFor();
      await s.page.locator('.side-foot .sync .dot:not(.busy):not(.bad)').waitFor();
      const figures = await s.page.evaluate(async () => {
        const frames = () => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        // The whole time to the second frame; `script` the part until the render's task is done.
        let script = 0;
        const time = async (press) => {
          const t0 = performance.now();
          press();
          await new Promise((ok) => setTimeout(ok, 0));
          script = performance.now() - t0;
          await frames();
          return performance.now() - t0;
        };
        const rowCount = () => document.querySelectorAll('.posts .prow').length;
        const first = await time(() => document.querySelector('.nav button:nth-child(2)').click());
        const firstScript = script;
        const rows = rowCount();
        // The anchor: what the first render put into the list, inserted again as plain markup.
        const markup = document.querySelector('.posts .plist').innerHTML;
        const host = document.createElement('div');
        host.className = 'plist';
        const plain = await time(() => {
          host.innerHTML = markup;
          document.querySelector('.posts .body').append(host);
        });
        host.remove();
        await frames();
        const all = await time(() => document.querySelector('.posts .chips .chip').click());
        const allRows = rowCount();
        const end = await time(() => window.scrollTo(0, document.documentElement.scrollHeight));
        const endRows = rowCount();
        window.scrollTo(0, 0);
        return { first, firstScript, rows, all, allRows, end, endRows, plain };
      });
      render.push(figures.first);
      renderScript.push(figures.firstScript);
      renderAll.push(figures.all);
      toEnd.push(figures.end);
      anchor.push(figures.plain);
      if (run === 0) {
        console.log(`rows drawn: ${figures.rows} on first render, ${figures.allRows} under "all", ${figures.endRows} at its end`);
      }
    }
    if (process.env.VELMARI_BENCH_PROFILE === '1') await profileFirstRender(s.page);
    if (process.env.VELMARI_BENCH_TRACE === '1') await traceFirstRender(s.page);
    console.log(`posts view first render (drafts chip): ${range(render)}; of it the script: ${range(renderScript)}`);
    console.log(`anchor (the first render's list inserted again as plain markup): ${range(anchor)}`);
    console.log(`switch to the chip "all": ${range(renderAll)}`);
    console.log(`scroll to the end of "all": ${range(toEnd)}`);
  } finally {
    await s.close();
  }
});
