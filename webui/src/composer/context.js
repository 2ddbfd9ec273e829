// How the composer's parts reach the controller of their opening, and how the composer view reaches
// the page's ports. The view provides its controller under `COMPOSE_KEY`; every editor, the
// checklist and the preview inject it and refuse to set up without one.
import { inject } from 'vue';

export const COMPOSE_KEY = Symbol('compose');
export const COMPOSE_PORTS_KEY = Symbol('velmari.composePorts');

export function useComposer(component) {
  const controller = inject(COMPOSE_KEY, null);
  if (controller === null) throw new Error(`${component} ohne Editor`);
  return controller;
}

export function useComposePorts() {
  const ports = inject(COMPOSE_PORTS_KEY, null);
  if (ports === null) throw new Error('no compose ports provided');
  return ports;
}
