// @vitest-environment happy-dom
// The settings view: its tab keys, the deletion's confirmation rule, the approval levels, the
// general tab's selects and the AI grants, over a fake spine.
import { describe, expect, it } from 'vitest';
import { computed, reactive, ref } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import { SPINE_KEY } from '../app/context.js';
import { textsFor } from '../texts/index.js';
import { BackupError } from '../backup/backupPort.js';
import { ApiClientError } from '../api/client.js';
import { createBackupSettings } from './backupSettings.js';
import { createCanvaConnection } from '../channels/canva.js';
import { OpenUrlError } from '../links/deepLinks.js';
import SettingsView from './SettingsView.vue';
import { approvalLevelOf, approvalPatch, deletionConfirmed, tabForKey } from './rules.js';

describe('tab keys', () => {
  it.each([
    ['general', 'ArrowLeft', 'ai'],
    ['general', 'ArrowRight', 'account'],
    ['ai', 'ArrowRight', 'general'],
    ['backup', 'ArrowLeft', 'brand'],
    ['calendar', 'Home', 'general'],
    ['general', 'End', 'ai'],
    ['brand', 'Enter', null],
    ['brand', 'ArrowDown', null],
  ])('%s + %s -> %s', (from, key, to) => {
    expect(tabForKey(from, key)).toBe(to);
  });
});

describe('the deletion is confirmed by the account address', () => {
  it.each([
    ['the address as it is', 'ada@example.org', true],
    ['in capitals with a trailing blank', 'ADA@Example.ORG ', true],
    ['with blanks and a tab around it', ' \tada@example.org  ', true],
    ['another address', 'ada@example.com', false],
    ['a part of it', 'ada@example', false],
    ['empty', '', false],
    ['a blank inside', 'ada @example.org', false],
  ])('%s', (_, typed, ok) => {
    expect(deletionConfirmed(typed, 'Ada@example.org')).toBe(ok);
  });
  it('no account address never confirms', () => {
    expect(deletionConfirmed('', '')).toBe(false);
    expect(deletionConfirmed('x', undefined)).toBe(false);
  });
});

describe('approval levels', () => {
  it.each([
    [{ requireApproval: false, assistantMayApprove: false }, 'off'],
    [{ requireApproval: false, assistantMayApprove: true }, 'off'],
    [{ requireApproval: true, assistantMayApprove: false }, 'in_app'],
    [{ requireApproval: true, assistantMayApprove: true }, 'on_command'],
    [null, 'in_app'],
  ])('%o reads as %s', (settings, level) => {
    expect(approvalLevelOf(settings)).toBe(level);
  });
  it.each([
    ['off', { requireApproval: false, assistantMayApprove: false }],
    ['in_app', { requireApproval: true, assistantMayApprove: false }],
    ['on_command', { requireApproval: true, assistantMayApprove: true }],
  ])('%s is saved as %o', (level, patch) => {
    expect(approvalPatch(level)).toEqual(patch);
  });
});

const ME = {
  accountId: '7d0f9a52-55d4-4b39-9e39-6f0e0c0e4a11',
  email: 'ada@example.org',
  settings: { locale: 'de', timeZone: 'US/Eastern', requireApproval: true, assistantMayApprove: false },
};

function mountSettings({ me = ME, grants = async () => [], deleteAccount = async () => {}, backupSettings = null, over = () => ({}) } = {}) {
  const appState = reactive({ me, session: { email: me?.email }, fontSize: 16, aiConnections: null });
  const calls = [];
  const toasts = [];
  const spine = {
    appState,
    texts: computed(() => textsFor('de')),
    uiLocale: ref('de'),
    uiTimeZone: computed(() => appState.me?.settings?.timeZone ?? 'UTC'),
    current: () => () => true,
    requestReload: () => calls.push(['reload']),
    showToast: (text, bad = false) => toasts.push([text, bad]),
    errorText: (e) => `Fehler: ${e.message}`,
    reportError: (e) => toasts.push([`Fehler: ${e.message}`, true]),
    logUnexpected: () => {},
    api: {
      updateSettings: async (patch) => calls.push(['settings', patch]),
      deleteAccount: async () => {
        calls.push(['delete']);
        return deleteAccount();
      },
    },
    auth: {
      aiConnections: async () => {
        calls.push(['grants']);
        return grants();
      },
      revokeAiConnection: async (id) => calls.push(['revoke', id]),
    },
    signOutAccount: async (scope) => calls.push(['signout', scope]),
    leaveDeletedAccount: async (cleanup) => {
      calls.push(['leave']);
      await cleanup();
    },
    openUrl: async (url) => calls.push(['open', url]),
    writeText: async (text) => calls.push(['copy', text]),
    assistantEndpoint: 'https://api.example/mcp',
    webSite: { help: (app) => `https://site.example/hilfe#${app}` },
    chatGptHelpUrl: 'https://help.example/chatgpt',
    canva: { canvaConnectionState: ref(null), loadCanvaConnection: async () => calls.push(['canva']) },
    calendar: {
      state: reactive({ calendarSettingsState: null, appleStatus: null, calendarLoadFailed: false, feedLink: null }),
      feedUrl: () => null,
      loadCalendarSettings: async () => calls.push(['calendar']),
      refreshCalendarSettings: async () => calls.push(['calendar-refresh']),
      forgetFeedLink: () => calls.push(['forget-feed']),
    },
    apple: null,
    backupSettings: backupSettings ?? {
      state: reactive({ backupState: { kind: 'off' }, backupPasswordNeeded: false, backupUnavailable: false }),
      refreshBackupState: async () => calls.push(['backup']),
      forget: async () => calls.push(['forget-key']),
    },
    // The Claude extension is not available here: the block stays hidden and the poll stops.
    bridgePort: { claudeStatus: async () => ({ extension: 'unknown', extensionVersion: null, available: false, lastContactAt: null }) },
    logoState: ref(null),
    logoOps: null,
    exportData: null,
    updates: null,
  };
  Object.assign(spine, over({ calls, toasts }));
  const view = mount(SettingsView, { global: { provide: { [SPINE_KEY]: spine } }, attachTo: document.body });
  return { view, appState, calls, toasts, spine };
}

const tab = (view, name) => view.findAll('[role="tab"]').find((b) => b.text() === name);

// Mounting the whole view takes a while on a loaded machine.
describe('SettingsView', { timeout: 30000 }, () => {
  it('loads what its tabs show when it appears and forgets the feed address when it goes', async () => {
    const { view, calls } = mountSettings();
    await flushPromises();
    expect(calls).toEqual(expect.arrayContaining([['canva'], ['calendar'], ['grants'], ['backup']]));
    window.dispatchEvent(new Event('focus'));
    expect(calls).toContainEqual(['calendar-refresh']);
    view.unmount();
    expect(calls.at(-1)).toEqual(['forget-feed']);
  });

  it('the tab list: roles, one tab in the tab order, keys that move the selection and the focus', async () => {
    const { view } = mountSettings();
    const tabs = view.findAll('[role="tab"]');
    expect(tabs.map((b) => b.text())).toEqual(['Allgemein', 'Konto', 'Kalender', 'Marke', 'Sicherung', 'KI']);
    expect(tabs.map((b) => b.attributes('tabindex'))).toEqual(['0', '-1', '-1', '-1', '-1', '-1']);
    expect(view.get('[role="tabpanel"]').attributes('aria-labelledby')).toBe('settings-tab-general');
    await view.get('[role="tablist"]').trigger('keydown', { key: 'ArrowLeft' });
    await flushPromises();
    expect(tab(view, 'KI').attributes('aria-selected')).toBe('true');
    expect(document.activeElement?.id).toBe('settings-tab-ai');
    expect(view.get('[role="tabpanel"]').attributes('aria-labelledby')).toBe('settings-tab-ai');
    await view.get('[role="tablist"]').trigger('keydown', { key: 'Home' });
    await flushPromises();
    expect(document.activeElement?.id).toBe('settings-tab-general');
    view.unmount();
  });

  it('general: a time zone the system does not list comes first; the language and the text size', async () => {
    const { view, appState, calls } = mountSettings();
    const zones = view.findAll('#settings-zone option').map((o) => o.element.value);
    expect(zones[0]).toBe('US/Eastern');
    expect(zones).toContain('Europe/Berlin');
    await view.get('#settings-language').setValue('en');
    await flushPromises();
    expect(calls.filter((c) => c[0] === 'settings' || c[0] === 'reload')).toEqual([['settings', { locale: 'en' }], ['reload']]);
    const sizes = view.findAll('.seg[role="group"] button');
    await sizes[2].trigger('click');
    expect(appState.fontSize).toBe(20);
    expect(sizes.map((b) => b.attributes('aria-pressed'))).toEqual(['false', 'false', 'true']);
    view.unmount();
  });

  it('account: the delete button is enabled only for the typed address; deleting leaves the account and forgets the key', async () => {
    const { view, calls } = mountSettings();
    await tab(view, 'Konto').trigger('click');
    await view.findAll('button').find((b) => b.text() === 'Konto löschen').trigger('click');
    const dialog = view.get('[role="dialog"]');
    const confirm = () => dialog.findAll('button').find((b) => b.text() === 'Endgültig löschen');
    expect(confirm().element.disabled).toBe(true);
    await dialog.get('input[type="email"]').setValue('ADA@EXAMPLE.ORG ');
    expect(confirm().element.disabled).toBe(false);
    await confirm().trigger('click');
    await flushPromises();
    expect(calls.slice(-3)).toEqual([['delete'], ['leave'], ['forget-key']]);
    view.unmount();
  });

  it('account: a failed deletion keeps the dialog and shows the error', async () => {
    const { view, toasts } = mountSettings({ deleteAccount: async () => { throw new Error('nein'); } });
    await tab(view, 'Konto').trigger('click');
    await view.findAll('button').find((b) => b.text() === 'Konto löschen').trigger('click');
    await view.get('[role="dialog"] input[type="email"]').setValue('ada@example.org');
    await view.get('[role="dialog"]').findAll('button').find((b) => b.text() === 'Endgültig löschen').trigger('click');
    await flushPromises();
    expect(toasts).toEqual([['Fehler: nein', true]]);
    expect(view.find('[role="dialog"]').exists()).toBe(true);
    view.unmount();
  });

  it('account: signing out forgets the backup key first', async () => {
    const { view, calls, toasts } = mountSettings();
    await view.findAll('button').find((b) => b.text() === 'Überall abmelden').trigger('click');
    await flushPromises();
    expect(calls.filter((c) => c[0] === 'forget-key' || c[0] === 'signout')).toEqual([['forget-key'], ['signout', 'global']]);
    expect(toasts).toEqual([['Auf allen Geräten abgemeldet.', false]]);
    view.unmount();
  });

  it.each([
    ['on_command', { requireApproval: true, assistantMayApprove: true }],
    ['off', { requireApproval: false, assistantMayApprove: false }],
  ])('AI: the approval level %s sends both flags', async (level, patch) => {
    const { view, calls } = mountSettings();
    const select = view.get('#settings-approval');
    expect(select.element.value).toBe('in_app');
    await select.setValue(level);
    await flushPromises();
    expect(calls.filter((c) => c[0] === 'settings')).toEqual([['settings', patch]]);
    view.unmount();
  });

  it.each([
    ['an empty list', async () => [], 'Noch keine KI-App verbunden.'],
    ['a failed load', async () => { throw new Error('weg'); }, 'Die Liste ist gerade nicht abrufbar. Bitte lade die Seite später neu.'],
  ])('AI grants: %s', async (_, grants, text) => {
    const { view } = mountSettings({ grants });
    await flushPromises();
    expect(view.get('.grants').text()).toContain(text);
    view.unmount();
  });

  it('AI grants are listed and revoked, then loaded again', async () => {
    let list = [{ clientId: 'c-1', name: 'Claude', grantedAt: '2026-02-01T09:30:00Z' }];
    const { view, calls, toasts } = mountSettings({ grants: async () => list });
    await flushPromises();
    expect(view.get('.grant').text()).toContain('Claude, verbunden seit 1. Februar 2026 um 04:30');
    list = [];
    await view.get('.grant button').trigger('click');
    await flushPromises();
    expect(calls.filter((c) => c[0] === 'revoke' || c[0] === 'grants')).toEqual([['grants'], ['revoke', 'c-1'], ['grants']]);
    expect(toasts).toEqual([['Claude ist getrennt.', false]]);
    expect(view.get('.grants').text()).toContain('Noch keine KI-App verbunden.');
    view.unmount();
  });
});

describe('backup tab', { timeout: 30000 }, () => {
  it('"Jetzt sichern": only password_needed asks for the password, other failures keep the offer, success ends it', async () => {
    const state = reactive({ backupState: { kind: 'on', remote: null }, backupPasswordNeeded: true, backupUnavailable: false });
    const answers = [
      new ApiClientError('network', 'offline', null, null),
      new BackupError('busy', 'Zu viele laufende Sicherungen'),
      new BackupError('password_needed', 'anderes Passwort'),
      { uploaded: true, merged: null },
    ];
    const settings = createBackupSettings({
      background: { refreshBackupState: async () => {}, scheduleBackupSync: () => {} },
      state,
      port: {},
      getContext: () => ({}),
    });
    settings.sync = async () => {
      const next = answers.shift();
      if (next instanceof Error) throw next;
      return next;
    };
    const { view } = mountSettings({ backupSettings: settings });
    await tab(view, 'Sicherung').trigger('click');
    await flushPromises();
    const offered = () => view.text().includes('Gib es ein, damit dieses Gerät weiter sichert.');
    const syncNow = () => view.findAll('button').find((b) => b.text() === 'Jetzt sichern');
    const seen = [];
    for (let i = 0; i < 4; i += 1) {
      await syncNow().trigger('click');
      await flushPromises();
      seen.push(state.backupPasswordNeeded && offered());
    }
    expect(seen).toEqual([true, true, true, false]);
    view.unmount();
  });

  // The password dialogs by the answer they get: where it is told, whether the dialog stays open,
  // and what the tab then does with the automatic run and the offer to unlock.
  const BUSY = /versucht es in \d+\u00a0Minuten von selbst erneut/;
  it.each([
    ['opening, wrong password: told in the dialog', 'Passwort eingeben', 'backup-restore', new BackupError('wrong_password', 'x'), { open: true, alert: 'Das Passwort passt nicht zu dieser Sicherung.', toasts: [] }],
    ['opening, too many devices: the dialog closes, the toast says when it tries again', 'Passwort eingeben', 'backup-restore', new BackupError('busy', 'x'), { open: false, alert: null, toasts: [[BUSY, true]], retried: true }],
    ['opening, done: the dialog closes, the toast counts the drafts', 'Passwort eingeben', 'backup-restore', { merged: { drafts: 2, skipped: 0 } }, { open: false, alert: null, toasts: [['2 Entwürfe übernommen', false]], cleared: true }],
    ['new password, too short: told in the dialog', 'Neu beginnen', 'backup-set', new BackupError('password_too_short', 'x'), { open: true, alert: 'Mindestens 10 Zeichen', toasts: [] }],
    ['new password, too many devices: told in the dialog, no retry scheduled', 'Neu beginnen', 'backup-set', new BackupError('busy', 'x'), { open: true, alert: 'Bitte versuche es in ein paar Minuten erneut', toasts: [] }],
    ['new password, a fault of the page: the error line, the dialog stays', 'Neu beginnen', 'backup-set', new TypeError('kaputt'), { open: true, alert: null, toasts: [['Fehler: kaputt', true]] }],
    ['new password, done: the dialog closes with "Gesichert"', 'Neu beginnen', 'backup-set', { revision: 4 }, { open: false, alert: null, toasts: [['Gesichert', false]], cleared: true }],
  ])('%s', async (_name, opener, form, answer, want) => {
    const state = reactive({ backupState: { kind: 'locked', remote: { updatedAt: '2026-05-01T10:00:00Z', revision: 3 } }, backupPasswordNeeded: true, backupUnavailable: false });
    const retries = [];
    const asked = [];
    const settings = createBackupSettings({
      background: { refreshBackupState: async () => asked.push('refresh'), scheduleBackupSync: (ms) => retries.push(ms) },
      state,
      port: {},
      getContext: () => ({}),
    });
    const answerWith = async (...args) => {
      asked.push(args);
      if (answer instanceof Error) throw answer;
      return answer;
    };
    settings.restore = answerWith;
    settings.setUp = answerWith;
    const { view, toasts } = mountSettings({ backupSettings: settings });
    await tab(view, 'Sicherung').trigger('click');
    await flushPromises();
    await view.findAll('button').find((b) => b.text() === opener).trigger('click');
    for (const input of view.findAll(`#${form} input[type=password]`)) await input.setValue('langes Passwort');
    await view.find(`#${form}`).trigger('submit');
    await flushPromises();
    expect(view.find(`#${form}`).exists()).toBe(want.open);
    const alert = view.find(`#${form}-error`);
    if (want.alert === null) expect(alert.exists()).toBe(false);
    else expect(alert.text()).toContain(want.alert);
    expect(toasts).toHaveLength(want.toasts.length);
    want.toasts.forEach(([text, bad], i) => {
      expect(toasts[i][0]).toMatch(text);
      expect(toasts[i][1]).toBe(bad);
    });
    expect(retries).toHaveLength(want.retried ? 1 : 0);
    expect(state.backupPasswordNeeded).toBe(!want.cleared);
    expect(asked.at(-1)).toBe('refresh');
    expect(asked.find(Array.isArray)).toEqual(form === 'backup-set' ? ['langes Passwort', 3] : ['langes Passwort']);
    view.unmount();
  });

  it('new password: two passwords that differ are told in the dialog and nothing is set up', async () => {
    const state = reactive({ backupState: { kind: 'off' }, backupPasswordNeeded: false, backupUnavailable: false });
    const settings = createBackupSettings({ background: { refreshBackupState: async () => {}, scheduleBackupSync: () => {} }, state, port: {}, getContext: () => ({}) });
    let setUps = 0;
    settings.setUp = async () => (setUps += 1);
    const { view } = mountSettings({ backupSettings: settings });
    await tab(view, 'Sicherung').trigger('click');
    await flushPromises();
    await view.findAll('button').find((b) => b.text() === 'Sicherung einschalten').trigger('click');
    const [first, second] = view.findAll('#backup-set input[type=password]');
    await first.setValue('langes Passwort');
    await second.setValue('anderes Passwort');
    await view.find('#backup-set').trigger('submit');
    await flushPromises();
    expect(view.find('#backup-set-error').text()).toBe('Die Passwörter stimmen nicht überein');
    expect(setUps).toBe(0);
    view.unmount();
  });
});

// A connection's browser that did not open: its reason with the way on, and the address to open by
// hand in a read-only field, until the next attempt or until the connection succeeded; another
// failure is a toast, as before.
describe('a connection whose browser did not open', { timeout: 30000 }, () => {
  const REASON = 'Chromium hat sich gleich wieder beendet (Exit-Status 1): „Running as root without --no-sandbox is not supported.“';
  const TEXT = `Der Browser ließ sich nicht öffnen (${REASON}). Richte einen Standardbrowser ein, der startet, und verbinde dann erneut.`;
  const GOOGLE_OFF = { reminder: 'none', google: { connected: false }, feed: { active: false }, apple: { enabled: false } };
  // Each tab's connection over a start that fails as `failing.with` says (nothing: it opens).
  const cases = [
    {
      name: 'Canva in the brand tab',
      tab: 'Marke',
      button: 'Canva verbinden',
      url: 'http://127.0.0.1:18811/canva/authorize?flow=f1',
      over: (failing) => ({ calls, toasts }) => {
        const canva = createCanvaConnection({
          api: { canvaConnection: async () => ({ connected: false }) },
          current: () => () => true,
          startConnect: async () => {
            calls.push(['canva-start']);
            if (failing.with) throw failing.with;
          },
          openUrl: async () => {},
          showToast: (text, bad = false) => toasts.push([text, bad]),
          reportError: (e) => toasts.push([`Fehler: ${e.message}`, true]),
          texts: () => textsFor('de'),
        });
        return { canva };
      },
      connected: (spine) => {
        spine.canva.canvaConnectionState.value = { connected: true, status: 'active', displayName: 'Ada' };
      },
    },
    {
      name: 'the Google calendar in the calendar tab',
      tab: 'Kalender',
      button: 'Google verbinden',
      url: 'http://127.0.0.1:18811/google/authorize?flow=f2',
      over: (failing) => ({ calls }) => ({
        calendar: {
          state: reactive({ calendarSettingsState: GOOGLE_OFF, appleStatus: null, calendarLoadFailed: false, feedLink: null }),
          feedUrl: () => null,
          loadCalendarSettings: async () => {},
          refreshCalendarSettings: async () => {},
          forgetFeedLink: () => {},
          connectGoogleCalendar: async () => {
            calls.push(['google-start']);
            if (failing.with instanceof OpenUrlError) throw failing.with;
            if (failing.with) throw new Error('reported');
          },
        },
      }),
      connected: (spine) => {
        spine.calendar.state.calendarSettingsState = { ...GOOGLE_OFF, google: { connected: true, status: 'active', email: 'ada@example.org' } };
      },
    },
  ];
  it.each(cases)('$name', async ({ tab: name, button, url, over, connected }) => {
    const failing = { with: new OpenUrlError(REASON, url) };
    const { view, calls, toasts, spine } = mountSettings({ over: over(failing) });
    await flushPromises();
    await tab(view, name).trigger('click');
    const press = async () => {
      await view.findAll('button').find((b) => b.text() === button && b.isVisible()).trigger('click');
      await flushPromises();
    };
    const shown = () => {
      const alert = view.find('.browser-alert[role="alert"]');
      if (!alert.exists()) return null;
      const field = alert.get('input');
      return { text: alert.get('b').text(), label: alert.get('label span').text(), url: field.element.value, readonly: field.attributes('readonly') !== undefined };
    };
    // The alert, opened below the visible part of the tab, is brought into view.
    const scrolled = [];
    const scrollIntoView = HTMLElement.prototype.scrollIntoView;
    HTMLElement.prototype.scrollIntoView = function (options) {
      scrolled.push([this.className, options]);
    };
    try {
      await press();
    } finally {
      HTMLElement.prototype.scrollIntoView = scrollIntoView;
    }
    expect(scrolled).toEqual([['alert browser-alert', { block: 'nearest' }]]);
    expect(shown()).toEqual({ text: TEXT, label: 'Oder öffne diese Adresse selbst in einem Browser:', url, readonly: true });
    expect(toasts.filter(([, bad]) => bad)).toEqual([]);
    // The next attempt takes it away; a failure of another kind is a toast.
    failing.with = new Error('kaputt');
    await press();
    expect(shown()).toBe(null);
    expect(toasts.filter(([, bad]) => bad)).toHaveLength(1);
    // Once connected (the link opened by hand came back), it goes.
    failing.with = new OpenUrlError(REASON, url);
    await press();
    expect(shown()?.url).toBe(url);
    connected(spine);
    await flushPromises();
    expect(shown()).toBe(null);
    expect(calls.filter((c) => c[0].endsWith('-start'))).toHaveLength(3);
    view.unmount();
  });
});
