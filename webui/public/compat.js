/* Start guard: runs before the application code. Any error or unhandled rejection before the
   application has mounted replaces the page with a short message, so that a web view too old for
   the application shows text instead of a white page. Written in old JavaScript on purpose. */
(function () {
  var shown = false;

  function show() {
    if (shown || window.velmariStarted) return;
    shown = true;
    var lang = String(navigator.language || '').toLowerCase();
    var de = lang.indexOf('de') === 0;
    var android = String(navigator.userAgent || '').indexOf('Android') !== -1;
    var title = de ? 'velmari kann hier nicht starten' : 'velmari cannot start here';
    var text;
    if (android) {
      text = de
        ? 'Die Web-Ansicht dieses Geräts ist zu alt. Bitte im Play Store "Android System WebView" und "Google Chrome" aktualisieren und velmari neu öffnen.'
        : 'This device\'s web view is too old. Please update "Android System WebView" and "Google Chrome" in the Play Store and open velmari again.';
    } else {
      text = de
        ? 'Die Web-Ansicht dieses Systems ist zu alt. Bitte das System aktualisieren und velmari neu öffnen.'
        : 'This system\'s web view is too old. Please update the system and open velmari again.';
    }
    var root = document.getElementById('app') || document.body;
    while (root.firstChild) root.removeChild(root.firstChild);
    var box = document.createElement('div');
    box.setAttribute('role', 'alert');
    box.setAttribute('style', 'max-width:420px;margin:0 auto;padding:calc(48px + env(safe-area-inset-top, 0px)) 24px 24px;font:16px/1.5 system-ui,sans-serif;color:#0f172a');
    var h = document.createElement('h1');
    h.setAttribute('style', 'font-size:22px;margin:0 0 12px');
    h.appendChild(document.createTextNode(title));
    var p = document.createElement('p');
    p.setAttribute('style', 'margin:0');
    p.appendChild(document.createTextNode(text));
    box.appendChild(h);
    box.appendChild(p);
    root.appendChild(box);
  }

  function insets() {
    if (!window.velmariInsets) return;
    var v = JSON.parse(window.velmariInsets.get());
    var style = document.documentElement.style;
    style.setProperty('--vl-inset-top', v[0] + 'px');
    style.setProperty('--vl-inset-right', v[1] + 'px');
    style.setProperty('--vl-inset-bottom', v[2] + 'px');
    style.setProperty('--vl-inset-left', v[3] + 'px');
  }

  window.addEventListener('error', show);
  window.addEventListener('unhandledrejection', show);
  insets();
  window.addEventListener('velmari-insets', insets);
  window.addEventListener('resize', insets);
})();
