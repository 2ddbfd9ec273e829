// The probe of the sign-in window test: a classic script put first into the head of the local
// variant's built document. It signs in as a person would, through the page's own fields and
// buttons: the address and its submit button, then the code, which the test hands in through the test
// build's "windowtest_read" command once the stand-in has sent it, and its submit button. It reports the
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
        else if (++tries > (limit || 1200)) fail(new Error('timed out waiting for ' + what));
        else setTimeout(wait, 50);
      })();
    });
  }

  function field(selector) {
    return function () {
      return document.querySelector(selector);
    };
  }

  // The step's own submit button, once it can be pressed.
  function submit(form) {
    return function () {
      var button = document.querySelector(form + ' button[type=submit]');
      return button && !button.disabled && button;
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
        return until(field('input[type=email]'), 'the address field');
      })
      .then(function (input) {
        type(input, EMAIL);
        return until(submit('.signin-step'), 'the send button');
      })
      .then(function (button) {
        button.click();
        return until(field('input[autocomplete=one-time-code]'), 'the code field');
      })
      .then(function (input) {
        return readCode().then(function (code) { return { input: input, code: code }; });
      })
      .then(function (got) {
        type(got.input, got.code);
        return until(submit('.signin-step'), 'the sign-in button');
      })
      .then(function (button) {
        button.click();
        return until(function () {
          var heading = document.querySelector('.topbar h1');
          var sync = document.querySelector('.side-foot .sync');
          return heading && sync && sync.querySelector('.dot:not(.busy):not(.bad)') && heading;
        }, 'the first screen');
      })
      .then(function (heading) {
        return report('done', {
          lang: document.documentElement.lang,
          sync: document.querySelector('.side-foot .sync').textContent.trim(),
          heading: heading.textContent.trim(),
          email: document.querySelector('.side-foot .email').textContent.trim(),
          navigation: Array.prototype.map.call(document.querySelectorAll('.nav button .lbl:not(.short)'), function (l) { return l.textContent.trim(); }),
        });
      })
      .catch(function (err) {
        if (report) report('failed', String((err && err.message) || err) + ' ' + String(err && err.stack));
      });
  });
})();
