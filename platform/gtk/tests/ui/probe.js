// The probe of the UI window test: a classic script put first into the head of the real built
// document, so that its listener sees every policy violation of the stylesheet, the fonts and
// the application. Once the application has started and the fonts have settled it reports what
// the page loaded through the test build's "windowtest_report" command; the test build then saves
// a snapshot of the window and closes it.
(function () {
  var violations = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    violations.push({ directive: e.violatedDirective, blocked: e.blockedURI, source: e.sourceFile || '' });
  });

  function loadedFaces() {
    var faces = [];
    document.fonts.forEach(function (f) {
      if (f.status === 'loaded') faces.push({ family: f.family, unicodeRange: f.unicodeRange });
    });
    return faces;
  }

  function started() {
    return new Promise(function (ok) {
      var tries = 0;
      (function wait() {
        if (window.velmariStarted === true || document.querySelector('[role=alert]') || ++tries > 200) ok();
        else setTimeout(wait, 50);
      })();
    });
  }

  function frame() {
    return new Promise(function (ok) {
      requestAnimationFrame(function () { requestAnimationFrame(ok); });
    });
  }

  // Waits until `count` more faces than the latin one have loaded, or about ten seconds: a face
  // starts loading only once laid-out text needs it, which a busy machine may delay.
  function settleFaces(count) {
    var tries = 0;
    function check() {
      return frame()
        .then(function () { return document.fonts.ready; })
        .then(function () {
          if (loadedFaces().length > count || ++tries > 100) return null;
          return new Promise(function (ok) { setTimeout(ok, 100); }).then(check);
        });
    }
    return check();
  }

  window.addEventListener('load', function () {
    var report;
    import('/ipc.js')
      .then(function (ipc) {
        report = function (step, value) { return ipc.invoke('windowtest_report', { step: step, value: value }); };
        return started();
      })
      .then(function () { return document.fonts.ready; })
      .then(frame)
      .then(function () {
        var root = getComputedStyle(document.documentElement);
        var app = document.querySelector('.vx-app');
        var result = {
          started: window.velmariStarted === true,
          guardBox: !!document.querySelector('[role=alert]'),
          text: document.getElementById('app').textContent,
          stylesheets: Array.prototype.map.call(document.styleSheets, function (s) { return s.href && new URL(s.href).pathname; }),
          accent: root.getPropertyValue('--vl-accent').trim(),
          sidebarWidth: root.getPropertyValue('--vl-sidebar-width').trim(),
          appFont: app ? getComputedStyle(app).fontFamily : null,
          markFill: (function () { var m = document.querySelector('.vx-mark'); return m ? getComputedStyle(m).fill : null; })(),
          latinOnly: loadedFaces(),
        };
        // Letters beyond Latin-1 and Vietnamese ones, outside the visible area: their faces load.
        var extra = document.createElement('span');
        extra.setAttribute('style', 'position:absolute;left:-10000px;top:0;font-family:var(--vl-font-sans)');
        extra.textContent = 'Łódź Tiếng Việt';
        document.body.appendChild(extra);
        return settleFaces(2)
          .then(function () {
            result.withExtra = loadedFaces();
            document.body.removeChild(extra);
            return frame();
          })
          .then(function () {
            result.violations = violations;
            return report('done', result);
          });
      })
      .catch(function (err) {
        if (report) report('failed', String(err && err.stack || err));
        else document.title = 'velmari-test:failed:' + JSON.stringify(String(err));
      });
  });
})();
