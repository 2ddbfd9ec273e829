// The probe of the sign-in window test: a classic script put first into the head of the local
// variant's built document. It signs in as a person would, through the page's own fields and
// buttons: the address, "Code senden", then the code, which the test hands in through the test
// build's "windowtest_read" command once the stand-in has sent it, and "Anmelden". It reports the
// first screen after the sign-in through "windowtest_report"; the test build then saves a snapshot
// of the window and closes it.
(function () {
  var EMAIL = 'fenster@example.org';

  function until(test, what, limit) {
    return new Promise(function (ok, fail) {
      var tries = 0;
      (function wait() {
        var found = test();
        if (found) ok(found);
        else if (++tries > (limit || 600)) fail(new Error('timed out waiting for ' + what));
        else setTimeout(wait, 50);
      })();
    });
  }

  function byText(selector, text) {
    return function () {
      return Array.prototype.find.call(document.querySelectorAll(selector), function (el) {
        return el.textContent.trim() === text && !el.disabled;
      });
    };
  }

  function field(labelText) {
    return function () {
      var label = Array.prototype.find.call(document.querySelectorAll('label'), function (l) {
        return l.textContent.indexOf(labelText) === 0;
      });
      return label && label.querySelector('input');
    };
  }

  function type(input, value) {
    input.focus();
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  var ipc;

  // The code, once the test has handed it in.
  function readCode() {
    return new Promise(function (ok, fail) {
      var tries = 0;
      (function poll() {
        ipc.invoke('windowtest_read', { name: 'code' }).then(function (code) {
          if (code) ok(code.trim());
          else if (++tries > 400) fail(new Error('no code arrived'));
          else setTimeout(poll, 50);
        }, fail);
      })();
    });
  }

  window.addEventListener('load', function () {
    var report;
    import('/ipc.js')
      .then(function (m) {
        ipc = m;
        report = function (step, value) { return ipc.invoke('windowtest_report', { step: step, value: value }); };
        return until(field('E-Mail-Adresse'), 'the address field');
      })
      .then(function (input) {
        type(input, EMAIL);
        return until(byText('button', 'Code senden'), 'the send button');
      })
      .then(function (button) {
        button.click();
        return until(field('Code aus der E-Mail'), 'the code field');
      })
      .then(function (input) {
        return readCode().then(function (code) { return { input: input, code: code }; });
      })
      .then(function (got) {
        type(got.input, got.code);
        return until(byText('button', 'Anmelden'), 'the sign-in button');
      })
      .then(function (button) {
        button.click();
        return until(function () {
          var heading = document.querySelector('.topbar h1');
          var sync = document.querySelector('.side-foot .sync');
          return heading && sync && sync.textContent.indexOf('Alles gespeichert') >= 0 && heading;
        }, 'the first screen');
      })
      .then(function (heading) {
        return report('done', {
          heading: heading.textContent.trim(),
          email: document.querySelector('.side-foot .email').textContent.trim(),
          navigation: Array.prototype.map.call(document.querySelectorAll('.nav button .lbl:not(.short)'), function (l) { return l.textContent.trim(); }),
        });
      })
      .catch(function (err) {
        if (report) report('failed', String((err && err.stack) || err));
      });
  });
})();
