// The page's state of the design-tool (Canva) connection, which the settings' brand tab and the
// design-tool dialog read and change, and the design last opened in the browser for editing.
//
// Invariants: both values are null whenever no one is signed in; an answer that arrives after the
// session changed writes nothing.
import { shallowRef } from 'vue';
import { OpenUrlError } from '../links/deepLinks.js';

// Ports: api (the service client), current (session check), startConnect() (the deep links'
// connection start, which notes the pending connection), openUrl(url), showToast, reportError,
// texts() -> {app}.
export function createCanvaConnection({ api, current, startConnect, openUrl, showToast, reportError, texts }) {
  const canvaConnectionState = shallowRef(null);
  const openedCanvaDesign = shallowRef(null);

  async function loadCanvaConnection() {
    const check = current();
    try {
      const connection = await api.canvaConnection();
      if (check()) canvaConnectionState.value = connection;
    } catch (error) {
      if (check()) reportError(error);
    }
  }

  // A browser that did not open is the caller's to show (its reason and the address); any other
  // failure is reported here.
  async function startCanvaConnection() {
    try {
      await startConnect();
    } catch (error) {
      if (error instanceof OpenUrlError) throw error;
      reportError(error);
    }
  }

  async function redeemCanvaConnection(code, check) {
    const connection = await api.redeemCanvaConnect(code);
    if (!check()) return;
    canvaConnectionState.value = connection;
    showToast(texts().app.canva.connectedNow);
  }

  async function disconnectCanvaConnection() {
    const check = current();
    try {
      await api.disconnectCanva();
    } catch (error) {
      if (check()) reportError(error);
      return;
    }
    if (!check()) return;
    canvaConnectionState.value = null;
    openedCanvaDesign.value = null;
    canvaConnectionState.value = { connected: false };
    showToast(texts().app.canva.disconnected);
  }

  async function openCanvaDesign(design, kind) {
    openedCanvaDesign.value = { id: design.id, title: design.title, kind };
    await openUrl(design.editUrl);
    showToast(texts().app.canva.createHint);
  }

  function resetCanvaConnection() {
    canvaConnectionState.value = null;
    openedCanvaDesign.value = null;
  }

  return {
    canvaConnectionState,
    openedCanvaDesign,
    loadCanvaConnection,
    startCanvaConnection,
    redeemCanvaConnection,
    disconnectCanvaConnection,
    openCanvaDesign,
    resetCanvaConnection,
  };
}
