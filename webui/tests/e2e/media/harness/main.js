// A page for the media end-to-end test: the application's own spine (session, profile, logo
// state) and media instance over the test host, with the composer's media list on it, so that
// files go through the real import, the shell's staging, conversion and location removal.
import '../../../../src/zodConfig.js';
import { createApp } from 'vue';
import '../../../../src/styles/index.css';
import { SPINE_KEY } from '../../../../src/app/context.js';
import { spine } from '../../../../src/app/index.js';
import MediaHarness from './MediaHarness.vue';

createApp(MediaHarness).provide(SPINE_KEY, spine).mount('#app');
