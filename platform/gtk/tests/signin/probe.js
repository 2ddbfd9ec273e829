// The probe of the sign-in window test: a classic script put first into the head of the local
// variant's built document. It signs in as a person would, through the page's own fields and
// buttons: the address and its submit button, then the code, which the test hands in through the test
// build's "windowtest_read" command once the stand-in has sent it, and its submit button. It reports the
// first screen after the sign-in through "windowtest_report" (`kept` false); the test build then
// saves a snapshot of the window and closes it. A page that starts signed in (a session kept from
// an earlier start) goes to its first screen at once and reports `kept` true.
//
// When the test hands in a tour (inbox file "tour": a JSON list of {click: [selectors], press:
// [{selector, text}] (the first such element holding the text), fill:
// {selector, text} (or {selector, answer}: the text the test answered to the step's `ask`), photo: file input selector, wait: selector, text, scroll: "top", "end" or a selector, shot:
// name}), the probe walks it before that report: it presses the first element of each selector in
// turn, types and chooses a drawn photo where asked, waits for the `wait` selector (with `text`
// in it, when given) and saves a snapshot through "windowtest_snapshot" under the step's name.
// A step may also ask the test for something only it can do first (`ask`: a name the test answers
// through the inbox; the question carries the notes recorded so far), set the window's size (`size`: [width, height]) and run the layout check
// of ui/layout.js before its snapshot (`check`: true); the faults found go into the report under
// `checks`, by the step's snapshot name. Before a checked state a notice toast is waited out, and
// an error toast then shown is one of its faults ("error-toast").
// A step may also reach the window as a person does, with trusted events: `focus` (a selector
// whose element takes the focus first), `keys` (GDK key names pressed in turn in the window,
// "windowtest_keys") and `tap` (a selector whose element's middle the mouse clicks,
// "windowtest_click"); and `note` {name, selector, others} records, once its wait is over, the
// element's text and the value of its first field, the element that has the focus (with the text
// selected in it, for a field), whether a focus ring shows on it (an outline or a shadow on it or
// its label), and for each element of `others` that has no focus whether one shows there, and with
// `boxes` true the viewport boxes of the element and of the focused one (with its name), the
// window's size and how far the page is scrolled, as the window draws them two frames after the
// wait; the notes go into the report under `notes`.
// When the test hands in "media" (the library's label in the navigation), it goes on to the
// library: two pictures drawn on a canvas are
// added through the page's file input, the grid and the viewer show them, and the library's
// listing goes into the report.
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
    if (input.tagName === 'SELECT') input.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // Asks the test for something only it can do (step `ask`: a name of lower-case letters): reports
  // the name with the notes recorded so far and waits until the test has put its answer into the
  // inbox under that name.
  function ask(name, notes) {
    return ipc.invoke('windowtest_report', { step: name, value: notes }).then(function () {
      return until(function () { return answered[name]; }, 'the answer to ' + name, 1200);
    });
  }
  var answered = {};
  function pollAnswer(name) {
    return ipc.invoke('windowtest_read', { name: name }).then(function (text) {
      if (text !== null) answered[name] = text;
      else return pause(100).then(function () { return pollAnswer(name); });
      return undefined;
    });
  }

  var ipc;

  function pause(ms) {
    return new Promise(function (ok) { setTimeout(ok, ms); });
  }

  // The next frame the window draws.
  function frame() {
    return new Promise(function (ok) { requestAnimationFrame(function () { ok(); }); });
  }

  // A square photo drawn on a canvas, as a JPEG file.
  function photo() {
    var canvas = document.createElement('canvas');
    canvas.width = 1080;
    canvas.height = 1080;
    var g = canvas.getContext('2d');
    var sky = g.createLinearGradient(0, 0, 0, 1080);
    sky.addColorStop(0, '#5b8def');
    sky.addColorStop(1, '#f6c47a');
    g.fillStyle = sky;
    g.fillRect(0, 0, 1080, 1080);
    g.fillStyle = '#2f6b3a';
    g.beginPath();
    g.ellipse(540, 1080, 760, 330, 0, 0, Math.PI * 2);
    g.fill();
    g.fillStyle = '#fff3c4';
    g.beginPath();
    g.arc(780, 300, 110, 0, Math.PI * 2);
    g.fill();
    return new Promise(function (ok) {
      canvas.toBlob(function (blob) { ok(new File([blob], 'sommer.jpg', { type: 'image/jpeg' })); }, 'image/jpeg', 0.9);
    });
  }

  // Hands the file to a file input as a person's choice would.
  function choose(input, file) {
    var files = new DataTransfer();
    files.items.add(file);
    input.files = files.files;
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }

  // The first element of `selector` whose text holds `text` (any, without a text).
  function withText(selector, text) {
    return function () {
      return Array.prototype.find.call(document.querySelectorAll(selector), function (el) {
        return text === undefined || el.textContent.indexOf(text) >= 0;
      });
    };
  }

  // Walks the tour's steps one after another; answers the names of the snapshots saved. A step
  // presses its `click` selectors in turn, types `fill.text` into `fill.selector`, gives `photo` (a
  // file input) a drawn JPEG, waits for `wait` (holding `text`, when given), scrolls `scroll` to
  // the top of the view, and saves its `shot`, when it names one.
  // `scroll`: "top" or "end" moves every scrolled area of the page (the document and any element
  // that scrolls its own content) to its start or its end; any other text is a selector whose
  // element is scrolled to the top of its area.
  function scrollTo(where) {
    if (where !== 'top' && where !== 'end') {
      var el = document.querySelector(where);
      if (!el) throw new Error('nothing to scroll to: ' + where);
      el.scrollIntoView({ block: 'start' });
      return;
    }
    var areas = [document.scrollingElement || document.documentElement];
    Array.prototype.forEach.call(document.querySelectorAll('*'), function (el) {
      var y = getComputedStyle(el).overflowY;
      if ((y === 'auto' || y === 'scroll') && el.scrollHeight > el.clientHeight) areas.push(el);
    });
    areas.forEach(function (el) { el.scrollTop = where === 'top' ? 0 : el.scrollHeight; });
  }

  // Resizes the window and waits until the page has its new size (the window's minimum holds).
  function resize(size) {
    return ipc.invoke('windowtest_resize', { width: size[0], height: size[1] }).then(function () {
      return until(function () {
        return window.innerWidth === size[0] && window.innerHeight === size[1];
      }, 'the window at ' + size.join('x'), 200);
    }).then(function () { return pause(300); });
  }

  var layoutLoaded = null;
  function layoutCheck() {
    if (!layoutLoaded) {
      layoutLoaded = new Promise(function (ok, fail) {
        var script = document.createElement('script');
        script.src = '/layout.js';
        script.onload = ok;
        script.onerror = function () { fail(new Error('the layout check did not load')); };
        document.head.appendChild(script);
      });
    }
    return layoutLoaded.then(function () { return window.velmariLayout.check(); });
  }

  // Before a measured state: a notice toast (a step's confirmation) is waited out, so that it
  // covers nothing in the snapshot; an error toast is an error the walk ran into, and a fault of
  // the state (rule "error-toast", with its text), left in the snapshot as it was shown.
  function settleToast() {
    var shown = function () { return document.querySelector('.toast.on'); };
    var toast = shown();
    if (!toast) return Promise.resolve([]);
    if (toast.classList.contains('bad')) {
      return Promise.resolve([{ rule: 'error-toast', text: toast.textContent.replace(/\s+/g, ' ').trim(), at: '.toast' }]);
    }
    return until(function () { return !shown(); }, 'the toast "' + toast.textContent.trim() + '" to go', 200)
      .then(function () { return pause(300); })
      .then(settleToast);
  }

  // Whether a focus ring shows on `el`: an outline or a shadow on it or on its label.
  function ringOf(el) {
    var shows = function (node) {
      if (!node) return false;
      var style = getComputedStyle(node);
      var outline = style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0;
      return outline || (style.boxShadow !== '' && style.boxShadow !== 'none');
    };
    return Boolean(el) && (shows(el) || shows(el.closest('label')));
  }

  // An element's box in the viewport (null without an element).
  function boxOf(el) {
    if (!el) return null;
    var r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }

  function noteOf(note) {
    var el = document.querySelector(note.selector);
    var active = document.activeElement;
    var input = el && (el.matches('input, textarea, select') ? el : el.querySelector('input, textarea, select'));
    var focus = active ? { tag: active.tagName.toLowerCase(), type: active.type || null, value: active.value === undefined ? null : active.value } : null;
    try {
      if (focus && typeof active.selectionStart === 'number') focus.selected = active.value.slice(active.selectionStart, active.selectionEnd);
    } catch {
      // a field without a selection (a time field)
    }
    var boxes = note.boxes && {
      item: boxOf(el),
      focus: boxOf(active),
      focusLabel: active ? active.getAttribute('aria-label') : null,
      window: { width: window.innerWidth, height: window.innerHeight },
      scrolled: (document.scrollingElement || document.documentElement).scrollTop,
    };
    return {
      boxes: boxes || undefined,
      text: el ? el.textContent.replace(/\s+/g, ' ').trim() : null,
      value: input ? input.value : null,
      focus: focus,
      ring: ringOf(active),
      others: note.others
        ? Array.prototype.filter.call(document.querySelectorAll(note.others), function (o) { return o !== active; }).map(ringOf)
        : [],
    };
  }

  // The trusted events of a step: the focus, the keys, the mouse's click.
  function reach(step) {
    return Promise.resolve()
      .then(function () {
        if (!step.focus) return undefined;
        return until(field(step.focus), step.focus).then(function (el) { el.focus(); return pause(150); });
      })
      .then(function () {
        if (!step.keys) return undefined;
        return ipc.invoke('windowtest_keys', { keys: step.keys }).then(function (sent) {
          if (!sent) throw new Error('the keys did not reach the window: ' + step.keys.join(' '));
          return pause(400);
        });
      })
      .then(function () {
        if (!step.tap) return undefined;
        return until(field(step.tap), step.tap).then(function (el) {
          el.scrollIntoView({ block: 'center' });
          return pause(150).then(function () {
            var box = el.getBoundingClientRect();
            return ipc.invoke('windowtest_click', { x: box.left + box.width / 2, y: box.top + box.height / 2 });
          });
        }).then(function (sent) {
          if (!sent) throw new Error('the click did not reach the window: ' + step.tap);
          return pause(150);
        });
      });
  }

  function walk(steps) {
    var shots = [];
    var checks = {};
    var notes = {};
    return steps.reduce(function (done, step) {
      return done
        .then(function () { return step.size ? resize(step.size) : undefined; })
        .then(function () {
          if (!step.ask) return undefined;
          pollAnswer(step.ask);
          return ask(step.ask, notes);
        })
        .then(function () {
          return (step.click || []).reduce(function (clicked, selector) {
            return clicked.then(function () {
              return until(field(selector), selector).then(function (el) { el.click(); return pause(150); });
            });
          }, Promise.resolve());
        })
        .then(function () {
          return (step.press || []).reduce(function (pressed, target) {
            return pressed.then(function () {
              return until(withText(target.selector, target.text), target.selector + ' "' + target.text + '"').then(function (el) {
                el.click();
                return pause(150);
              });
            });
          }, Promise.resolve());
        })
        .then(function () {
          if (!step.fill) return undefined;
          return until(field(step.fill.selector), step.fill.selector).then(function (el) {
            type(el, step.fill.answer ? answered[step.fill.answer].trim() : step.fill.text);
          });
        })
        .then(function () {
          if (!step.photo) return undefined;
          return until(field(step.photo), step.photo).then(function (input) {
            return photo().then(function (file) { choose(input, file); });
          });
        })
        .then(function () { return reach(step); })
        .then(function () { return until(withText(step.wait, step.text), step.wait + (step.text ? ' "' + step.text + '"' : '')); })
        .then(function () { return step.note && step.note.boxes ? frame().then(frame) : undefined; })
        .then(function () {
          if (step.note) notes[step.note.name] = noteOf(step.note);
          if (step.scroll) scrollTo(step.scroll);
          return pause(step.check ? 250 : 400);
        })
        .then(function () {
          if (!step.check) return undefined;
          return settleToast().then(function (toast) {
            return document.fonts.ready.then(layoutCheck).then(function (faults) { checks[step.shot] = toast.concat(faults); });
          });
        })
        .then(function () { return step.shot ? ipc.invoke('windowtest_snapshot', { name: step.shot }) : false; })
        .then(function (saved) { if (saved) shots.push(step.shot); });
    }, Promise.resolve()).then(function () { return { shots: shots, checks: checks, notes: notes }; });
  }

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

  // The first screen after the sign-in, once its data has loaded: its heading.
  function firstScreen() {
    var heading = document.querySelector('.topbar h1');
    var sync = document.querySelector('.side-foot .sync');
    return heading && sync && sync.querySelector('.dot:not(.busy):not(.bad)') && heading;
  }

  function signIn(input) {
    type(input, EMAIL);
    return until(submit('.signin-step'), 'the send button')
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
        return until(firstScreen, 'the first screen');
      });
  }

  window.addEventListener('load', function () {
    var report;
    var kept = false;
    var signInScreen = null;
    import('/ipc.js')
      .then(function (m) {
        ipc = m;
        report = function (step, value) { return ipc.invoke('windowtest_report', { step: step, value: value }); };
        return until(function () {
          var heading = firstScreen();
          if (heading) return { heading: heading };
          var input = document.querySelector('input[type=email]');
          return input && { input: input };
        }, 'the address field or the first screen');
      })
      .then(function (found) {
        kept = Boolean(found.heading);
        if (!kept) {
          var title = document.querySelector('.signin h1');
          signInScreen = { title: title ? title.textContent.trim() : null, lang: document.documentElement.lang };
        }
        return found.heading || signIn(found.input);
      })
      .then(function (heading) {
        return ipc.invoke('windowtest_read', { name: 'tour' }).then(function (tour) {
          return walk(tour ? JSON.parse(tour) : []).then(function (walked) {
            return { heading: heading, shots: walked.shots, checks: walked.checks, notes: walked.notes };
          });
        });
      })
      .then(function (got) {
        return ipc.invoke('windowtest_read', { name: 'media' }).then(function (media) {
          if (!media) return got;
          return libraryRun(media).then(function (library) { got.library = library; return got; });
        });
      })
      .then(function (got) {
        var heading = got.heading;
        return report('done', {
          kept: kept,
          library: got.library,
          shots: got.shots,
          checks: got.checks,
          notes: got.notes,
          lang: document.documentElement.lang,
          navigatorLanguage: navigator.language,
          signInScreen: signInScreen,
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

  // A picture drawn on a canvas, as a File: a JPEG photo or a PNG with a transparent half.
  function picture(name, type, width, height) {
    var canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    var g = canvas.getContext('2d');
    var gradient = g.createLinearGradient(0, 0, width, height);
    gradient.addColorStop(0, '#1f6feb');
    gradient.addColorStop(1, '#f2a33a');
    g.fillStyle = gradient;
    if (type === 'image/png') g.fillRect(0, 0, width / 2, height);
    else g.fillRect(0, 0, width, height);
    g.fillStyle = '#ffffff';
    g.font = 'bold ' + Math.round(height / 6) + 'px sans-serif';
    g.fillText(name, width / 10, height / 2);
    return new Promise(function (ok, fail) {
      canvas.toBlob(function (blob) {
        if (blob) ok(new File([blob], name + (type === 'image/png' ? '.png' : '.jpg'), { type: type }));
        else fail(new Error('no ' + type + ' from the canvas'));
      }, type, 0.9);
    });
  }

  function navButton(label) {
    return function () {
      return Array.prototype.find.call(document.querySelectorAll('.nav button'), function (b) {
        var l = b.querySelector('.lbl:not(.short)');
        return l && l.textContent.trim() === label;
      });
    };
  }

  // Each library tile once its thumbnail is decoded (so the snapshot after the report shows whole
  // pictures): its name, the sizes of its button and picture on the page, and the thumbnail's
  // colour at a quarter and at three quarters of its width, low enough to miss the drawn name.
  function tileReports() {
    var tiles = Array.prototype.slice.call(document.querySelectorAll('.library-tile'));
    return Promise.all(tiles.map(function (tile) {
      var img = tile.querySelector('img');
      return img.decode().then(function () {
        var button = img.closest('button').getBoundingClientRect();
        var shown = img.getBoundingClientRect();
        var canvas = document.createElement('canvas');
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        var g = canvas.getContext('2d');
        g.drawImage(img, 0, 0);
        var at = function (fx) { return Array.prototype.slice.call(g.getImageData(Math.floor(canvas.width * fx), Math.floor(canvas.height * 0.85), 1, 1).data, 0, 3); };
        return {
          name: tile.querySelector('.library-name').textContent.trim(),
          button: { width: Math.round(button.width), height: Math.round(button.height) },
          picture: { width: Math.round(shown.width), height: Math.round(shown.height) },
          left: at(0.25),
          right: at(0.75),
        };
      });
    }));
  }

  // The library in the real window: two pictures go through the page's import into the library,
  // the grid shows their thumbnails, the viewer opens one and closes on Escape.
  function libraryRun(label) {
    return until(navButton(label), 'the library button')
      .then(function (button) {
        button.click();
        return until(field('.library-box input[type=file]'), 'the library');
      })
      .then(function (input) {
        return Promise.all([picture('Team', 'image/jpeg', 1200, 900), picture('Logo', 'image/png', 800, 600)]).then(function (files) {
          var transfer = new DataTransfer();
          files.forEach(function (f) { transfer.items.add(f); });
          input.files = transfer.files;
          input.dispatchEvent(new Event('change', { bubbles: true }));
        });
      })
      .then(function () {
        return until(function () {
          var shown = document.querySelectorAll('.library-tile img');
          return shown.length === 2 && Array.prototype.every.call(shown, function (i) { return i.complete && i.naturalWidth > 0; }) && shown;
        }, 'two thumbnails', 2400);
      })
      .then(function (shown) {
        shown[0].closest('button').click();
        return until(function () {
          var img = document.querySelector('.viewer .viewer-stage img.media-base');
          return img && img.complete && img.naturalWidth > 0 && img;
        }, 'the viewer');
      })
      .then(function (img) {
        var viewed = { width: img.naturalWidth, height: img.naturalHeight };
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        return until(function () { return document.querySelector('.viewer') === null; }, 'the viewer to close').then(function () {
          return tileReports();
        }).then(function (tiles) {
          return ipc.invoke('library_list').then(function (entries) {
            return {
              heading: document.querySelector('.library-view .topbar h1').textContent.trim(),
              count: document.querySelector('.library-count').textContent.trim(),
              viewed: viewed,
              tiles: tiles,
              entries: entries.map(function (e) { return { name: e.name, facts: e.facts }; }),
            };
          });
        });
      });
  }
})();
