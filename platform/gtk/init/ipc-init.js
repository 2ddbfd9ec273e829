/* Command transport of the velmari window, injected by the host at document start into the top
   frame only. It takes the per-process invoke key that the host injected just before it, removes
   it from the page's globals and keeps it in this closure: page code can send calls through
   `__VELMARI_IPC__.post` but cannot read the key. Calls go to the host's ipc: scheme as POST
   requests; the host checks the key, the page's origin and the window before any command runs. */
(function () {
  if (window !== window.top || window.__VELMARI_IPC__) return;
  var key = window.__VELMARI_INVOKE_KEY__;
  delete window.__VELMARI_INVOKE_KEY__;
  function post(command, body, headers) {
    var h = {};
    if (headers) for (var name in headers) h[name] = headers[name];
    h['x-invoke-key'] = key;
    return fetch('ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST',
      headers: h,
      body: body
    });
  }
  Object.defineProperty(window, '__VELMARI_IPC__', {
    value: Object.freeze({ post: post, kind: 'native' }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
