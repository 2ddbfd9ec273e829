// @vitest-environment happy-dom
// The update notice and the update block of the settings, by phase.
import { describe, expect, test } from 'vitest';
import { mount } from '@vue/test-utils';
import UpdateNotice from './UpdateBanner.vue';
import UpdateSettingsBlock from './UpdateSettingsBlock.vue';
import { createUpdateStatus } from './updateFlow.js';

const status = (fields) => Object.assign(createUpdateStatus(), fields);

describe('UpdateNotice', () => {
  const cases = [
    ['available', { phase: 'available', available: '0.3.0' }, 'de',
      ['Neue Version 0.3.0 ist da', 'Das Update dauert etwa eine Minute.'], 'Jetzt aktualisieren', null],
    ['downloading half', { phase: 'downloading', available: '0.3.0', progress: 0.5 }, 'de',
      ['Update wird geladen ... 50\u00a0%'], null, '50'],
    ['downloading, size unknown', { phase: 'downloading', available: '0.3.0', progress: null }, 'en',
      ['Version 0.3.0 is available', 'Downloading update ...'], null, null],
    ['installing', { phase: 'installing', available: '0.3.0', progress: 1 }, 'en',
      ['Installing the update. velmari restarts in a moment.'], null, null],
    ['failed not_found', { phase: 'failed', available: '0.3.0', error: 'not_found' }, 'de',
      ['Das Update hat nicht geklappt. Das Update ist nicht mehr verfügbar.'], 'Noch einmal versuchen', null],
    ['failed without a code', { phase: 'failed', available: '0.3.0', error: null }, 'en',
      ['The update did not work. The update could not be installed.'], 'Try again', null],
  ];
  test.each(cases)('%s', async (_label, fields, locale, texts, button, valuenow) => {
    const wrapper = mount(UpdateNotice, { props: { status: status(fields), locale } });
    const banner = wrapper.get('[role="status"]');
    expect(banner.classes()).toEqual(expect.arrayContaining(['alert', 'info']));
    expect(banner.attributes('aria-live')).toBe('polite');
    for (const text of texts) expect(banner.text()).toContain(text);
    const buttons = wrapper.findAll('button');
    expect(buttons.map((b) => b.text())).toEqual(button ? [button] : []);
    const bar = wrapper.find('[role="progressbar"]');
    expect(bar.exists() ? bar.attributes('aria-valuenow') : null).toBe(valuenow);
    if (valuenow) expect(bar.get('div').attributes('style')).toContain(`width: ${valuenow}%`);
    if (button) {
      await buttons[0].trigger('click');
      expect(wrapper.emitted('install')).toHaveLength(1);
    }
  });

  test('hidden without an offered update or while current', () => {
    for (const fields of [{ phase: 'failed', available: null, error: 'network' }, { phase: 'current' }, { phase: 'checking', available: '0.3.0' }]) {
      expect(mount(UpdateNotice, { props: { status: status(fields), locale: 'de' } }).find('[role="status"]').exists()).toBe(false);
    }
  });
});

describe('UpdateSettingsBlock', () => {
  const cases = [
    ['unknown', { phase: 'unknown' }, 'de', 'App-Version', null, ['Nach Updates suchen', false]],
    ['checking', { phase: 'checking', currentVersion: '0.2.14' }, 'de', 'Version 0.2.14', 'Wird geprüft ...', ['Nach Updates suchen', true]],
    ['current', { phase: 'current', currentVersion: '0.2.14' }, 'en', 'Version 0.2.14', 'You have the latest version.', ['Check for updates', false]],
    ['available', { phase: 'available', currentVersion: '0.2.14', available: '0.3.0' }, 'de', 'Version 0.2.14', 'Version 0.3.0 ist bereit.', ['Jetzt aktualisieren', false]],
    ['downloading', { phase: 'downloading', available: '0.3.0', progress: 0.25 }, 'en', 'App version', 'Downloading update ... 25%', ['Check for updates', true]],
    ['installing', { phase: 'installing', available: '0.3.0' }, 'en', 'App version', 'Installing the update. velmari restarts in a moment.', ['Check for updates', true]],
    ['failed check', { phase: 'failed', error: 'network' }, 'de', 'App-Version', 'Keine Verbindung zum Server. Bitte später noch einmal versuchen.', ['Nach Updates suchen', false]],
    ['failed install', { phase: 'failed', error: 'signature', available: '0.3.0' }, 'en', 'App version', 'The downloaded update was not signed by us and was not installed.', ['Update now', false]],
    ['unsupported apple', { phase: 'unsupported', updatedBy: 'apple' }, 'de', 'App-Version', 'Updates kommen über den App Store.', null],
    ['unsupported app', { phase: 'unsupported', updatedBy: 'app' }, 'en', 'App version', 'This version of velmari does not update itself.', null],
  ];
  test.each(cases)('%s', (_label, fields, locale, version, line, action) => {
    const wrapper = mount(UpdateSettingsBlock, { props: { status: status(fields), locale } });
    expect(wrapper.get('h3').text()).toBe(locale === 'de' ? 'App-Version' : 'App version');
    expect(wrapper.get('b').text()).toBe(version);
    const lines = wrapper.findAll('p').map((p) => p.text());
    expect(lines).toEqual(line ? [line] : []);
    if (fields.phase === 'failed') expect(wrapper.get('p').attributes('role')).toBe('alert');
    const buttons = wrapper.findAll('button');
    if (!action) {
      expect(buttons).toHaveLength(0);
      return;
    }
    expect(buttons.map((b) => b.text())).toEqual([action[0]]);
    expect(buttons[0].attributes('disabled') !== undefined).toBe(action[1]);
    expect(buttons[0].attributes('aria-busy')).toBe(fields.phase === 'checking' ? 'true' : undefined);
  });

  test('the buttons emit install and check', async () => {
    const offered = mount(UpdateSettingsBlock, { props: { status: status({ phase: 'available', available: '0.3.0' }), locale: 'en' } });
    await offered.get('button').trigger('click');
    expect(offered.emitted()).toHaveProperty('install');
    const current = mount(UpdateSettingsBlock, { props: { status: status({ phase: 'current' }), locale: 'en' } });
    await current.get('button').trigger('click');
    expect(current.emitted()).toHaveProperty('check');
  });
});
