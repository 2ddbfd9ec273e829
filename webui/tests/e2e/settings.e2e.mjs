// The channels and settings screens end to end: the real page in Chromium on velmari-testhost
// against the local stand-in. Connections go through the browser (the addresses the page asks the
// shell to open) and come back as a second launch's link; settings reach the service and the
// hosted authentication as the stand-in records them.
//
// Run by scripts/isolated-tests.mjs in a network namespace of its own (the stand-in's fixed ports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appTexts } from '../../src/texts/appTexts.js';
import { sharedTexts } from '../../src/texts/sharedTexts.js';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ENDED, REFUSAL } from '../support/browser.js';
import { AUTH, SOURCE, control, nav, requests, scenario, signIn, toast, until, useStandinAndBrowser } from './harness.mjs';

const SHOTS = join(SOURCE, 'ci-artifacts', 'velmari-connection-end');
const RECONNECT_SHOTS = join(SOURCE, 'ci-artifacts', 'velmari-reconnect');

useStandinAndBrowser();

// A page whose every open of an address answers as the window does for a browser that ended at once.
const scenarioWithEndedBrowser = (height) => {
  const opener = `/ipc/${encodeURIComponent('plugin:opener|open_url')}`;
  return scenario({
    viewport: { width: 1280, height },
    routes: { [opener]: (route) => route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(ENDED) }) },
  });
};

const openSettingsTab = async (page, tab) => {
  await nav(page, 'Einstellungen').click();
  await page.getByRole('tab', { name: tab }).click();
};

// Follows a connection's authorize address as the browser would: the page it ends on leads to
// the application's link (its one button).
async function linkOf(authorizeUrl) {
  const res = await fetch(authorizeUrl, { redirect: 'manual' });
  assert.equal(res.status, 200);
  const href = /<a class="back" id="back" href="([^"]*)">/.exec(await res.text())?.[1];
  assert.ok(href, 'the page links back to the application');
  return href.replaceAll('&amp;', '&');
}

for (const [provider, button, names] of [
  ['linkedin', 'LinkedIn verbinden', ['gina (LinkedIn)', 'Beispiel GmbH']],
  ['meta', 'Facebook oder Instagram verbinden', ['Beispiel Seite', 'gina_insta']],
]) {
  test(`connecting ${provider}: the authorize address opens, the returned link opens the dialog, adding sends the channels`, { timeout: 120000 }, async () => {
    const s = await scenario();
    try {
      await signIn(s.page, 'gina@example.org');
      await nav(s.page, 'Kanäle').click();
      await s.page.getByRole('heading', { name: 'Kanäle' }).waitFor();
      await s.page.getByRole('button', { name: button }).first().click();
      await toast(s.page, 'Die Anmeldung öffnet sich im Browser.').waitFor();
      assert.equal(s.opened.length, 1);
      const authorize = new URL(s.opened[0]);
      assert.equal(authorize.origin, AUTH);
      const link = await linkOf(s.opened[0]);
      assert.match(link, new RegExp(`^velmari://connected\\?code=.+&provider=${provider}$`));
      // The page the browser ends on, in Chromium: the one button back to the application. Its
      // script (which opens the link itself) is off here: this headless browser has no desktop to
      // hand the link to, and the page would wait on it.
      const endContext = await s.page.context().browser().newContext({ javaScriptEnabled: false, viewport: { width: 800, height: 500 } });
      const end = await endContext.newPage();
      await end.goto(s.opened[0]);
      const back = end.getByRole('link', { name: sharedTexts.de.connected.backToApp });
      assert.equal(await back.getAttribute('href'), link);
      mkdirSync(SHOTS, { recursive: true });
      await end.screenshot({ path: join(SHOTS, `connection-end-${provider}.png`) });
      await endContext.close();

      await s.secondLaunch([link]);
      const dialog = s.page.getByRole('dialog', { name: 'Kanäle wählen' });
      await dialog.waitFor();
      for (const name of names) assert.equal(await dialog.getByRole('checkbox', { name }).isChecked(), true, name);
      await dialog.getByRole('button', { name: 'Gewählte hinzufügen' }).click();
      await toast(s.page, '2 Kanäle hinzugefügt').waitFor();
      assert.equal(await dialog.count(), 0);
      for (const name of names) await s.page.locator('.crow').filter({ hasText: name }).getByText('Verbunden').waitFor();
      const redeemed = (await requests('/v1/connections/redeem')).filter((r) => r.method === 'POST');
      assert.deepEqual(redeemed.map((r) => r.status), [200]);
      const added = (await requests('/v1/channels')).filter((r) => r.method === 'POST');
      assert.deepEqual(added.map((r) => r.status), [200]);
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
}

test('a channel that needs reconnecting shows the alert and the navigation badge; a denied connection shows its toast', { timeout: 120000 }, async () => {
  const s = await scenario();
  try {
    await control('POST', '/seed', {
      accounts: [{
        email: 'hugo@example.org',
        acceptedTermsVersion: 1,
        channels: [{ kind: 'linkedin_member', name: 'Hugo Berg', status: 'reconnect_required' }, { kind: 'facebook_page', name: 'Hugos Laden' }],
        posts: [{ channel: 0, state: 'scheduled' }, { channel: 0, state: 'scheduled', offsetMinutes: 3000 }, { channel: 1, state: 'scheduled' }],
      }],
    });
    await signIn(s.page, 'hugo@example.org');
    const badge = nav(s.page, 'Kanäle').locator('.badge-count');
    await badge.waitFor();
    assert.equal(await badge.textContent(), '1');
    assert.equal(await badge.getAttribute('title'), '1 Kanal muss neu verbunden werden');
    await nav(s.page, 'Kanäle').click();
    const alert = s.page.getByRole('alert').filter({ hasText: 'Hugo Berg (LinkedIn) muss neu verbunden werden' });
    await alert.getByText('sonst werden 2 eingeplante Beiträge nicht gesendet').waitFor();
    const row = s.page.locator('.crow').filter({ hasText: 'Hugo Berg' });
    await row.getByText('Nicht verbunden').waitFor();
    assert.equal(await row.getByText('LinkedIn-Profil 2 Beiträge eingeplant').count(), 1);
    await alert.getByRole('button', { name: 'Neu verbinden' }).click();
    await toast(s.page, 'Die Anmeldung öffnet sich im Browser.').waitFor();
    assert.match(s.opened[0], /\/connect\//);

    await s.secondLaunch(['velmari://connected?error=denied&provider=linkedin']);
    await s.page.locator('.toast.on.bad').filter({ hasText: sharedTexts.de.connected.denied }).waitFor();
  } finally {
    await s.close();
  }
});

// A channel to reconnect, "Neu verbinden" with a browser that ends at once (the window's answer
// in parts), the address opened by hand: the connect dialog lists both LinkedIn entries as added,
// and without a reload of the page the channel shows connected, its alert and the badge are gone
// and so is the browser alert with its used address. Screenshots before and after in
// ci-artifacts/velmari-reconnect/.
test('reconnecting a channel through the address opened by hand: the channel shows connected at once', { timeout: 120000 }, async () => {
  const s = await scenarioWithEndedBrowser(800);
  try {
    await control('POST', '/seed', {
      accounts: [{
        email: 'ida@example.org',
        acceptedTermsVersion: 1,
        channels: [
          { kind: 'linkedin_member', name: 'Ida Berg', status: 'reconnect_required', discovered: true },
          { kind: 'linkedin_organization', discovered: true },
        ],
        posts: [{ channel: 0, state: 'scheduled' }, { channel: 0, state: 'scheduled', offsetMinutes: 3000 }],
      }],
    });
    await signIn(s.page, 'ida@example.org');
    const badge = nav(s.page, 'Kanäle').locator('.badge-count');
    await badge.waitFor();
    await nav(s.page, 'Kanäle').click();
    const problem = s.page.locator('.channel-alert').filter({ hasText: 'Ida Berg (LinkedIn) muss neu verbunden werden' });
    const row = s.page.locator('.crow').filter({ hasText: 'Ida Berg' });
    await row.getByText('Nicht verbunden').waitFor();
    await problem.getByRole('button', { name: 'Neu verbinden' }).click();
    const browser = s.page.locator('.browser-alert[role="alert"]');
    await browser.waitFor();
    assert.equal(
      await browser.locator('b').innerText(),
      appTexts.de.common.browserFailed(`Chromium-Webbrowser hat sich gleich wieder beendet (Exit-Status 1): „${REFUSAL}“`),
    );
    const address = await browser.getByRole('textbox').inputValue();
    assert.equal(address, s.opened.at(-1));
    mkdirSync(RECONNECT_SHOTS, { recursive: true });
    await s.page.screenshot({ path: join(RECONNECT_SHOTS, 'before.png') });

    await s.secondLaunch([await linkOf(address)]);
    const dialog = s.page.getByRole('dialog', { name: 'Kanäle wählen' });
    await dialog.waitFor();
    const boxes = dialog.getByRole('checkbox');
    assert.equal(await boxes.count(), 2);
    for (const box of await boxes.all()) assert.deepEqual([await box.isChecked(), await box.isDisabled()], [true, true]);
    assert.equal(await dialog.getByRole('button', { name: 'Gewählte hinzufügen' }).isDisabled(), true);
    await row.getByText('Verbunden', { exact: true }).waitFor();
    await problem.waitFor({ state: 'detached' });
    await badge.waitFor({ state: 'detached' });
    await browser.waitFor({ state: 'detached' });
    await s.page.screenshot({ path: join(RECONNECT_SHOTS, 'after-dialog.png') });
    await dialog.getByRole('button', { name: 'Abbrechen' }).last().click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await row.getByText('Verbunden', { exact: true }).count(), 1);
    await s.page.screenshot({ path: join(RECONNECT_SHOTS, 'after.png') });
    const redeemed = (await requests('/v1/connections/redeem')).filter((r) => r.method === 'POST');
    assert.deepEqual(redeemed.map((r) => r.status), [200]);
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

// The German texts that English shows differently, long enough to be unmistakable.
function germanOnlyTexts() {
  const out = new Set();
  const walk = (de, en) => {
    if (typeof de === 'string') {
      if (de !== en && de.length >= 6) out.add(de);
    } else if (Array.isArray(de)) de.forEach((d, i) => walk(d, en?.[i]));
    else if (de && typeof de === 'object') for (const k of Object.keys(de)) walk(de[k], en?.[k]);
  };
  walk(appTexts.de, appTexts.en);
  walk(sharedTexts.de, sharedTexts.en);
  return [...out];
}

test('switching to English changes every visible text and the document language', { timeout: 150000 }, async () => {
  const s = await scenario();
  try {
    await signIn(s.page, 'ida@example.org');
    await nav(s.page, 'Einstellungen').click();
    assert.equal(await s.page.evaluate(() => document.documentElement.lang), 'de-DE');
    await s.page.getByLabel('Sprache').selectOption('en');
    await s.page.getByRole('heading', { name: 'Settings' }).waitFor();
    assert.equal(await s.page.evaluate(() => document.documentElement.lang), 'en-GB');
    const german = germanOnlyTexts();
    for (const tab of ['General', 'Account', 'Calendar', 'Brand', 'Backup', 'AI']) {
      await s.page.getByRole('tab', { name: tab }).click();
      await s.page.waitForTimeout(300);
      const shown = await s.page.evaluate(() => document.body.innerText);
      const left = german.filter((text) => shown.includes(text));
      assert.deepEqual(left, [], `German texts on the ${tab} tab`);
    }
    await nav(s.page, 'Channels').click();
    await s.page.getByRole('heading', { name: 'Channels' }).waitFor();
    const shown = await s.page.evaluate(() => document.body.innerText);
    assert.deepEqual(german.filter((text) => shown.includes(text)), [], 'German texts on the channels view');
    const patches = (await requests('/v1/me/settings')).filter((r) => r.method === 'PATCH');
    assert.deepEqual(patches.map((r) => r.status), [200]);
  } finally {
    await s.close();
  }
});

test('the approval level "on command" sends both flags; AI grants are listed and revoked', { timeout: 120000 }, async () => {
  const s = await scenario();
  try {
    await control('POST', '/seed', {
      accounts: [{ email: 'jan@example.org', acceptedTermsVersion: 1, grants: [{ clientId: 'client-claude', name: 'Claude', grantedAt: '2026-02-01T09:30:00Z' }] }],
    });
    await signIn(s.page, 'jan@example.org');
    await openSettingsTab(s.page, 'KI');
    const approval = s.page.getByLabel('Freigabe von Beiträgen der KI');
    assert.equal(await approval.inputValue(), 'in_app');
    const patch = s.page.waitForRequest((r) => r.method() === 'PATCH' && r.url().endsWith('/v1/me/settings'));
    await approval.selectOption('on_command');
    assert.deepEqual(JSON.parse((await patch).postData()), { requireApproval: true, assistantMayApprove: true });
    await s.page.waitForFunction(() => document.querySelector('#settings-approval')?.value === 'on_command');

    const grant = s.page.locator('.grant').filter({ hasText: 'Claude, verbunden seit 1. Februar 2026 um 10:30' });
    await grant.waitFor();
    await grant.getByRole('button', { name: 'Trennen' }).click();
    await toast(s.page, 'Claude ist getrennt.').waitFor();
    await s.page.getByText('Noch keine KI-App verbunden.').waitFor();
    const revoked = (await requests('/auth/v1/user/oauth/grants')).filter((r) => r.method === 'DELETE');
    assert.deepEqual(revoked.map((r) => [r.status, r.path.includes('client_id=client-claude')]), [[204, true]]);
  } finally {
    await s.close();
  }
});

test('a global sign-out whose logout fails still signs out here, with its text', { timeout: 120000 }, async () => {
  const s = await scenario();
  try {
    await signIn(s.page, 'kim@example.org');
    await control('POST', '/faults', { listener: 'auth', method: 'POST', path: '^/auth/v1/logout', status: 500, body: { msg: 'kaputt' } });
    await openSettingsTab(s.page, 'Konto');
    await s.page.getByRole('button', { name: 'Überall abmelden' }).click();
    await s.page.getByRole('heading', { name: 'Anmelden' }).waitFor();
    await s.page.locator('.toast.on.bad').filter({ hasText: sharedTexts.de.authError.sign_out_incomplete }).waitFor();
  } finally {
    await s.close();
  }
});

test('a local sign-out from the account tab returns to the sign-in screen', { timeout: 120000 }, async () => {
  const s = await scenario();
  try {
    await signIn(s.page, 'lea@example.org');
    await openSettingsTab(s.page, 'Konto');
    await s.page.getByText('lea@example.org').first().waitFor();
    await s.page.getByRole('button', { name: 'Abmelden', exact: true }).click();
    await s.page.getByRole('heading', { name: 'Anmelden' }).waitFor();
    await toast(s.page, 'Abgemeldet.').waitFor();
    const logout = (await requests('/auth/v1/logout')).filter((r) => r.method === 'POST');
    assert.deepEqual(logout.map((r) => r.path.includes('scope=local')), [true]);
  } finally {
    await s.close();
  }
});

// Canva and the Google calendar connected while the desktop's browser does not start: the opener
// answers with the browser's own reason in the page's language (as the window's opener does for a
// browser that ended at once), the tab shows it with the way on and the address in a read-only
// field; the address opened by hand brings the link back, the connection is made and the alert
// goes. Screenshots in ci-artifacts/velmari-browser-failed/.
const BROWSER_SHOTS = join(SOURCE, 'ci-artifacts', 'velmari-browser-failed');
for (const L of [
  {
    lang: 'de',
    reason: `Chromium hat sich gleich wieder beendet (Exit-Status 1): „${REFUSAL}“`,
    tabs: { canva: 'Marke', google: 'Kalender' },
    settings: 'Einstellungen',
  },
  {
    lang: 'en',
    reason: `Chromium ended right away (exit status 1): “${REFUSAL}”`,
    tabs: { canva: 'Brand', google: 'Calendar' },
    settings: 'Settings',
  },
]) {
  test(`a browser that does not start (${L.lang}): Canva and the Google calendar show its reason and the address, which opened by hand connects`, { timeout: 150000 }, async () => {
    const opener = `/ipc/${encodeURIComponent('plugin:opener|open_url')}`;
    const s = await scenario({
      viewport: { width: 1280, height: 800 },
      routes: { [opener]: (route) => route.fulfill({ status: 422, contentType: 'application/json', body: JSON.stringify(L.reason) }) },
    });
    try {
      const t = appTexts[L.lang];
      await signIn(s.page, `browser-${L.lang}@example.org`);
      await nav(s.page, 'Einstellungen').click();
      if (L.lang === 'en') {
        await s.page.getByLabel('Sprache').selectOption('en');
        await s.page.getByRole('heading', { name: 'Settings' }).waitFor();
      }
      mkdirSync(BROWSER_SHOTS, { recursive: true });
      for (const [provider, button, connectedNow] of [
        ['canva', t.canva.connect, t.canva.connectedNow],
        ['google', t.calendarSync.connect, t.calendarSync.googleConnectedNow],
      ]) {
        await s.page.getByRole('tab', { name: L.tabs[provider] }).click();
        await s.page.getByRole('button', { name: button }).click();
        const alert = s.page.locator('.browser-alert[role="alert"]');
        await alert.waitFor();
        assert.equal(await alert.locator('b').innerText(), t.common.browserFailed(L.reason));
        assert.equal(await alert.locator('label span').innerText(), t.common.openByHand);
        const field = alert.getByRole('textbox', { name: t.common.openByHand });
        assert.equal(await field.getAttribute('readonly'), '');
        const address = await field.inputValue();
        assert.equal(address, s.opened.at(-1));
        assert.equal(new URL(address).origin, AUTH);
        await alert.evaluate((el) => el.scrollIntoView({ block: 'center' }));
        await s.page.screenshot({ path: join(BROWSER_SHOTS, `${provider}-${L.lang}.png`) });
        // No toast of a general error beside it.
        assert.equal(await s.page.locator('.toast.on.bad').count(), 0);

        const link = await linkOf(address);
        assert.match(link, new RegExp(`^velmari://connected\\?code=.+&provider=${provider}$`));
        await s.secondLaunch([link]);
        await toast(s.page, connectedNow).waitFor();
        await alert.waitFor({ state: 'detached' });
      }
      assert.deepEqual(s.errors, []);
    } finally {
      await s.close();
    }
  });
}

// The window's answer of a browser that ended at once, in its parts, while the page is German:
// Canva's alert in the brand tab comes into view, a click into its field selects the whole
// address, and switched to English meanwhile (the tab kept), its sentence is English, the browser
// named as its entry names it in English, its own words as it wrote them. Screenshots in
// ci-artifacts/velmari-browser-failed/.
test('a browser that ended at once: the alert comes into view, selects its address on a click and follows a switch of the language', { timeout: 150000 }, async () => {
  const s = await scenarioWithEndedBrowser(640);
  try {
    await signIn(s.page, 'switch@example.org');
    await openSettingsTab(s.page, 'Marke');
    await s.page.getByRole('button', { name: appTexts.de.canva.connect }).click();
    const alert = s.page.locator('.browser-alert[role="alert"]');
    await alert.waitFor();
    assert.equal(await alert.locator('b').innerText(), appTexts.de.common.browserFailed(ENDED.message));
    const inView = () => alert.evaluate((el) => {
      const box = el.getBoundingClientRect();
      return box.top >= 0 && box.bottom <= window.innerHeight;
    });
    await until('the alert in view', inView, { ms: 3000 });
    const field = alert.getByRole('textbox');
    await field.click();
    const selected = () => field.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd));
    assert.equal(await selected(), s.opened.at(-1));

    await s.page.getByRole('tab', { name: 'Allgemein' }).click();
    await s.page.getByLabel('Sprache').selectOption('en');
    await s.page.getByRole('heading', { name: 'Settings' }).waitFor();
    await s.page.getByRole('tab', { name: 'Brand' }).click();
    assert.equal(
      await alert.locator('b').innerText(),
      appTexts.en.common.browserFailed(`Chromium Web Browser ended right away (exit status 1): “${REFUSAL}”`),
    );
    assert.equal(await alert.locator('label span').innerText(), appTexts.en.common.openByHand);
    mkdirSync(BROWSER_SHOTS, { recursive: true });
    await s.page.screenshot({ path: join(BROWSER_SHOTS, 'canva-switched-en.png') });
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});
