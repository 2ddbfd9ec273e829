import './zodConfig.js';
import { createApp } from 'vue';
import './styles/index.css';
import App from './App.vue';
import { mountGuarded } from './mountGuarded.js';

mountGuarded(createApp(App), '#app', () => {
  window.velmariStarted = true;
});
