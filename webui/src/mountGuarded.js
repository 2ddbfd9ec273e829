// Guarded mount: tells the start guard (public/compat.js) when the application has started. An
// error in the first render is turned into a thrown error after unmounting, so that it reaches the
// guard like any other early error; after the start, errors are only logged.
export function mountGuarded(app, selector, onStarted) {
  let started = false;
  let failure = null;
  app.config.errorHandler = (err, _instance, info) => {
    if (!started) {
      if (failure === null) failure = { err };
      return;
    }
    console.error(err, info);
  };
  app.mount(selector);
  if (failure !== null) {
    app.unmount();
    throw failure.err;
  }
  started = true;
  onStarted();
}
