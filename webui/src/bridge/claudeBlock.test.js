// @vitest-environment happy-dom
// The Claude block: what it shows per status, the status poll on a fake clock, and the set-up's
// notices.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import AssistantExtensionBlock from './AssistantExtensionBlock.vue';
import { CLAUDE_POLL_MS, createClaudeStatusPoll, runClaudeSetup } from './claudeBlock.js';
import { LocalBridgeError } from './port.js';
import { textsFor } from '../texts/index.js';

const status = (extension, extensionVersion = null, lastContactAt = null) => ({
  available: true,
  extension,
  extensionVersion,
  lastContactAt,
});

describe('AssistantExtensionBlock', () => {
  const cases = [
    ['enabled, used', status('enabled', '0.2.14', '2026-06-01T08:30:00Z'), 'de', '0.2.14',
      { tag: ['st-published', 'In Claude eingeschaltet'], outdated: null, last: 'Zuletzt benutzt: 01.06.2026, 10:30', button: 'In Claude einrichten' }],
    ['enabled, never used', status('enabled', '0.2.14'), 'en', '0.2.14',
      { tag: ['st-published', 'Turned on in Claude'], outdated: null, last: 'Not used yet', button: 'Set up in Claude' }],
    ['disabled and outdated', status('disabled', '0.2.9'), 'de', '0.2.14',
      { tag: ['st-approval', 'In Claude ausgeschaltet'], outdated: 'Erweiterung in Claude veraltet (0.2.9), bitte aktualisieren', last: null, button: 'In Claude aktualisieren' }],
    ['missing', status('missing'), 'en', '0.2.14',
      { tag: ['st-draft', 'Not set up in Claude yet'], outdated: null, last: null, button: 'Set up in Claude' }],
    ['unknown with a last contact', status('unknown', null, '2026-06-01T08:30:00Z'), 'en', null,
      { tag: null, outdated: null, last: 'Last used: 1 Jun 2026, 10:30', button: 'Set up in Claude' }],
    ['unknown without contact', status('unknown'), 'de', '0.2.14', { line: false, button: 'In Claude einrichten' }],
  ];
  it.each(cases)('%s', async (_name, s, locale, appVersion, expected) => {
    const wrapper = mount(AssistantExtensionBlock, { props: { status: s, appVersion, locale, timeZone: 'Europe/Berlin' } });
    const t = textsFor(locale).app.settings;
    expect(wrapper.text()).toContain(t.claudeDesktop);
    expect(wrapper.text()).toContain(t.claudeDesktopText);
    expect(wrapper.find('.ai-badge').text()).toBe('C');
    if (expected.line === false) {
      expect(wrapper.find('.claude-state').exists()).toBe(false);
    } else {
      const tag = wrapper.find('.claude-state .status');
      expect(tag.exists() ? [tag.classes().find((c) => c.startsWith('st-')), tag.text()] : null).toEqual(expected.tag);
      const outdated = wrapper.find('.claude-state [role="status"]');
      expect(outdated.exists() ? outdated.text() : null).toBe(expected.outdated);
      const last = wrapper.find('.claude-last');
      expect(last.exists() ? last.text() : null).toBe(expected.last);
    }
    const [setup, how] = wrapper.findAll('button');
    expect(setup.text()).toBe(expected.button);
    await setup.trigger('click');
    await how.trigger('click');
    expect(wrapper.emitted('setup')).toHaveLength(1);
    expect(wrapper.emitted('how-to')).toHaveLength(1);
  });

  it('is hidden before a status and when the set-up is not available; the button waits while busy', async () => {
    const props = { appVersion: '0.2.14', locale: 'de', timeZone: 'Europe/Berlin' };
    expect(mount(AssistantExtensionBlock, { props: { ...props, status: null } }).find('.claude-block').exists()).toBe(false);
    expect(mount(AssistantExtensionBlock, { props: { ...props, status: { ...status('enabled'), available: false } } }).find('.claude-block').exists()).toBe(false);
    const busy = mount(AssistantExtensionBlock, { props: { ...props, status: status('missing'), busy: true } });
    expect(busy.findAll('button')[0].attributes('disabled')).toBeDefined();
    expect(busy.findAll('button')[1].attributes('disabled')).toBeUndefined();
  });
});

describe('status poll', () => {
  afterEach(() => vi.useRealTimers());

  it('fetches at once and every 5 s; a failure is logged and the poll goes on; stop ends it', async () => {
    vi.useFakeTimers();
    const answers = [status('missing'), new Error('busy'), status('enabled')];
    const logged = [];
    let fetched = 0;
    const poll = createClaudeStatusPoll({
      port: {
        claudeStatus: async () => {
          const a = answers[Math.min(fetched++, answers.length - 1)];
          if (a instanceof Error) throw a;
          return a;
        },
      },
      log: (e) => logged.push(e.message),
    });
    poll.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(poll.status.value.extension).toBe('missing');
    await vi.advanceTimersByTimeAsync(CLAUDE_POLL_MS);
    expect(logged).toEqual(['busy']);
    expect(poll.status.value.extension).toBe('missing');
    await vi.advanceTimersByTimeAsync(CLAUDE_POLL_MS);
    expect(poll.status.value.extension).toBe('enabled');
    poll.stop();
    await vi.advanceTimersByTimeAsync(3 * CLAUDE_POLL_MS);
    expect(fetched).toBe(3);
  });

  it('an answer that the set-up is not available stops it for good', async () => {
    vi.useFakeTimers();
    let fetched = 0;
    const poll = createClaudeStatusPoll({
      port: { claudeStatus: async () => (fetched++, { ...status('unknown'), available: false }) },
    });
    poll.start();
    await vi.advanceTimersByTimeAsync(4 * CLAUDE_POLL_MS);
    poll.start();
    await vi.advanceTimersByTimeAsync(4 * CLAUDE_POLL_MS);
    expect(fetched).toBe(1);
    expect(poll.status.value.available).toBe(false);
  });
});

describe('runClaudeSetup', () => {
  const t = textsFor('de').app.settings;
  const run = async (failure) => {
    const toasts = [];
    let howTo = 0;
    const done = runClaudeSetup({
      port: { setupClaude: async () => { if (failure) throw failure; } },
      texts: t,
      toast: (text, bad) => toasts.push([text, bad]),
      howTo: () => { howTo += 1; },
    });
    const error = await done.then(() => null, (e) => e);
    return { toasts, howTo, error };
  };
  it.each([
    ['success', null, [[t.claudeDesktopOpened, false]], 1, null],
    ['Claude missing', new LocalBridgeError('claude_missing', 'Claude ist nicht installiert'), [[t.claudeDesktopMissing, true]], 0, null],
    ['port taken', new LocalBridgeError('bridge_unavailable', 'Port 47811 ist belegt'), [['Ein anderes Programm belegt den Anschluss von velmari. Bitte velmari neu starten.', true]], 0, null],
    ['keychain', new LocalBridgeError('secret', 'locked'), [], 0, 'locked'],
  ])('%s', async (_name, failure, toasts, howTo, error) => {
    const r = await run(failure);
    expect(r.toasts).toEqual(toasts);
    expect(r.howTo).toBe(howTo);
    expect(r.error?.message ?? null).toBe(error);
  });
  it('the success notice is the set-up text', () => {
    expect(t.claudeDesktopOpened).toBe('Claude Desktop öffnet sich und fragt, ob velmari hinzugefügt werden soll');
  });
});
