// The toasts and the texts of failures: the text chosen by the kind of failure, what reaches the
// log, and a toast's time when another replaces it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { computed } from 'vue';
import { ApiClientError } from '../api/client.js';
import { AuthClientError } from '../auth/client.js';
import { TOAST_BAD_MS, TOAST_MS, useToasts } from './useToasts.js';

function setup() {
  const logged = [];
  const shared = { name: 'geteilt' };
  const errorTextFor = vi.fn((s, d) => `${s.name} ${d.source}:${d.code ?? d.kind ?? ''}`);
  const toasts = useToasts({ texts: computed(() => ({ shared })), errorTextFor, log: (e) => logged.push(e) });
  return { toasts, logged };
}

describe('useToasts', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['a service failure by its code', new ApiClientError('conflict', 'x'), 'geteilt api:conflict'],
    ['a sign-in failure by its kind', new AuthClientError('otp_expired', 'x'), `geteilt auth:${new AuthClientError('otp_expired', 'x').kind}`],
    ['any other failure as other', new TypeError('bug'), 'geteilt other:'],
  ])('errorText tells %s', (_name, error, want) => {
    expect(setup().toasts.errorText(error)).toBe(want);
  });

  it("the clients' own failures are shown but not logged; any other is both", () => {
    const { toasts, logged } = setup();
    const bug = new TypeError('bug');
    for (const error of [new ApiClientError('network', 'x'), new AuthClientError('invalid_otp', 'x'), bug]) toasts.reportError(error);
    expect(logged).toEqual([bug]);
    expect(toasts.toastState).toMatchObject({ text: 'geteilt other:', bad: true, on: true });
    toasts.logUnexpected(new ApiClientError('network', 'x'));
    expect(logged).toEqual([bug]);
  });

  it("a good toast after a bad one hides after the good one's time", () => {
    vi.useFakeTimers();
    const { toasts } = setup();
    toasts.showToast('schlecht', true);
    toasts.showToast('gut');
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(toasts.toastState).toEqual({ text: 'gut', bad: false, on: true });
    vi.advanceTimersByTime(1);
    expect(toasts.toastState.on).toBe(false);
    toasts.showToast('wieder schlecht', true);
    vi.advanceTimersByTime(TOAST_BAD_MS - 1);
    expect(toasts.toastState.on).toBe(true);
  });
});
