// @vitest-environment happy-dom
// The channels screen: the alerts by channel state and access expiry, the platform cards, the
// removal confirmation, the connect dialog's choice, and the avatars' initials.
import { describe, expect, it } from 'vitest';
import { computed, reactive, ref } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import { SPINE_KEY } from '../app/context.js';
import { textsFor } from '../texts/index.js';
import ChannelAvatar from './ChannelAvatar.vue';
import ChannelsView from './ChannelsView.vue';
import { addRequest, initialPicks } from './channels.js';
import { OpenUrlError, createDeepLinks } from '../links/deepLinks.js';
import { ENDED, REFUSAL } from '../../tests/support/browser.js';

const member = (id, name, status = 'active') => ({
  id, platform: 'linkedin', channel: { kind: 'linkedin_member', memberId: `m${id}` }, name, status, accessValidUntil: null,
});
const page = (id, name) => ({ id, platform: 'facebook', channel: { kind: 'facebook_page', pageId: '12' }, name, status: 'active', accessValidUntil: null });
const planned = (channelId, n) => Array.from({ length: n }, (_, i) => ({ id: `${channelId}-p${i}`, channelId, state: 'scheduled' }));

// `wire(appState, spine)` answers members that take the place of the fake's (the page's own
// deep links over this state, say).
function mountView({ channels = [], notices = [], posts = [], pending = null, api = {}, connect, wire } = {}) {
  const appState = reactive({ session: { userId: 'u', email: null }, view: 'channels', channels, notices, posts, pendingConnection: pending });
  const calls = [];
  const toasts = [];
  const locale = ref('de');
  const spine = {
    appState,
    texts: computed(() => textsFor(locale.value)),
    uiLocale: locale,
    uiTimeZone: ref('Europe/Berlin'),
    reconnectChannels: computed(() => appState.channels.filter((c) => c.status === 'reconnect_required')),
    plannedPostCount: (id) => appState.posts.filter((p) => p.channelId === id && p.state === 'scheduled').length,
    connectChannel: async (provider) => {
      calls.push(['connect', provider]);
      if (connect) await connect(provider);
    },
    requestReload: () => calls.push(['reload']),
    showToast: (text, bad = false) => toasts.push([text, bad]),
    errorText: (e) => `Fehler: ${e.message}`,
    reportError: (e) => toasts.push([`Fehler: ${e.message}`, true]),
    api: {
      removeChannel: async (id) => calls.push(['remove', id]),
      addChannels: async (body) => calls.push(['add', body]),
      ...api,
    },
  };
  if (wire) Object.assign(spine, wire(appState, spine));
  const view = mount(ChannelsView, { global: { provide: { [SPINE_KEY]: spine } }, attachTo: document.body });
  return { view, appState, calls, toasts, locale, spine };
}

describe('alerts by channel state and expiry', { timeout: 30000 }, () => {
  it.each([
    {
      name: 'a channel needing reconnection with 3 planned posts',
      channels: [member('c1', 'Anna Maria Schmidt', 'reconnect_required')],
      posts: planned('c1', 3),
      notices: [],
      alerts: ['Anna Maria Schmidt (LinkedIn) muss neu verbunden werden', 'sonst werden 3 eingeplante Beiträge nicht gesendet'],
      warnings: [],
    },
    {
      name: 'a channel needing reconnection without planned posts',
      channels: [member('c1', 'Ben', 'reconnect_required')],
      posts: [],
      notices: [],
      alerts: ['Ben (LinkedIn) muss neu verbunden werden', 'Verbinde den Kanal neu, damit velmari wieder veröffentlichen kann.'],
      warnings: [],
    },
    {
      name: 'an expiry notice of a listed channel',
      channels: [member('c1', 'Cleo')],
      posts: [],
      notices: [{ kind: 'access_expires_before_post', channelId: 'c1', accessValidUntil: '2026-03-04T23:30:00Z', firstPostAt: '2026-03-06T08:00:00Z' }],
      alerts: [],
      warnings: ['Der Zugang zu Cleo läuft am 5. März 2026 ab.'],
    },
    {
      name: 'an expiry notice of a channel no longer listed',
      channels: [member('c1', 'Dora')],
      posts: [],
      notices: [{ kind: 'access_expires_before_post', channelId: 'gone', accessValidUntil: '2026-03-04T10:00:00Z', firstPostAt: '2026-03-06T08:00:00Z' }],
      alerts: [],
      warnings: [],
    },
    {
      name: 'an active channel',
      channels: [member('c1', 'Emil')],
      posts: planned('c1', 2),
      notices: [{ kind: 'reconnect_required', channelId: 'c1' }],
      alerts: [],
      warnings: [],
    },
  ])('$name', ({ channels, posts, notices, alerts, warnings }) => {
    const { view } = mountView({ channels, posts, notices });
    const shown = view.findAll('.alert:not(.warn)').map((a) => a.text());
    expect(shown.length).toBe(alerts.length === 0 ? 0 : 1);
    for (const part of alerts) expect(shown[0]).toContain(part);
    const warned = view.findAll('.alert.warn').map((a) => a.text());
    expect(warned.length).toBe(warnings.length);
    warnings.forEach((w, i) => expect(warned[i]).toContain(w));
    view.unmount();
  });

  it('a channel needing reconnection: a failed tag and a primary reconnect in its row, which connects its provider', async () => {
    const { view, calls } = mountView({ channels: [member('c1', 'Anna', 'reconnect_required'), page('c2', 'Bäckerei')], posts: planned('c2', 1) });
    const rows = view.findAll('.crow');
    const anna = rows.find((r) => r.text().includes('Anna'));
    expect(anna.find('.status').classes()).toContain('st-failed');
    expect(anna.find('.status').text()).toBe('Nicht verbunden');
    const reconnect = anna.get('button.btn.primary');
    expect(reconnect.text()).toBe('Neu verbinden');
    const bakery = rows.find((r) => r.text().includes('Bäckerei'));
    expect(bakery.text()).toContain('Facebook-Seite 1 Beitrag eingeplant');
    expect(bakery.find('.status').classes()).toContain('st-published');
    await reconnect.trigger('click');
    await flushPromises();
    expect(calls).toEqual([['connect', 'linkedin']]);
    view.unmount();
  });

  // A browser that did not open: its reason and the address it was to open stay in the view (an
  // alert, the address in a field to copy) until the next connection starts; any other failure is
  // a bad toast. Either way the button can be pressed again.
  it.each([
    [
      'a browser that did not open',
      new OpenUrlError(
        'Chromium hat sich gleich wieder beendet (Exit-Status 1): „Running as root without --no-sandbox is not supported.“',
        'http://127.0.0.1:18811/connect/linkedin?flow=f1',
      ),
      {
        alert: 'Der Browser ließ sich nicht öffnen (Chromium hat sich gleich wieder beendet (Exit-Status 1): „Running as root without --no-sandbox is not supported.“). Richte einen Standardbrowser ein, der startet, und verbinde dann erneut.',
        address: 'http://127.0.0.1:18811/connect/linkedin?flow=f1',
        toasts: [],
      },
    ],
    ['a refused start', new Error('kaputt'), { alert: null, address: null, toasts: [['Fehler: kaputt', true]] }],
  ])('%s: the connect button shows the failure and can be pressed again', async (_, failure, want) => {
    let fail = true;
    const { view, calls, toasts } = mountView({ connect: async () => { if (fail) throw failure; } });
    const button = view.findAll('button').find((b) => b.text() === 'LinkedIn verbinden');
    await button.trigger('click');
    await flushPromises();
    const alert = view.find('[role=alert]');
    const field = alert.exists() ? alert.find('input[readonly]') : null;
    expect({
      alert: alert.exists() ? alert.get('b').text() : null,
      address: field?.exists() ? field.element.value : null,
      toasts,
    }).toEqual(want);
    if (want.address) expect(alert.get('label').text()).toBe('Oder öffne diese Adresse selbst in einem Browser:');
    expect(button.attributes('disabled')).toBeUndefined();
    fail = false;
    await button.trigger('click');
    await flushPromises();
    expect(calls).toEqual([['connect', 'linkedin'], ['connect', 'linkedin']]);
    expect(view.find('[role=alert]').exists()).toBe(false);
    view.unmount();
  });

  it('one card per platform in the contract order; an empty platform shows the hint', () => {
    const { view } = mountView({ channels: [page('c2', 'Bäckerei')] });
    const cards = view.findAll('.card.pgroup');
    expect(cards.map((c) => c.find('h2').text())).toEqual(['LinkedIn', 'Facebook', 'Instagram']);
    expect(cards[0].text()).toContain('Noch nichts verbunden.');
    expect(cards[2].get('button').text()).toBe('Facebook oder Instagram verbinden');
    view.unmount();
  });
});

describe('a browser that did not open', { timeout: 30000 }, () => {
  // The page's own deep links over the view's state: the service's start answers the address,
  // the shell's opener fails with `failure`.
  const wiredTo = (failure, url = 'http://127.0.0.1:18811/connect/linkedin?flow=f1') => (appState, spine) => {
    const links = createDeepLinks({
      appState,
      current: () => () => true,
      api: { startConnect: async () => url },
      invoke: async (command) => {
        if (command === 'plugin:opener|open_url') throw failure;
        return null;
      },
      listen: async () => () => {},
      showToast: spine.showToast,
      reportError: spine.reportError,
      texts: () => spine.texts.value,
    });
    return { connectChannel: links.connectChannel };
  };
  const press = async (view, name) => {
    await view.findAll('button').find((b) => b.text() === name).trigger('click');
    await flushPromises();
  };

  it.each([
    [
      'a browser that ended at once: its sentence, its name as its entry has it in the language shown, its own words as written',
      ENDED,
      {
        de: `Der Browser ließ sich nicht öffnen (Chromium-Webbrowser hat sich gleich wieder beendet (Exit-Status 1): „${REFUSAL}“). Richte einen Standardbrowser ein, der startet, und verbinde dann erneut.`,
        en: `The browser could not be opened (Chromium Web Browser ended right away (exit status 1): “${REFUSAL}”). Set up a default browser that starts, then connect again.`,
        label: 'Or open this address in a browser yourself:',
      },
    ],
    [
      'a browser ended by a signal, without a line',
      { ...ENDED, names: { de: 'Chromium', en: '' }, status: 9, signal: true, line: '', message: 'Chromium hat sich gleich wieder beendet (Signal 9)' },
      {
        de: 'Der Browser ließ sich nicht öffnen (Chromium hat sich gleich wieder beendet (Signal 9)). Richte einen Standardbrowser ein, der startet, und verbinde dann erneut.',
        en: 'The browser could not be opened (Chromium ended right away (signal 9)). Set up a default browser that starts, then connect again.',
        label: 'Or open this address in a browser yourself:',
      },
    ],
  ])('%s; switched to English while it shows, it is English', async (_, failure, want) => {
    const { view, locale } = mountView({ wire: wiredTo(failure) });
    await press(view, 'LinkedIn verbinden');
    const alert = () => view.get('.browser-alert[role="alert"]');
    expect(alert().get('b').text()).toBe(want.de);
    locale.value = 'en';
    await flushPromises();
    expect([alert().get('b').text(), alert().get('label span').text()]).toEqual([want.en, want.label]);
    view.unmount();
  });

  it('a click into the address field, or its focus, selects the whole address', async () => {
    const url = 'http://127.0.0.1:18811/connect/linkedin?flow=f1&state=abc';
    const { view } = mountView({ wire: wiredTo(ENDED, url) });
    await press(view, 'LinkedIn verbinden');
    const field = view.get('.browser-alert input[readonly]').element;
    const selected = () => field.value.slice(field.selectionStart, field.selectionEnd);
    field.focus();
    expect(selected()).toBe(url);
    // The click's own caret, as WebKitGTK places it after the focus.
    field.setSelectionRange(5, 5);
    field.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(selected()).toBe(url);
    view.unmount();
  });

  // "Neu verbinden" of a channel to reconnect; the browser fails, the address opened by hand brings
  // the connection back: the service has made the channel active again, and its one entry is
  // listed as added, so only Cancel is left. The view shows the channel connected at once.
  it('reconnecting an added channel: once redeemed, the channel shows connected, its alert, count and the browser alert go', async () => {
    const anna = member('c1', 'Anna Maria Schmidt', 'reconnect_required');
    const service = { channels: [anna] };
    const { view, appState, spine } = mountView({
      channels: [anna],
      posts: planned('c1', 2),
      wire: (state, fake) => {
        const reloads = [];
        const links = createDeepLinks({
          appState: state,
          current: () => () => true,
          api: {
            startConnect: async () => 'http://127.0.0.1:18811/connect/linkedin?flow=f1',
            redeemConnect: async () => {
              service.channels = [{ ...anna, status: 'active' }];
              return { provider: 'linkedin', discovered: [{ channel: anna.channel, name: anna.name, added: true }] };
            },
          },
          invoke: async (command) => {
            if (command === 'plugin:opener|open_url') throw ENDED;
            return null;
          },
          listen: async () => () => {},
          showToast: fake.showToast,
          reportError: fake.reportError,
          texts: () => fake.texts.value,
          requestReload: async () => {
            reloads.push('reload');
            state.channels = service.channels;
          },
        });
        return { connectChannel: links.connectChannel, links, reloads };
      },
    });
    const shown = () => {
      const row = view.findAll('.crow').find((r) => r.text().includes('Anna Maria Schmidt'));
      return {
        status: row.get('.status').text(),
        problem: view.findAll('.channel-alert').length,
        count: spine.reconnectChannels.value.length,
        browser: view.find('.browser-alert').exists(),
      };
    };
    await view.get('.channel-alert button').trigger('click');
    await flushPromises();
    expect(shown()).toEqual({ status: 'Nicht verbunden', problem: 1, count: 1, browser: true });

    await spine.links.handleDeepLink('velmari://connected?code=cccccccccccccccccccc&provider=linkedin');
    await flushPromises();
    const dialog = view.get('[role="dialog"]');
    expect(dialog.findAll('input[type="checkbox"]').map((b) => [b.element.checked, b.element.disabled])).toEqual([[true, true]]);
    expect(dialog.findAll('.dialog-foot button').map((b) => [b.text(), b.element.disabled])).toEqual([['Abbrechen', false], ['Gewählte hinzufügen', true]]);
    expect(shown()).toEqual({ status: 'Verbunden', problem: 0, count: 0, browser: false });
    expect(spine.reloads).toEqual(['reload']);
    await dialog.findAll('.dialog-foot button')[0].trigger('click');
    expect([appState.pendingConnection, shown()]).toEqual([null, { status: 'Verbunden', problem: 0, count: 0, browser: false }]);
    view.unmount();
  });
});

describe('removing a channel', { timeout: 30000 }, () => {
  it.each([
    ['with planned posts', 2, 'Anna trennen? 2 eingeplante Beiträge werden dann nicht gesendet.'],
    ['without planned posts', 0, 'Anna trennen?'],
  ])('%s: the confirmation, then the removal, the toast and a reload', async (_, count, text) => {
    const { view, calls, toasts } = mountView({ channels: [member('c1', 'Anna')], posts: planned('c1', count) });
    await view.findAll('button').find((b) => b.text() === 'Trennen').trigger('click');
    const dialog = view.get('[role="dialog"]');
    expect(dialog.get('h3').text()).toBe('Anna: Trennen');
    expect(dialog.get('.dialog-body').text()).toBe(text);
    await dialog.get('.btn.danger').trigger('click');
    await flushPromises();
    expect(calls).toEqual([['remove', 'c1'], ['reload']]);
    expect(toasts).toEqual([['Anna ist getrennt.', false]]);
    expect(view.find('[role="dialog"]').exists()).toBe(false);
    view.unmount();
  });

  it('a failed removal shows the error and keeps the confirmation', async () => {
    const { view, toasts } = mountView({ channels: [member('c1', 'Anna')], api: { removeChannel: async () => { throw new Error('weg'); } } });
    await view.findAll('button').find((b) => b.text() === 'Trennen').trigger('click');
    await view.get('[role="dialog"] .btn.danger').trigger('click');
    await flushPromises();
    expect(toasts).toEqual([['Fehler: weg', true]]);
    expect(view.find('[role="dialog"]').exists()).toBe(true);
    view.unmount();
  });
});

const discovered = (entries) => ({
  provider: 'meta',
  discovered: entries.map(([name, added], i) => ({ channel: { kind: 'facebook_page', pageId: String(100 + i) }, name, added })),
});

describe('the connect dialog', { timeout: 30000 }, () => {
  it('starts with every entry not yet added ticked and sends the ticked ones in list order', async () => {
    const { view, appState, calls, toasts } = mountView({ pending: discovered([['Eins', false], ['Zwei', true], ['Drei', false]]) });
    const boxes = view.findAll('[role="dialog"] input[type="checkbox"]');
    expect(boxes.map((b) => [b.element.checked, b.element.disabled])).toEqual([[true, false], [true, true], [true, false]]);
    expect(view.findAll('.crow.pick')[1].text()).toContain('Facebook-Seite · schon verbunden');
    await boxes[0].setValue(false);
    await view.findAll('[role="dialog"] button').find((b) => b.text() === 'Gewählte hinzufügen').trigger('click');
    await flushPromises();
    expect(calls).toEqual([['add', { provider: 'meta', channels: [{ kind: 'facebook_page', pageId: '102' }] }], ['reload']]);
    expect(toasts).toEqual([['1 Kanal hinzugefügt', false]]);
    expect(appState.pendingConnection).toBe(null);
    view.unmount();
  });

  it('a browser alert of the connection goes once its channels were added, a failed add keeps it', async () => {
    const url = 'http://127.0.0.1:18811/connect/meta?flow=f1';
    let addFails = true;
    const { view, appState, toasts } = mountView({
      connect: async () => { throw new OpenUrlError('Chromium hat sich gleich wieder beendet (Exit-Status 1)', url); },
      api: { addChannels: async () => { if (addFails) throw new Error('weg'); } },
    });
    await view.findAll('button').find((b) => b.text() === 'Facebook oder Instagram verbinden').trigger('click');
    await flushPromises();
    const address = () => {
      const alert = view.find('.browser-alert[role="alert"]');
      return alert.exists() ? alert.get('input[readonly]').element.value : null;
    };
    expect(address()).toBe(url);
    // The address opened by hand: the link came back with two pages.
    appState.pendingConnection = discovered([['Eins', false], ['Zwei', false]]);
    await flushPromises();
    const add = () => view.findAll('[role="dialog"] button').find((b) => b.text() === 'Gewählte hinzufügen').trigger('click');
    await add();
    await flushPromises();
    expect([address(), toasts]).toEqual([url, [['Fehler: weg', true]]]);
    addFails = false;
    await add();
    await flushPromises();
    expect(toasts.at(-1)).toEqual(['2 Kanäle hinzugefügt', false]);
    expect(address()).toBe(null);
    view.unmount();
  });

  it.each([
    ['every entry added already', [['Eins', true], ['Zwei', true]], { text: null, boxes: [[true, true], [true, true]], add: 'disabled' }],
    ['no entries', [], { text: 'Es wurden keine Konten gefunden, die velmari verbinden kann.', boxes: [], add: 'absent' }],
    ['everything unticked', [['Eins', false]], { untick: true, text: null, boxes: [[false, false]], add: 'disabled' }],
  ])('%s', async (_, entries, expected) => {
    const { view } = mountView({ pending: discovered(entries) });
    if (expected.untick) await view.get('[role="dialog"] input[type="checkbox"]').setValue(false);
    const dialog = view.get('[role="dialog"]');
    if (expected.text) expect(dialog.get('.dialog-body').text()).toBe(expected.text);
    expect(dialog.findAll('input[type="checkbox"]').map((b) => [b.element.checked, b.element.disabled])).toEqual(expected.boxes);
    const add = dialog.findAll('button').find((b) => b.text() === 'Gewählte hinzufügen');
    if (expected.add === 'absent') expect(add).toBeUndefined();
    else expect(add.element.disabled).toBe(true);
    expect(dialog.findAll('.dialog-foot button').map((b) => b.text())).toContain('Abbrechen');
    view.unmount();
  });

  it('adding waits while another channel action of the view runs', async () => {
    let finish;
    const { view, appState } = mountView({ channels: [member('c1', 'Ada')] });
    view.vm.$.appContext.provides[SPINE_KEY].connectChannel = () => new Promise((resolve) => (finish = resolve));
    await view.findAll('button').find((b) => b.text() === 'LinkedIn verbinden').trigger('click');
    appState.pendingConnection = discovered([['Eins', false]]);
    await flushPromises();
    const add = () => view.get('[role="dialog"]').findAll('button').find((b) => b.text() === 'Gewählte hinzufügen');
    expect(add().element.disabled).toBe(true);
    finish();
    await flushPromises();
    expect(add().element.disabled).toBe(false);
    view.unmount();
  });

  it('cancelling forgets the connection', async () => {
    const { view, appState } = mountView({ pending: discovered([['Eins', false]]) });
    await view.findAll('[role="dialog"] .dialog-foot button').find((b) => b.text() === 'Abbrechen').trigger('click');
    expect(appState.pendingConnection).toBe(null);
    expect(view.find('[role="dialog"]').exists()).toBe(false);
    view.unmount();
  });

  it('the choice rules', () => {
    const c = discovered([['A', false], ['B', true], ['C', false]]);
    expect([...initialPicks(c)]).toEqual([0, 2]);
    expect(addRequest(c, new Set([1]))).toBe(null);
    expect(addRequest(c, new Set([2, 0, 1]))?.channels.map((x) => x.pageId)).toEqual(['100', '102']);
    expect(initialPicks(null).size).toBe(0);
  });
});

describe('ChannelAvatar', () => {
  it.each([
    ['a LinkedIn profile', member('c', 'Anna Maria Schmidt'), false, 'AS', ['avatar']],
    ['a LinkedIn page', { ...member('c', 'Anna Maria Schmidt'), channel: { kind: 'linkedin_organization', organizationId: '1' } }, false, 'A', ['avatar']],
    ['an Instagram account with @', { id: 'c', platform: 'instagram', channel: { kind: 'instagram_account' }, name: '@ölmühle berlin' }, true, 'Ö', ['avatar', 'sm']],
  ])('%s', (_, channel, small, text, classes) => {
    const el = mount(ChannelAvatar, { props: { channel, small } }).get('span');
    expect(el.text()).toBe(text);
    expect(el.classes()).toEqual(classes);
    expect(el.attributes('aria-hidden')).toBe('true');
  });
});
