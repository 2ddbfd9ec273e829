// @vitest-environment happy-dom
// The Canva dialog's connection: a browser that did not open keeps its reason and the address in
// the dialog until the next attempt or the connection; another failure is a toast.
import { describe, expect, it } from 'vitest';
import { computed, reactive } from 'vue';
import { flushPromises, mount } from '@vue/test-utils';
import { SPINE_KEY } from '../app/context.js';
import { textsFor } from '../texts/index.js';
import { OpenUrlError } from '../links/deepLinks.js';
import CanvaDialog from './CanvaDialog.vue';

const URL_ = 'http://127.0.0.1:18811/canva/authorize?flow=f1';
const REASON = 'Chromium hat sich gleich wieder beendet (Exit-Status 1): „Running as root without --no-sandbox is not supported.“';

function mountDialog(failing) {
  const toasts = [];
  const state = reactive({ canva: { connected: false }, canvaPending: null });
  const spine = {
    texts: computed(() => textsFor('de')),
    showToast: (text, bad = false) => toasts.push([text, bad]),
    errorText: (e) => `Fehler: ${e.message}`,
    mediaTools: {
      blobOfUrl: () => null,
      canva: {
        api: { canvaConnection: async () => state.canva, canvaDesigns: async () => ({ designs: [], continuation: null }) },
        state,
        connect: async () => {
          if (failing.with) throw failing.with;
        },
        openUrl: async () => {},
      },
    },
  };
  const view = mount(CanvaDialog, { global: { provide: { [SPINE_KEY]: spine } }, attachTo: document.body });
  return { view, state, toasts };
}

describe('CanvaDialog: connecting', { timeout: 30000 }, () => {
  it('a browser that did not open: the reason and the address, gone on the next attempt and once connected', async () => {
    const failing = { with: new OpenUrlError(REASON, URL_) };
    const { view, state, toasts } = mountDialog(failing);
    await flushPromises();
    const press = async () => {
      await view.findAll('button').find((b) => b.text() === 'Canva verbinden').trigger('click');
      await flushPromises();
    };
    const shown = () => {
      const alert = view.find('[role="dialog"] .browser-alert[role="alert"]');
      if (!alert.exists()) return null;
      return { text: alert.get('b').text(), label: alert.get('label span').text(), url: alert.get('input[readonly]').element.value };
    };
    await press();
    expect([shown(), toasts]).toEqual([
      {
        text: `Der Browser ließ sich nicht öffnen (${REASON}). Richte einen Standardbrowser ein, der startet, und verbinde dann erneut.`,
        label: 'Oder öffne diese Adresse selbst in einem Browser:',
        url: URL_,
      },
      [],
    ]);
    failing.with = new Error('kaputt');
    await press();
    expect([shown(), toasts]).toEqual([null, [['Fehler: kaputt', true]]]);
    failing.with = new OpenUrlError(REASON, URL_);
    await press();
    expect(shown()?.url).toBe(URL_);
    state.canva = { connected: true, status: 'active', displayName: 'Ada' };
    await flushPromises();
    expect(shown()).toBe(null);
    view.unmount();
  });
});
