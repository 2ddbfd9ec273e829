// The guarded mount with a stand-in application object that behaves as Vue's does: errors of the
// first render go to the configured error handler instead of being thrown.
import { describe, expect, test, vi } from 'vitest';
import { mountGuarded } from '../src/mountGuarded.js';

function fakeApp(renderErrors = []) {
  const app = {
    config: {},
    mounted: false,
    unmounted: false,
    mount() {
      this.mounted = true;
      for (const e of renderErrors) this.config.errorHandler(e, null, 'render');
    },
    unmount() {
      this.unmounted = true;
    },
  };
  return app;
}

describe('mountGuarded', () => {
  test('a clean first render starts the application', () => {
    const app = fakeApp();
    const started = vi.fn();
    mountGuarded(app, '#app', started);
    expect(started).toHaveBeenCalledOnce();
    expect(app.unmounted).toBe(false);
  });

  test('an error in the first render unmounts and throws the first error, not starting', () => {
    const first = new Error('first');
    const app = fakeApp([first, new Error('second')]);
    const started = vi.fn();
    expect(() => mountGuarded(app, '#app', started)).toThrow(first);
    expect(app.unmounted).toBe(true);
    expect(started).not.toHaveBeenCalled();
  });

  test('after the start errors are only logged', () => {
    const app = fakeApp();
    mountGuarded(app, '#app', () => {});
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const late = new Error('late');
    app.config.errorHandler(late, null, 'watcher');
    expect(log).toHaveBeenCalledWith(late, 'watcher');
    log.mockRestore();
  });
});
