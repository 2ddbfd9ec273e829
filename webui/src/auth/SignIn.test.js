// @vitest-environment happy-dom
// The sign-in screen as a user meets it right after signing out: the address typed key by key
// reaches the field whole while what surrounds the form changes (the language of the texts
// changes), the running action's button says that it works while every
// button waits, and the form keeps the address after a refused send.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';

const page = vi.hoisted(() => ({ calls: [], pending: [] }));

vi.mock('../app/index.js', async () => {
  const { computed: c, ref: r } = await import('vue');
  const { textsFor: tf } = await import('../texts/index.js');
  const locale = r('de');
  // Each call waits until the test lets it go (or fails it).
  const waitFor = (name, ...args) =>
    new Promise((resolve, reject) => {
      page.calls.push([name, ...args]);
      page.pending.push({ resolve, reject });
    });
  return {
    locale,
    authClient: {
      requestCode: (email) => waitFor('requestCode', email),
      verifyCode: (email, code) => waitFor('verifyCode', email, code),
    },
    acceptInitialTerms: async () => {},
    afterSignIn: async (session) => page.calls.push(['afterSignIn', session]),
    errorText: (e) => `Fehler: ${e.message}`,
    logUnexpected: () => {},
    openUrl: async () => {},
    reportError: () => {},
    texts: c(() => tf(locale.value)),
    uiLocale: locale,
    webSite: { terms: () => 'http://127.0.0.1/agb' },
  };
});

const { default: SignIn } = await import('./SignIn.vue');
const app = await import('../app/index.js');

afterEach(() => {
  page.calls.length = 0;
  page.pending.length = 0;
  app.locale.value = 'de';
});

// Types `text` as keys do: one character at a time, each an input event, with `between` run after
// each one (what happens elsewhere on the page meanwhile).
async function typeInto(input, text, between = async () => {}) {
  for (const ch of text) {
    input.element.value += ch;
    await input.trigger('input');
    await between(ch);
  }
}

const sendButton = (view) => view.get('form.signin-step button[type=submit]');

describe('the sign-in screen after a sign-out', { timeout: 30000 }, () => {
  it('keeps every typed character while the language changes around it, and sends the whole address', async () => {
    const view = mount(SignIn, { attachTo: document.body, global: { stubs: { UpdateNotice: true } } });
    await nextTick();
    const field = view.get('input[type=email]');
    expect(document.activeElement).toBe(field.element);
    const address = 'neu.nutzer@example.org';
    await typeInto(field, address, async (ch) => {
      if (ch === 'x') app.locale.value = 'en';
      await flushPromises();
    });
    expect(view.get('input[type=email]').element).toBe(field.element);
    expect(field.element.value).toBe(address);
    await view.get('form.signin-step').trigger('submit');
    expect(page.calls).toEqual([['requestCode', address]]);
    view.unmount();
  });

  it.each([
    ['de', 'Code wird gesendet …', 'Anmeldung läuft …'],
    ['en', 'Sending the code …', 'Signing in …'],
  ])('a waiting button says that it works (%s)', async (locale, sending, signingIn) => {
    app.locale.value = locale;
    const view = mount(SignIn, { attachTo: document.body, global: { stubs: { UpdateNotice: true } } });
    await typeInto(view.get('input[type=email]'), 'a@example.org');
    await view.get('form.signin-step').trigger('submit');
    await nextTick();
    let button = sendButton(view);
    expect(button.attributes('aria-busy')).toBe('true');
    expect(button.attributes('disabled')).toBeDefined();
    expect(button.find('.working').exists()).toBe(true);
    expect(button.text()).toBe(sending);
    page.pending.shift().resolve();
    await flushPromises();

    await typeInto(view.get('input[autocomplete=one-time-code]'), '123 456');
    await view.get('form.signin-step').trigger('submit');
    await nextTick();
    button = sendButton(view);
    expect(button.text()).toBe(signingIn);
    expect(button.find('.working').exists()).toBe(true);
    const others = view.findAll('.signin-more button');
    expect(others.every((b) => b.attributes('disabled') !== undefined)).toBe(true);
    expect(others.some((b) => b.find('.working').exists())).toBe(false);
    expect(page.calls[1]).toEqual(['verifyCode', 'a@example.org', '123456']);
    view.unmount();
  });

  it('a refused send keeps the address, shows the error and frees the button', async () => {
    const view = mount(SignIn, { attachTo: document.body, global: { stubs: { UpdateNotice: true } } });
    await typeInto(view.get('input[type=email]'), 'neu.nutzer@exa');
    await view.get('form.signin-step').trigger('submit');
    page.pending.shift().reject(new Error('ungültig'));
    await flushPromises();
    expect(view.get('[role=alert]').text()).toBe('Fehler: ungültig');
    expect(view.get('input[type=email]').element.value).toBe('neu.nutzer@exa');
    const button = sendButton(view);
    expect(button.attributes('disabled')).toBeUndefined();
    expect(button.attributes('aria-busy')).toBe('false');
    expect(button.text()).toBe('Code senden');
    view.unmount();
  });
});
