/* Command transport of the velmari window, injected by the host at document start into the top
   frame of the app's own origin only. It takes the per-process invoke key that the host injected
   just before it, removes it from the page's globals and keeps it in this closure: page code can
   send calls through `__VELMARI_IPC__.post` but cannot read the key. Calls go to the host's ipc:
   scheme as POST requests; the host checks the key, the page's origin and the window before any
   command runs.

   Page code runs after this script and may replace globals or add accessors to
   Object.prototype. So everything the transport uses is taken now, and the request's init and
   headers are objects without a prototype: no getter or setter of the page ever sees them. */
(function () {
  if (window !== window.top || window.__VELMARI_IPC__) return;
  var key = window.__VELMARI_INVOKE_KEY__;
  delete window.__VELMARI_INVOKE_KEY__;
  var send = window.fetch.bind(window);
  var encode = window.encodeURIComponent;
  var keysOf = Object.keys;
  var bare = Object.create;
  var define = Object.defineProperty;
  var freeze = Object.freeze;
  function post(command, body, headers) {
    var h = bare(null);
    if (headers) {
      var names = keysOf(headers);
      for (var i = 0; i < names.length; i++) {
        if (names[i].toLowerCase() !== 'x-invoke-key') h[names[i]] = headers[names[i]];
      }
    }
    h['x-invoke-key'] = key;
    var init = bare(null);
    init.method = 'POST';
    init.headers = h;
    init.body = body;
    return send('ipc://localhost/' + encode(command), init);
  }
  define(window, '__VELMARI_IPC__', {
    value: freeze({ post: post, kind: 'native' }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
