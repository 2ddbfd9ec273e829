import { createApp } from 'vue';
import App from './App.vue';
import { mountGuarded } from './mountGuarded.js';
import './style.css';

mountGuarded(createApp(App), '#app', () => {
  window.velmariStarted = true;
});
