// The probe of the launch benchmark: a classic script put first into the head of the local
// variant's built document (staged by tests/ui/stage.mjs; the shipped page is unchanged). It
// watches the page start as a person would see it and presses "Beiträge" in the navigation as soon
// as the signed-in window shows it. Once the sync line has gone from loading to done with rows in
// the posts list, it waits two animation frames (the rows are painted) and sets the document title
// to "velmari-test:drawn:<json>" (the test build prints it; the benchmark's clock stops there).
// Then it reports the page's own phase times through "windowtest_report" step "done", after which
// the test build saves its snapshot, when one is asked for, and closes the window.
//
// Times are milliseconds since the epoch (performance.timeOrigin + performance.now()), so that the
// benchmark can set them against the moment it executed the program.
(function () {
  var at = function () { return performance.timeOrigin + performance.now(); };
  var marks = { navigation: performance.timeOrigin, probe: at() };
  // Room for every request of the start (the default buffer of 250 entries fills with the assets).
  if (performance.setResourceTimingBufferSize) performance.setResourceTimingBufferSize(5000);
  var seenBusy = false;
  var pressed = false;
  var done = false;

  function mark(name) {
    if (marks[name] === undefined) marks[name] = at();
  }

  function idleDot() {
    return document.querySelector('.side-foot .sync .dot:not(.busy):not(.bad)');
  }

  function frames() {
    return new Promise(function (ok) {
      requestAnimationFrame(function () { requestAnimationFrame(ok); });
    });
  }

  function postsButton() {
    var buttons = document.querySelectorAll('.nav button');
    return buttons.length > 1 ? buttons[1] : null;
  }

  function check() {
    if (done) return;
    if (document.querySelector('.vx-app')) mark('mounted');
    if (document.querySelector('input[type=email]')) {
      // The stored session was not found: the benchmark's set-up is broken, not the page.
      done = true;
      observer.disconnect();
      document.title = 'velmari-test:failed:' + JSON.stringify('the sign-in screen showed');
      return;
    }
    if (!document.querySelector('.window')) return;
    mark('ready');
    if (document.querySelector('.side-foot .sync .dot.busy')) {
      seenBusy = true;
      mark('busy');
    }
    if (!pressed) {
      var button = postsButton();
      if (!button) return;
      pressed = true;
      mark('pressed');
      button.click();
      return;
    }
    var rows = document.querySelectorAll('.posts .prow');
    if (rows.length > 0) mark('firstRows');
    if (!seenBusy || !idleDot() || rows.length === 0) return;
    done = true;
    mark('rows');
    observer.disconnect();
    frames().then(finish);
  }

  var observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });

  document.addEventListener('DOMContentLoaded', function () { mark('domContentLoaded'); });
  window.addEventListener('load', function () { mark('load'); });

  function resources() {
    return performance.getEntriesByType('resource').map(function (e) {
      return {
        name: e.name,
        start: performance.timeOrigin + e.startTime,
        end: performance.timeOrigin + e.responseEnd,
      };
    });
  }

  function finish() {
    mark('drawn');
    var chips = Array.prototype.map.call(document.querySelectorAll('.posts .chips .chip'), function (c) {
      return c.textContent.replace(/\s+/g, ' ').trim();
    });
    var summary = {
      rows: document.querySelectorAll('.posts .prow').length,
      chips: chips,
      heading: (document.querySelector('.posts .topbar h1') || {}).textContent || null,
    };
    document.title = 'velmari-test:drawn:' + JSON.stringify(summary);
    import('/ipc.js')
      .then(function (ipc) {
        return ipc.invoke('windowtest_report', {
          step: 'done',
          value: {
            marks: marks,
            summary: summary,
            resources: resources(),
            pageMarks: performance.getEntriesByType('mark').map(function (e) {
              return { name: e.name, at: performance.timeOrigin + e.startTime };
            }),
            started: window.velmariStarted === true,
          },
        });
      })
      .catch(function (err) {
        document.title = 'velmari-test:failed:' + JSON.stringify(String((err && err.stack) || err));
      });
  }
})();
