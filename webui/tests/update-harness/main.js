// The update notice and the settings block in each phase a person meets, on the real stylesheet,
// for the browser test's look at them. The states come from the real flow over a scripted port.
import { createApp, h } from 'vue';
import '../../src/styles/index.css';
import UpdateNotice from '../../src/update/UpdateBanner.vue';
import UpdateSettingsBlock from '../../src/update/UpdateSettingsBlock.vue';
import { createUpdateFlow, UpdateError } from '../../src/update/updateFlow.js';

const answer = (version) => ({ updatedBy: 'app', currentVersion: '0.2.14', available: version ? { version, publishedAt: null } : null });
const page = { appVersion: async () => '0.2.14', setInterval: () => {}, isVisible: () => true, onVisibilityChange: () => {} };

// A flow whose port answers `check`, then plays `progress` and fails with `failure` (or never
// answers, as a restarting application does).
async function flowIn({ check, progress = [], failure = null, install = true }) {
  let onProgress = () => {};
  const port = {
    check: async () => {
      if (check instanceof Error) throw check;
      return check;
    },
    onProgress: async (fn) => {
      onProgress = fn;
      return () => {};
    },
    install: async () => {
      for (const p of progress) onProgress(p);
      if (failure) throw failure;
      await new Promise(() => {});
    },
  };
  const flow = createUpdateFlow({ port, page, log: { error: () => {} } });
  await flow.check('manual');
  if (install) {
    void flow.install();
    await new Promise((r) => setTimeout(r, 0));
  }
  return flow.updateStatus;
}

const rows = [
  ['de', await flowIn({ check: answer('0.3.0'), install: false })],
  ['de', await flowIn({ check: answer('0.3.0'), progress: [{ downloaded: 5, total: 10 }] })],
  ['en', await flowIn({ check: answer('0.3.0'), progress: [{ downloaded: 100, total: null }] })],
  ['de', await flowIn({ check: answer('0.3.0'), failure: new UpdateError('signature', 'The signature verification failed') })],
  ['en', await flowIn({ check: new UpdateError('network', 'offline'), install: false })],
  ['de', await flowIn({ check: answer(null), install: false })],
];

createApp({
  render: () =>
    h('div', { class: 'vx-app', style: 'padding: 24px; display: grid; gap: 16px; max-width: 900px' },
      rows.map(([locale, status], i) =>
        h('div', { 'data-row': i, style: 'display: grid; gap: 8px' }, [
          h(UpdateNotice, { status, locale }),
          h(UpdateSettingsBlock, { status, locale }),
        ]))),
}).mount('#app');
window.velmariHarnessReady = true;
