// The session guard: a session number and an active flag. Every asynchronous step takes a check
// (`current`) before it awaits anything and writes the state only while the check holds, so that
// answers meant for an earlier session never reach the next one.
//
// `single(task)` makes a task single-flight per session: a call while a run of the same session is
// going joins that run instead of starting or queueing another; a run left over from an earlier
// session is never joined. Arguments after the check are handed to a run the call starts; a call
// that joins a run has them ignored.
export function createSessionGuard() {
  let number = 0;
  let active = false;

  const guard = {
    begin() {
      number += 1;
      active = true;
    },
    end() {
      active = false;
    },
    get active() {
      return active;
    },
    current() {
      const taken = number;
      return () => active && number === taken;
    },
    single(task) {
      let run = null; // {number, promise}
      return (...args) => {
        if (!active) return Promise.resolve();
        if (run !== null && run.number === number) return run.promise;
        const check = guard.current();
        const mine = { number, promise: null };
        // The task starts at once (a reload's first requests go out before the page renders what
        // the caller changed); the run is registered first, so that a call made while the task's
        // first part runs joins it.
        let settle;
        mine.promise = new Promise((ok, fail) => {
          settle = { ok, fail };
        }).finally(() => {
          if (run === mine) run = null;
        });
        run = mine;
        try {
          Promise.resolve(task(check, ...args)).then(settle.ok, settle.fail);
        } catch (error) {
          settle.fail(error);
        }
        return mine.promise;
      };
    },
  };
  return guard;
}
