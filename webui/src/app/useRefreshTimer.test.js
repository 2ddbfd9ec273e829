// The refresh timer: one at a time, a reload when it runs out on a visible page, a calmer arming
// on a hidden one, and nothing once the session that armed it ended.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { useRefreshTimer } from './useRefreshTimer.js';

const NOW = Date.parse('2026-06-01T12:00:00Z');
// A post that is publishing: 5 s, or 30 s after a failed reload.
const publishing = { id: 'p1', state: 'publishing', sendTime: { at: '2026-06-01T11:59:00Z', timeZone: 'UTC' } };

function setup({ posts = [publishing], shown = true } = {}) {
  const state = { shown, session: true };
  const reload = vi.fn();
  const timer = useRefreshTimer({
    appState: reactive({ posts }),
    now: () => NOW,
    visible: () => state.shown,
    current: () => () => state.session,
    reload,
  });
  return { state, reload, timer };
}

describe('useRefreshTimer', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] }));
  afterEach(() => vi.useRealTimers());

  it('arming again replaces the timer: one reload, at the later arming', () => {
    const { reload, timer } = setup();
    timer.armRefreshTimer(false);
    vi.advanceTimersByTime(4_000);
    timer.armRefreshTimer(false);
    vi.advanceTimersByTime(4_999);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(60_000);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a hidden page arms it again as after a failure, and reloads once it shows', () => {
    const { state, reload, timer } = setup({ shown: false });
    timer.armRefreshTimer(false);
    vi.advanceTimersByTime(5_000);
    state.shown = true;
    vi.advanceTimersByTime(29_999);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it('a timer of a session that ended, a cleared one, and nothing due reload nothing', () => {
    const ended = setup();
    ended.timer.armRefreshTimer(false);
    ended.state.session = false;
    const cleared = setup();
    cleared.timer.armRefreshTimer(false);
    cleared.timer.clearRefreshTimer();
    const idle = setup({ posts: [{ ...publishing, state: 'published' }] });
    idle.timer.armRefreshTimer(false);
    vi.advanceTimersByTime(3_600_000);
    for (const h of [ended, cleared, idle]) expect(h.reload).not.toHaveBeenCalled();
  });
});
