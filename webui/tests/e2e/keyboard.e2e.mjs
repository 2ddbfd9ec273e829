// Keyboard and screen-reader use end to end: the real page in Chromium on velmari-testhost against
// the stand-in. With the keyboard alone, the Tab key stays inside the detail dialog, the preview
// and the library dialog however often it is pressed, the library dialog's first focus is on a
// control it shows (its file input is hidden), the composer's text tabs follow the arrow keys, every
// control the Tab key reaches in the composer lies above its action bar, and saving a draft,
// going back and opening a post by its title leave the focus on the new screen's title, as a new
// post does on the composer's. The composer's radio buttons show their focus ring after a click as
// after an arrow key, and its on/off switches are named by what they switch. axe-core
// checks every view, the dialogs and the composer in German and in English and finds nothing but
// the contrast of the accent colours.
//
// Screenshots go to ci-artifacts/velmari-keyboard/.
// Run by scripts/isolated-tests.mjs in a network namespace of its own (see harness.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { SOURCE, askCode, nav, scenario, signIn, useStandinAndBrowser } from './harness.mjs';

useStandinAndBrowser();

const SHOTS = join(SOURCE, 'ci-artifacts', 'velmari-keyboard');
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const CHANNELS = [
  { kind: 'linkedin_member', name: 'Anna LinkedIn' },
  { kind: 'instagram_account', name: 'anna.insta' },
];
const POSTS = [
  { state: 'published', text: 'Erschienen am Montag', channel: 0, offsetMinutes: -2 * 24 * 60 },
  { state: 'scheduled', text: 'Geplant für Donnerstag', channel: 1, offsetMinutes: 2 * 24 * 60 },
  { state: 'failed', text: 'Gescheitert am Morgen', channel: 0, errorCode: 'rate_limited', offsetMinutes: -60 },
];
const VIEWPORT = { width: 1280, height: 720 };

const channelTile = (page, name) => page.locator('label.ch').filter({ hasText: name }).getByRole('checkbox');

const shot = async (page, name) => {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, name) });
};

// What has the focus: its role-ish description, whether it is inside a dialog, and its box.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const box = el?.getBoundingClientRect();
    return {
      tag: el?.tagName ?? null,
      type: el?.getAttribute('type') ?? null,
      text: (el?.getAttribute('aria-label') ?? el?.textContent ?? '').trim(),
      inDialog: Boolean(el?.closest('[role="dialog"]')),
      onPage: !el || el === document.body,
      top: box?.top ?? 0,
      bottom: box?.bottom ?? 0,
      inBar: Boolean(el?.closest('.actionbar')),
      barTop: document.querySelector('.actionbar')?.getBoundingClientRect().top ?? null,
    };
  });

// Presses Tab (Shift+Tab) `times` times and checks after each press that the focus is inside the
// dialog.
async function tabStaysInDialog(page, times, what) {
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 1; i <= times; i++) {
      await page.keyboard.press(key);
      const f = await focused(page);
      assert.equal(f.inDialog, true, `${what}: ${key} press ${i} left the dialog for ${f.tag} "${f.text}"`);
    }
  }
}


test('with the keyboard alone: dialogs hold the focus, the composer keeps it above its bar, and leaving a screen puts it on the next one', { timeout: 240000 }, async () => {
  const s = await scenario({ clock: true, viewport: VIEWPORT, seed: { accounts: [{ email: 'tasten@example.org', channels: CHANNELS, posts: POSTS }] } });
  try {
    const { page } = s;
    await signIn(page, 'tasten@example.org');

    // The settings tabs: the arrow key moves to the next tab, whose focus ring shows whole.
    await nav(page, 'Einstellungen').click();
    await page.getByRole('tab', { selected: true }).focus();
    await page.keyboard.press('ArrowRight');
    const second = page.getByRole('tablist').getByRole('tab').nth(1);
    assert.equal(await second.getAttribute('aria-selected'), 'true');
    assert.equal(await second.evaluate((el) => el === document.activeElement && getComputedStyle(el).outlineOffset), '-3px');
    await shot(page, 'settings-tab-focus.png');

    // The detail dialog of a failed post, opened with Enter on its title in the posts list.
    await nav(page, 'Beiträge').click();
    await page.getByRole('group', { name: 'Stand' }).getByRole('button', { name: /^Probleme \d+$/ }).click();
    await page.getByRole('button', { name: 'Gescheitert am Morgen', exact: true }).focus();
    await page.keyboard.press('Enter');
    const detail = page.getByRole('dialog', { name: 'Gescheitert am Morgen' });
    await detail.waitFor();
    assert.equal((await focused(page)).inDialog, true, 'the dialog takes the focus');
    await tabStaysInDialog(page, 8, 'detail dialog');
    assert.equal(await page.locator('.sidebar').getAttribute('inert'), '', 'the sidebar is inert behind the dialog');
    await shot(page, 'detail-dialog-focus.png');
    await page.keyboard.press('Escape');
    await detail.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.sidebar').getAttribute('inert'), null, 'the sidebar is usable again');
    assert.equal((await focused(page)).text, 'Gescheitert am Morgen', 'the focus is back on the title that opened it');

    // A new post for one channel, with text.
    await page.getByRole('button', { name: '+ Neuer Beitrag' }).first().click();
    await page.getByRole('heading', { name: 'Neuer Beitrag', level: 1 }).waitFor();
    await page.locator('label.ch').filter({ hasText: 'Anna LinkedIn' }).getByRole('checkbox').check();
    await page.locator('label.ch').filter({ hasText: 'anna.insta' }).getByRole('checkbox').check();
    await page.getByLabel('Text und Bilder gehen an alle Kanäle ohne eigene Fassung.').fill('Ein Beitrag, mit der Tastatur geschrieben.');

    // The preview holds the focus as well.
    await page.getByRole('button', { name: 'Vorschau' }).click();
    await page.getByRole('dialog', { name: 'Vorschau' }).waitFor();
    await tabStaysInDialog(page, 6, 'preview');
    await shot(page, 'preview-focus.png');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Vorschau' }).waitFor({ state: 'detached' });

    // The library dialog, whose file input is hidden: its first focus is on a control it shows.
    await page.getByRole('button', { name: 'Aus der Bibliothek' }).click();
    const library = page.getByRole('dialog', { name: 'Bibliothek' });
    await library.getByText('Noch keine Bilder in der Bibliothek.').waitFor();
    const first = await focused(page);
    assert.deepEqual([first.onPage, first.inDialog, first.tag, first.text], [false, true, 'BUTTON', 'Schließen'], 'the library dialog takes the focus');
    await tabStaysInDialog(page, 4, 'library dialog');
    await shot(page, 'library-dialog-focus.png');
    await page.keyboard.press('Escape');
    await library.waitFor({ state: 'detached' });
    assert.equal((await focused(page)).text, 'Aus der Bibliothek', 'the focus is back on the button that opened it');

    // The text tabs: the arrow keys select and focus the next tab, only the selected one is in
    // the Tab order.
    const forAll = page.getByRole('tab', { name: 'Für alle' });
    await forAll.focus();
    await page.keyboard.press('ArrowRight');
    const linkedin = page.getByRole('tab', { name: /Anna LinkedIn/ });
    assert.equal(await linkedin.getAttribute('aria-selected'), 'true');
    assert.match((await focused(page)).text, /Anna LinkedIn/);
    assert.equal(await forAll.getAttribute('tabindex'), '-1');
    await shot(page, 'composer-text-tab-focus.png');
    await page.keyboard.press('End');
    assert.equal(await page.getByRole('tab', { name: /anna\.insta/ }).getAttribute('aria-selected'), 'true');
    await page.keyboard.press('Home');
    assert.equal(await forAll.getAttribute('aria-selected'), 'true');

    // Tab on through the composer: every stop lies above the action bar, and the date field is
    // among them.
    let dateSeen = false;
    for (let i = 0; i < 80 && !dateSeen; i++) {
      await page.keyboard.press('Tab');
      const f = await focused(page);
      if (f.inBar) break;
      assert.ok(f.bottom <= f.barTop, `${f.tag} ${f.type ?? ''} "${f.text}" ends at ${f.bottom}, under the action bar at ${f.barTop}`);
      dateSeen = f.tag === 'INPUT' && f.type === 'date';
    }
    assert.equal(dateSeen, true, 'the Tab key reaches the date field');
    await shot(page, 'composer-date-focus.png');
    // Tab goes through the date's parts, then to the time field, which lies above the bar too.
    let time = null;
    for (let i = 0; i < 4 && time?.type !== 'time'; i++) {
      await page.keyboard.press('Tab');
      time = await focused(page);
    }
    assert.equal(time.type, 'time');
    assert.ok(time.bottom <= time.barTop, 'the time field lies above the action bar');

    // Saving the draft with the keyboard: the composer goes, the focus is on the posts' title.
    await page.getByRole('button', { name: 'Als Entwurf speichern' }).focus();
    await page.keyboard.press('Enter');
    await page.locator('.toast.on').filter({ hasText: 'Als Entwurf gespeichert' }).waitFor();
    await page.getByRole('heading', { name: 'Beiträge', level: 1 }).waitFor();
    let f = await focused(page);
    assert.equal(f.onPage, false, 'the focus is not on the page itself after saving');
    assert.deepEqual([f.tag, f.text], ['H1', 'Beiträge']);
    await shot(page, 'after-save-focus.png');

    // The draft opened by its title: the composer's title has the focus; going back returns it
    // to the list's title.
    await page.getByRole('group', { name: 'Stand' }).getByRole('button', { name: /^Entwürfe \d+$/ }).click();
    await page.getByRole('button', { name: 'Ein Beitrag, mit der Tastatur geschrieben.', exact: true }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Beitrag bearbeiten', level: 1 }).waitFor();
    f = await focused(page);
    assert.deepEqual([f.tag, f.text], ['H1', 'Beitrag bearbeiten']);
    await page.getByRole('button', { name: 'Zurück' }).focus();
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Beiträge', level: 1 }).waitFor();
    f = await focused(page);
    assert.deepEqual([f.tag, f.text], ['H1', 'Beiträge']);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('a new post takes the focus into the composer, its radio buttons show their ring however they are reached, and its switches say what they switch', { timeout: 180000 }, async () => {
  const s = await scenario({ clock: true, viewport: VIEWPORT, seed: { accounts: [{ email: 'neu@example.org', channels: CHANNELS }] } });
  try {
    const { page } = s;
    await signIn(page, 'neu@example.org');
    const sidebarNewPost = page.locator('.sidebar').getByRole('button', { name: '+ Neuer Beitrag' });
    // The control the Tab key stops at next: its tag and its text or its label's name.
    const tabTo = async () => {
      await page.keyboard.press('Tab');
      return page.evaluate(() => {
        const el = document.activeElement;
        return `${el.tagName} ${(el.closest('label')?.querySelector('b') ?? el).textContent.trim()}`;
      });
    };

    // From the sidebar, and again from the sidebar while a composer is open: the new composer's
    // title has the focus, and the Tab key goes on to its controls, not through the sidebar.
    for (const when of ['from another view', 'while composing']) {
      await sidebarNewPost.focus();
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { name: 'Neuer Beitrag', level: 1 }).waitFor();
      const f = await focused(page);
      assert.deepEqual([f.tag, f.text], ['H1', 'Neuer Beitrag'], when);
      assert.deepEqual([await tabTo(), await tabTo()], ['BUTTON Vorschau', 'INPUT Anna LinkedIn'], when);
    }

    // The radios: the ring shows after a click and after an arrow key alike.
    const ring = (name) =>
      page.getByRole('radio', { name, exact: true }).evaluate((el) => {
        const style = getComputedStyle(el);
        return el === document.activeElement && style.outlineStyle !== 'none' ? style.outlineWidth : null;
      });
    await page.getByRole('radio', { name: 'Sofort', exact: true }).click();
    assert.equal(await ring('Sofort'), '3px', 'the clicked radio shows its ring');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.getByRole('radio', { name: 'Zu einem bestimmten Zeitpunkt' }).isChecked(), true);
    assert.equal(await ring('Zu einem bestimmten Zeitpunkt'), '3px', 'the radio reached with the arrow key shows its ring');
    await shot(page, 'composer-radio-focus.png');

    // The switches keep their visible word and are named by what they switch.
    await channelTile(page, 'Anna LinkedIn').check();
    const comment = page.getByRole('checkbox', { name: 'Erster Kommentar', exact: true });
    assert.equal(await comment.isChecked(), false);
    assert.match(await page.locator('label.switch').filter({ has: comment }).textContent(), /^\s*An\s*$/);
    await page.getByRole('tab', { name: /Anna LinkedIn/ }).click();
    await page.getByRole('checkbox', { name: 'Umfrage', exact: true }).check();
    await page.getByRole('textbox', { name: 'Frage' }).waitFor();
    assert.equal(await page.getByRole('checkbox', { name: 'An', exact: true }).count(), 0, 'no switch is named only "An"');
    await shot(page, 'composer-switch-named.png');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

// The accent and badge colours (the orange of buttons, links and counts, the AI origin badges and
// the platforms' own colours) are the palette's; their contrast is a known finding and the only
// one allowed: the text is such a colour, or stands on it as its solid fill, or stands on one of
// the accent's pale tints (the selected row, the soft accent) and would read on the plain page.
// A text too weak for the page itself is found wherever it stands.
const ACCENTS = new Set(['#f2652f', '#db5220', '#c96442', '#fa520f', '#d4930b', '#0a66c2', '#1877f2', '#e4405f']);
const ACCENT_TINTS = new Set(['#fff4ee', '#ffe3d4']);
const PAGE = '#ffffff';

function luminance(hex) {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = Number.parseInt(hex.slice(i, i + 2), 16) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
const accentOnly = (node) =>
  [...node.any, ...node.all].some(({ data }) => {
    if (ACCENTS.has(data?.fgColor) || ACCENTS.has(data?.bgColor)) return true;
    if (!ACCENT_TINTS.has(data?.bgColor) || !/^#[0-9a-f]{6}$/.test(data?.fgColor ?? '')) return false;
    return contrast(data.fgColor, PAGE) >= Number.parseFloat(data.expectedContrastRatio);
  });

async function axeFindings(page, state) {
  await page.evaluate(AXE);
  const result = await page.evaluate(() =>
    window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] } }),
  );
  const findings = [];
  for (const v of result.violations) {
    const nodes = v.id === 'color-contrast' ? v.nodes.filter((n) => !accentOnly(n)) : v.nodes;
    for (const n of nodes) findings.push(`${state}: ${v.id} at ${n.target.join(' ')}: ${n.failureSummary?.split('\n')[1]?.trim() ?? ''}`);
  }
  return findings;
}

// The calendar's month entries and year days, reached with the Tab key, show their tip below them
// as on the mouse, and lose it to Escape and to the next Tab; axe finds nothing more with the tip
// shown.
test('the calendar tip shows on the keyboard focus of a month entry and a year day, and goes on Escape and on Tab', { timeout: 180000 }, async () => {
  const s = await scenario({ viewport: VIEWPORT, seed: { accounts: [{ email: 'tipp@example.org', channels: CHANNELS, posts: POSTS }] } });
  try {
    const { page } = s;
    await signIn(page, 'tipp@example.org');
    const tip = page.locator('.cal-tip');
    // Tab from the mode button to the first item matching `selector`.
    const tabTo = async (selector) => {
      for (let i = 0; i < 80; i++) {
        await page.keyboard.press('Tab');
        if (await page.evaluate((sel) => document.activeElement?.matches(sel) ?? false, selector)) return;
      }
      assert.fail(`Tab never reached ${selector}`);
    };
    const findings = [];
    for (const [mode, selector, file] of [['Monat', '.mpost', 'calendar-tip-focus-month.png'], ['Jahr', '.yday.has', 'calendar-tip-focus-year.png']]) {
      await page.getByRole('button', { name: mode, exact: true }).click();
      await tabTo(selector);
      await tip.waitFor();
      const where = await page.evaluate((sel) => {
        const item = document.activeElement.getBoundingClientRect();
        const box = document.querySelector('.cal-tip').getBoundingClientRect();
        return { item: document.activeElement.matches(sel), below: box.top >= item.bottom || box.bottom <= item.top, inside: box.left >= 0 && box.right <= innerWidth && box.bottom <= innerHeight };
      }, selector);
      assert.deepEqual(where, { item: true, below: true, inside: true }, mode);
      assert.match(await tip.innerText(), /Erschienen am Montag|Geplant für Donnerstag|Gescheitert am Morgen/);
      await shot(page, file);
      findings.push(...(await axeFindings(page, `tip ${mode}`)));
      await page.keyboard.press('Escape');
      await tip.waitFor({ state: 'detached' });
      // Away and back: the tip again, then the next Tab takes it away (or to the next item's).
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      await tip.waitFor();
      await page.keyboard.press('Tab');
      await page.waitForFunction(() => !document.querySelector('.cal-tip') || document.activeElement.matches('.mpost, .more, .yday.has'));
    }
    assert.deepEqual(findings, []);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

const LANGUAGES = [
  {
    lang: 'de',
    settings: {},
    views: ['Kalender', 'Beiträge', 'Bibliothek', 'Auswertungen', 'Kanäle', 'Einstellungen'],
    modes: ['Woche', 'Monat', 'Jahr'],
    published: /^Erschienen \d+$/,
    status: 'Stand',
    channels: 'Kanäle',
    disconnect: 'Trennen',
    newPost: '+ Neuer Beitrag',
    preview: 'Vorschau',
  },
  {
    lang: 'en',
    settings: { locale: 'en' },
    views: ['Calendar', 'Posts', 'Library', 'Insights', 'Channels', 'Settings'],
    modes: ['Week', 'Month', 'Year'],
    published: /^Published \d+$/,
    status: 'Status',
    channels: 'Channels',
    disconnect: 'Disconnect',
    newPost: '+ New post',
    preview: 'Preview',
  },
];

for (const L of LANGUAGES) {
  test(`axe finds nothing but the accent colours' contrast in the views, dialogs and composer (${L.lang})`, { timeout: 240000 }, async () => {
    const email = `axe-${L.lang}@example.org`;
    const s = await scenario({ clock: true, viewport: VIEWPORT, seed: { accounts: [{ email, channels: CHANNELS, posts: POSTS, settings: L.settings }] } });
    try {
      const { page } = s;
      const findings = [];
      const check = async (state) => findings.push(...(await axeFindings(page, `${L.lang} ${state}`)));
      // The sign-in screen speaks the system's German; the account's language follows.
      await page.getByLabel('E-Mail-Adresse').waitFor();
      await check('sign-in');
      const code = await askCode(page, email);
      await page.getByLabel('Code aus der E-Mail').fill(code);
      await page.getByRole('button', { name: 'Anmelden', exact: true }).click();
      await page.getByRole('heading', { name: L.views[0], level: 1 }).waitFor();
      await page.waitForFunction((lang) => document.documentElement.lang.split('-')[0] === lang, L.lang);

      for (const mode of L.modes) {
        await page.getByRole('button', { name: mode, exact: true }).click();
        await check(`calendar ${mode}`);
        await shot(page, `calendar-${mode}-${L.lang}.png`);
      }
      for (const view of L.views.slice(1)) {
        await nav(page, view).click();
        await page.getByRole('heading', { name: view, level: 1 }).waitFor();
        await check(view);
        if (view === L.channels) {
          await page.getByRole('button', { name: L.disconnect, exact: true }).first().click();
          await page.getByRole('dialog').waitFor();
          await check('disconnect confirmation');
          await page.keyboard.press('Escape');
          await page.getByRole('dialog').waitFor({ state: 'detached' });
        }
      }
      // Every settings tab.
      const tabs = page.getByRole('tablist').getByRole('tab');
      for (let i = 0; i < (await tabs.count()); i++) {
        await tabs.nth(i).click();
        await check(`settings tab ${await tabs.nth(i).textContent()}`);
      }

      await nav(page, L.views[1]).click();
      await page.getByRole('group', { name: L.status }).getByRole('button', { name: L.published }).click();
      await page.locator('.prow .title').first().click();
      await page.getByRole('dialog').waitFor();
      await check('detail dialog');
      await page.keyboard.press('Escape');

      await page.getByRole('button', { name: L.newPost }).first().click();
      await page.locator('label.ch').first().getByRole('checkbox').check();
      await page.locator('textarea').first().fill('Axe');
      await check('composer');
      await shot(page, `composer-${L.lang}.png`);
      await page.getByRole('button', { name: L.preview }).click();
      await page.getByRole('dialog').waitFor();
      await check('preview');
      await page.keyboard.press('Escape');

      assert.deepEqual(findings, []);
    } finally {
      await s.close();
    }
  });
}
