import './zodConfig.js';
import { createApp } from 'vue';
import './styles/index.css';
import App from './App.vue';
import { mountGuarded } from './mountGuarded.js';
import { SPINE_KEY } from './app/context.js';
import * as shared from './app/index.js';
import * as backupSync from './backup/backupSync.js';
import { COMPOSE_PORTS_KEY } from './composer/context.js';

// Under velmari-testhost (end-to-end tests in Chromium, which set `__VELMARI_TESTHOST__` before the
// page loads) the test reaches the page's own instances and the flows the screens call, so that it
// drives a module from the page without its screen. The window never sets that global.
if (globalThis.__VELMARI_TESTHOST__) {
  window.velmariPage = Object.freeze({ app: shared, backup: backupSync });
}

mountGuarded(
  createApp(App).provide(SPINE_KEY, shared.screenSpine).provide(COMPOSE_PORTS_KEY, shared.composePorts),
  '#app',
  () => {
    window.velmariStarted = true;
  },
);
