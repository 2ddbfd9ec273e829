import './zodConfig.js';
import './styles/index.css';
import { mountGuarded } from './mountGuarded.js';
import * as shared from './app/index.js';
import * as backupSync from './backup/backupSync.js';
import { createPage } from './page.js';

// Under velmari-testhost (end-to-end tests in Chromium, which set `__VELMARI_TESTHOST__` before the
// page loads) the test reaches the page's own instances and the flows the screens call, so that it
// drives a module from the page without its screen. The window never sets that global.
if (globalThis.__VELMARI_TESTHOST__) {
  window.velmariPage = Object.freeze({ app: shared, backup: backupSync });
}

mountGuarded(createPage(), '#app', () => {
  window.velmariStarted = true;
});
