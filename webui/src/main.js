import './zodConfig.js';
import { createApp } from 'vue';
import './styles/index.css';
import App from './App.vue';
import { mountGuarded } from './mountGuarded.js';
import { SPINE_KEY } from './app/context.js';
import { screenSpine } from './app/index.js';

mountGuarded(createApp(App).provide(SPINE_KEY, screenSpine), '#app', () => {
  window.velmariStarted = true;
});
