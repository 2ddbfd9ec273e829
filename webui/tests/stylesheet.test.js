// The built stylesheet in real Chromium on a page of the component classes: the cascade layers,
// the container queries of post rows and figures at the widths that matter, the narrow layout,
// reduced motion and the host's insets.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ORIGIN, buildUi, launchChromium, openServed } from './served.js';

let built;
let browser;
let css;
beforeAll(async () => {
  built = await buildUi();
  browser = await launchChromium();
  css = /href="(\/assets\/index-[^"]+\.css)"/.exec(readFileSync(join(built.dist, 'index.html'), 'utf8'))[1];
}, 60000);
afterAll(async () => {
  await browser?.close();
  built?.remove();
});

const fixture = () => `<!doctype html><html lang="de"><head><meta charset="utf-8"><link rel="stylesheet" href="${css}"></head>
<body><h1 id="plain">Plain</h1><div class="vx-app"><div class="window">
  <aside class="sidebar"><nav class="nav"><button aria-current="page"><span class="lbl long">Auswertungen</span><span class="lbl short">Statistik</span></button></nav></aside>
  <main class="main"><div class="body">
    <h1 id="inapp">In app</h1>
    <div class="plist"><div class="prow" id="row">
      <div class="thumb" id="thumb"></div>
      <div class="main-t" id="text"><button class="open"><span class="title">Hallo Welt</span></button><div class="sub">LinkedIn</div></div>
      <div class="st" id="state"><span class="status st-draft">Entwurf</span></div>
      <div class="act" id="act"><button class="btn">Weiterschreiben</button></div>
    </div></div>
    <div class="kpis"><div class="kpi">1</div><div class="kpi">2</div><div class="kpi">3</div><div class="kpi">4</div></div>
  </div></main>
</div></div></body></html>`;

async function layout(viewport, { reducedMotion, insetBottom } = {}) {
  const served = await openServed(browser, built.dist, { viewport, pages: { '/fixture.html': fixture() } });
  if (reducedMotion) await served.page.emulateMedia({ reducedMotion });
  await served.page.goto(`${ORIGIN}/fixture.html`);
  const result = await served.page.evaluate((inset) => {
    if (inset) document.documentElement.style.setProperty('--vl-inset-bottom', inset);
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const kpiTops = [...document.querySelectorAll('.kpi')].map((k) => Math.round(k.getBoundingClientRect().top));
    const root = getComputedStyle(document.documentElement);
    const sidebar = getComputedStyle(document.querySelector('.sidebar'));
    const short = getComputedStyle(document.querySelector('.lbl.short')).display;
    return {
      mainWidth: Math.round(document.querySelector('.main').getBoundingClientRect().width),
      stateBelowText: box('state').top >= box('text').bottom - 1,
      // The actions take the row's full inner width (padding 12 px and a 1 px border each side).
      actionsOwnLine: box('act').top >= box('state').bottom - 1 && Math.round(box('act').width) === Math.round(box('row').width - 26),
      thumbWidth: Math.round(box('thumb').width),
      kpiColumns: kpiTops.filter((t) => t === kpiTops[0]).length,
      sidebarPosition: sidebar.position,
      sidebarPaddingBottom: sidebar.paddingBottom,
      shortLabel: short,
      duration: root.getPropertyValue('--vl-duration-base').trim(),
      pressScale: root.getPropertyValue('--vl-press-scale').trim(),
      plainTracking: getComputedStyle(document.getElementById('plain')).letterSpacing,
      inAppTracking: getComputedStyle(document.getElementById('inapp')).letterSpacing,
    };
  }, insetBottom);
  await served.close();
  return { ...result, violations: served.violations };
}

describe('stylesheet', { timeout: 30000 }, () => {
  test('a wide window: post rows in one line, figures in three columns', async () => {
    const r = await layout({ width: 1400, height: 800 });
    expect(r.mainWidth).toBe(1400 - 248);
    expect(r).toMatchObject({ stateBelowText: false, thumbWidth: 56, kpiColumns: 3, sidebarPosition: 'sticky', shortLabel: 'none' });
    expect(r.violations).toEqual([]);
  });

  test('the window at its minimum of 900 px (content 652 px): state under the text, three figure columns', async () => {
    const r = await layout({ width: 900, height: 700 });
    expect(r.mainWidth).toBe(652);
    expect(r).toMatchObject({ stateBelowText: true, actionsOwnLine: false, thumbWidth: 56, kpiColumns: 3 });
  });

  test('the narrow layout: a tab bar with short labels; at 560 px content a small thumbnail, the actions on a line of their own, two figure columns', async () => {
    const r = await layout({ width: 540, height: 800 });
    expect(r).toMatchObject({ sidebarPosition: 'fixed', mainWidth: 540 });
    expect(r.shortLabel).not.toBe('none');
    expect(r).toMatchObject({ stateBelowText: true, actionsOwnLine: true, thumbWidth: 48, kpiColumns: 2 });
  });

  test('layers: the application layer beats element defaults', async () => {
    const r = await layout({ width: 1200, height: 700 });
    expect(r.inAppTracking).toBe('normal');
    expect(r.plainTracking).not.toBe('normal');
  });

  test('reduced motion zeroes the durations and the press scale', async () => {
    const normal = await layout({ width: 1200, height: 700 });
    const reduced = await layout({ width: 1200, height: 700 }, { reducedMotion: 'reduce' });
    expect([normal.duration, normal.pressScale]).toEqual(['.2s', '.97']);
    expect([reduced.duration, reduced.pressScale]).toEqual(['0s', '1']);
  });

  test("a host's bottom inset pads the sidebar beyond the safe area", async () => {
    const none = await layout({ width: 1200, height: 700 });
    const inset = await layout({ width: 1200, height: 700 }, { insetBottom: '34px' });
    expect(none.sidebarPaddingBottom).toBe('16px');
    expect(inset.sidebarPaddingBottom).toBe('50px');
  });
});
