// The page's application as `main.js` mounts it: the root component with the page's one spine
// (`screenSpine` of app/index.js) and the composer's ports provided to every screen.
import { createApp } from 'vue';
import App from './App.vue';
import { SPINE_KEY } from './app/context.js';
import { composePorts, screenSpine } from './app/index.js';
import { COMPOSE_PORTS_KEY } from './composer/context.js';

export function createPage() {
  return createApp(App).provide(SPINE_KEY, screenSpine).provide(COMPOSE_PORTS_KEY, composePorts);
}
