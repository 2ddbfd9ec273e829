/* Event delivery of the velmari window, injected by the host at document start after the command
   transport. Handlers registered here are named by number in "plugin:event|listen"; the host
   delivers an event by calling `deliver` with [handler, listener id] pairs of those that listen to it. A
   handler that throws does not keep the others from running. */
(function () {
  if (window !== window.top || window.__VELMARI_EVENTS__ || !window.__VELMARI_IPC__) return;
  var handlers = new Map();
  var next = 1;
  function register(fn) {
    var id = next++;
    handlers.set(id, fn);
    return id;
  }
  function unregister(id) {
    handlers.delete(id);
  }
  function deliver(listeners, event, payload) {
    for (var i = 0; i < listeners.length; i++) {
      var fn = handlers.get(listeners[i][0]);
      if (!fn) continue;
      try {
        fn({ event: event, id: listeners[i][1], payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }
  Object.defineProperty(window, '__VELMARI_EVENTS__', {
    value: Object.freeze({ register: register, unregister: unregister, deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
