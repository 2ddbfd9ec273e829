/* Command transport of the velmari window, injected by the host at document start into the top
   frame of the app's own origin only. The host writes the per-process invoke key into this
   script's text in place of the marker below, so the key lives only in this closure and never
   becomes a global, not even for a moment: page code can send calls through
   `__VELMARI_IPC__.post` but cannot read the key. Calls go to the host's ipc: scheme as POST
   requests; the host checks the key, the page's origin and the window before any command runs.

   The host runs its document-start scripts again when the page reopens its document
   (`document.open()`, `document.write` after load); the guard then returns before anything
   else, and the API made the first time stays, so running again gives page code nothing.

   Page code runs after this script and may replace globals, prototype methods or add accessors
   to Object.prototype. So everything the transport uses is taken now (methods bound to what
   they act on, so a call looks nothing up on the page's prototypes), and the request's init and
   headers are objects without a prototype: no getter or setter of the page ever sees them. */
(function () {
  if (window !== window.top || window.__VELMARI_IPC__) return;
  var key = '@VELMARI_INVOKE_KEY@';
  var send = window.fetch.bind(window);
  var encode = window.encodeURIComponent;
  var keysOf = Object.keys;
  var bare = Object.create;
  var define = Object.defineProperty;
  var freeze = Object.freeze;
  var lowerCase = Function.prototype.call.bind(String.prototype.toLowerCase);
  function post(command, body, headers) {
    var h = bare(null);
    if (headers) {
      var names = keysOf(headers);
      for (var i = 0; i < names.length; i++) {
        if (lowerCase(names[i]) !== 'x-invoke-key') h[names[i]] = headers[names[i]];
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
