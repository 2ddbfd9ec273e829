// The layout check of the window tests: a classic script the probe loads into the real page. It
// measures what a glance at a screenshot misses and answers a list of faults, each {rule, text,
// at}, for what the window shows now:
//   text-overflow   text beyond the edge of a box one can see (a background, a border or a
//                   shadow), past every box up to the view; text that a scroll container, an
//                   ellipsis or a line clamp cuts off is measured as cut
//   off-viewport    a box reaching out of the window to the side (or, fixed on the page, above
//                   or below it), or a page that scrolls sideways
//   heading-size    a heading larger than its view's title (the top bar's heading, or the
//                   dialog's title while a dialog is open)
//   no-title        a view or dialog without its title
//   under-bar       text that stays under a bar fixed to the bottom of the view when every area
//                   is scrolled to its end
//   overlap         two controls (buttons, links, fields, tabs) of one layer that cover each
//                   other, apart from a control laid over a whole tile on purpose
//   text-key        a text key, "undefined" or a function shown instead of a text; a control
//                   with no text at all
// While a dialog or the media viewer is open only it is measured: the view beneath was measured
// on its own.
(function () {
  var TOLERANCE = 1;
  // The first part of every text key of the text tables.
  var SECTIONS = ['nav', 'foot', 'state', 'origin', 'media', 'library', 'viewer', 'extras', 'time', 'compose', 'preview',
    'detail', 'calendar', 'posts', 'stats', 'channels', 'settings', 'backup', 'logo', 'canva', 'calendarSync', 'update',
    'common', 'brand', 'login', 'termsConsent', 'account', 'connected', 'apiError', 'authError'];
  var KEY = new RegExp('(^|\\s)(' + SECTIONS.join('|') + ')\\.[A-Za-z_][\\w.]*($|\\s)');
  var BROKEN = /\bundefined\b|\[object Object\]|=>|\bfunction\s*\(|\bNaN\b/;
  var CONTROLS = 'button, a[href], input:not([type=hidden]), select, textarea, [role=tab], [role=button], [role=checkbox]';

  function visibleColour(c) {
    if (!c || c === 'transparent') return false;
    var m = /rgba?\(([^)]*)\)/.exec(c);
    if (!m) return true;
    var parts = m[1].split(/[\s,/]+/).filter(Boolean);
    return parts.length < 4 || parseFloat(parts[3]) > 0;
  }

  // Whether the element shows where it ends: a background, a border or a shadow.
  function hasEdge(style) {
    if (visibleColour(style.backgroundColor) || style.backgroundImage !== 'none') return true;
    if (style.boxShadow && style.boxShadow !== 'none') return true;
    return ['Top', 'Right', 'Bottom', 'Left'].some(function (side) {
      return parseFloat(style['border' + side + 'Width']) > 0 && style['border' + side + 'Style'] !== 'none' &&
        visibleColour(style['border' + side + 'Color']);
    });
  }

  function box(r) {
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }
  function intersect(a, b) {
    return { left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) };
  }
  function empty(r) {
    return r.right - r.left <= 0.5 || r.bottom - r.top <= 0.5;
  }
  function inside(inner, outer) {
    return inner.left >= outer.left - TOLERANCE && inner.right <= outer.right + TOLERANCE &&
      inner.top >= outer.top - TOLERANCE && inner.bottom <= outer.bottom + TOLERANCE;
  }

  // A short name of an element for the report: its tag and classes, with two of its ancestors.
  function where(el) {
    var parts = [];
    for (var e = el; e && e.nodeType === 1 && parts.length < 3 && !e.classList.contains('vx-app'); e = e.parentElement) {
      var name = e.tagName.toLowerCase();
      if (e.id) name += '#' + e.id;
      else if (e.classList.length) name += '.' + Array.prototype.slice.call(e.classList, 0, 3).join('.');
      parts.unshift(name);
    }
    return parts.join(' > ');
  }
  function snippet(text) {
    text = text.replace(/\s+/g, ' ').trim();
    return text.length > 60 ? text.slice(0, 57) + '...' : text;
  }

  // The padding box of an element whose overflow is not visible, which cuts its content off.
  function clipOf(el, style, rect, clip) {
    var x = style.overflowX !== 'visible';
    var y = style.overflowY !== 'visible';
    if (!x && !y) return clip;
    var inner = {
      left: rect.left + el.clientLeft,
      top: rect.top + el.clientTop,
      right: rect.left + el.clientLeft + el.clientWidth,
      bottom: rect.top + el.clientTop + el.clientHeight,
    };
    return {
      left: x ? Math.max(clip.left, inner.left) : clip.left,
      right: x ? Math.min(clip.right, inner.right) : clip.right,
      top: y ? Math.max(clip.top, inner.top) : clip.top,
      bottom: y ? Math.min(clip.bottom, inner.bottom) : clip.bottom,
    };
  }

  // Walks the shown elements under `root`: every text with its lines as the window shows them
  // (cut by the areas that cut it), the boxes with an edge around it, every control, heading and
  // fixed box.
  function survey(root) {
    var view = { left: 0, top: 0, right: document.documentElement.clientWidth, bottom: window.innerHeight };
    var texts = [];
    var elements = [];
    var controls = [];
    var headings = [];
    var fixed = [];
    var far = { left: -1e6, top: -1e6, right: 1e6, bottom: 1e6 };

    function visit(el, clip, edges, inFixed, layer) {
      var style = getComputedStyle(el);
      if (style.display === 'none' || style.visibility !== 'visible' || parseFloat(style.opacity) === 0) return;
      var tag = el.tagName.toLowerCase();
      if (tag === 'script' || tag === 'style' || tag === 'template') return;
      var rect = el.getBoundingClientRect();
      var position = style.position;
      if (position === 'fixed' || position === 'sticky') layer = el;
      if (position === 'fixed') {
        clip = far;
        edges = [];
        inFixed = el;
        fixed.push({ el: el, rect: box(rect) });
      }
      var shown = intersect(box(rect), clip);
      var sized = rect.width > 1 || rect.height > 1;
      if (sized) {
        elements.push({ el: el, rect: box(rect), shown: shown, fixed: position === 'fixed', inFixed: inFixed, sticky: position === 'sticky' });
        if (el.matches(CONTROLS) && !empty(shown)) controls.push({ el: el, rect: shown, style: style, layer: layer });
        if (/^h[1-6]$/.test(tag) || el.getAttribute('role') === 'heading') headings.push({ el: el, size: parseFloat(style.fontSize) });
        if (hasEdge(style)) edges = edges.concat([{ el: el, rect: box(rect) }]);
      }
      if (tag === 'svg' || tag === 'select' || tag === 'textarea' || tag === 'input' || tag === 'img' || tag === 'video') return;
      var inner = clipOf(el, style, rect, clip);
      for (var n = el.firstChild; n; n = n.nextSibling) {
        if (n.nodeType === 1) visit(n, inner, edges, inFixed, layer);
        else if (n.nodeType === 3 && n.textContent.trim()) {
          var range = document.createRange();
          range.selectNodeContents(n);
          var lines = Array.prototype.map.call(range.getClientRects(), function (r) { return intersect(box(r), inner); })
            .filter(function (r) { return !empty(r); });
          if (lines.length) texts.push({ node: n, parent: el, lines: lines, edges: edges, inFixed: inFixed });
        }
      }
    }
    var start = root.getBoundingClientRect();
    visit(root, far, [], getComputedStyle(root).position === 'fixed' ? root : null, null);
    return { view: view, texts: texts, elements: elements, controls: controls, headings: headings, fixed: fixed, start: start };
  }

  function textOverflow(s, faults) {
    s.texts.forEach(function (t) {
      for (var i = t.edges.length - 1; i >= 0; i--) {
        var edge = t.edges[i];
        var out = t.lines.find(function (line) { return !inside(line, edge.rect); });
        if (out) {
          faults.push({ rule: 'text-overflow', text: snippet(t.node.textContent), at: where(t.parent) + ' beyond ' + where(edge.el) });
          return;
        }
      }
    });
  }

  function offViewport(s, faults) {
    var reported = [];
    s.elements.forEach(function (e) {
      if (empty(e.shown)) return;
      if (reported.some(function (r) { return r.contains(e.el); })) return;
      var r = e.shown;
      var side = r.left < s.view.left - TOLERANCE || r.right > s.view.right + TOLERANCE;
      var updown = e.fixed && (r.top < s.view.top - TOLERANCE || r.bottom > s.view.bottom + TOLERANCE);
      if (side || updown) {
        reported.push(e.el);
        faults.push({ rule: 'off-viewport', text: snippet(e.el.textContent || ''), at: where(e.el) + ' ' + JSON.stringify(box(r)) });
      }
    });
    var page = document.scrollingElement || document.documentElement;
    if (page.scrollWidth > page.clientWidth + TOLERANCE) {
      faults.push({ rule: 'off-viewport', text: '', at: 'the page scrolls sideways: ' + page.scrollWidth + ' > ' + page.clientWidth });
    }
  }

  function headingSizes(root, s, faults) {
    var title = root.matches('.overlay, .viewer')
      ? root.querySelector('.dialog-head h1, .dialog-head h2, .dialog-head h3, .viewer-head')
      : root.querySelector('.topbar h1, .topbar h2');
    if (!title) {
      faults.push({ rule: 'no-title', text: '', at: where(root) });
      return;
    }
    var size = parseFloat(getComputedStyle(title).fontSize);
    s.headings.forEach(function (h) {
      if (h.el !== title && h.size > size + 0.5) {
        faults.push({ rule: 'heading-size', text: snippet(h.el.textContent), at: where(h.el) + ' ' + h.size + 'px > ' + size + 'px' });
      }
    });
  }

  // A control laid over a whole tile on purpose: positioned, and as large as the box it is
  // positioned in.
  function cover(c) {
    if (c.style.position !== 'absolute') return false;
    var parent = c.el.offsetParent;
    if (!parent) return false;
    var p = parent.getBoundingClientRect();
    var r = c.el.getBoundingClientRect();
    return Math.abs(p.width - r.width) <= 2 && Math.abs(p.height - r.height) <= 2;
  }

  function overlaps(s, faults) {
    var list = s.controls.filter(function (c) { return !cover(c); });
    for (var i = 0; i < list.length; i++) {
      for (var j = i + 1; j < list.length; j++) {
        var a = list[i];
        var b = list[j];
        if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
        // The page scrolls under a bar fixed or stuck to the window; what stays under it at the
        // end is the rule under-bar's.
        if (a.layer !== b.layer) continue;
        var both = intersect(a.rect, b.rect);
        if (both.right - both.left > TOLERANCE && both.bottom - both.top > TOLERANCE) {
          faults.push({ rule: 'overlap', text: snippet(a.el.textContent) + ' / ' + snippet(b.el.textContent), at: where(a.el) + ' and ' + where(b.el) });
        }
      }
    }
  }

  function textKeys(s, faults) {
    s.texts.forEach(function (t) {
      var text = t.node.textContent;
      if (KEY.test(text) || BROKEN.test(text)) faults.push({ rule: 'text-key', text: snippet(text), at: where(t.parent) });
    });
    s.elements.forEach(function (e) {
      ['aria-label', 'title', 'placeholder'].forEach(function (name) {
        var value = e.el.getAttribute(name);
        if (value && (KEY.test(value) || BROKEN.test(value))) faults.push({ rule: 'text-key', text: name + '=' + snippet(value), at: where(e.el) });
      });
    });
    s.controls.forEach(function (c) {
      var tag = c.el.tagName.toLowerCase();
      if (tag === 'input' || tag === 'select' || tag === 'textarea') return;
      var named = c.el.textContent.trim() || c.el.getAttribute('aria-label') || c.el.getAttribute('title') || c.el.getAttribute('aria-labelledby');
      if (!named) faults.push({ rule: 'text-key', text: '(no text)', at: where(c.el) });
    });
  }

  // Every area that scrolls its own content, the page first.
  function scrollAreas(root) {
    var areas = [document.scrollingElement || document.documentElement];
    Array.prototype.forEach.call(root.querySelectorAll('*'), function (el) {
      var y = getComputedStyle(el).overflowY;
      if ((y === 'auto' || y === 'scroll') && el.scrollHeight > el.clientHeight + 1) areas.push(el);
    });
    return areas;
  }

  function frame() {
    return new Promise(function (ok) { requestAnimationFrame(function () { requestAnimationFrame(ok); }); });
  }

  // With every area scrolled to its end: the bars fixed (or stuck) to the bottom of the window,
  // and the text that stays under one of them.
  function underBars(root, faults) {
    var areas = scrollAreas(root);
    var before = areas.map(function (a) { return a.scrollTop; });
    areas.forEach(function (a) { a.scrollTop = a.scrollHeight; });
    return frame().then(function () {
      var s = survey(root);
      var height = s.view.bottom;
      var bars = s.elements.filter(function (e) {
        return (e.fixed || e.sticky) && e.rect.top > height / 2 && e.rect.bottom >= height - 2 && !e.el.matches('.overlay, .viewer, .toast');
      });
      s.texts.forEach(function (t) {
        bars.forEach(function (bar) {
          if (bar.el.contains(t.parent) || (t.inFixed && !bar.el.contains(t.inFixed) && t.inFixed !== bar.el)) return;
          var hit = t.lines.find(function (line) {
            var both = intersect(line, bar.rect);
            return both.right - both.left > TOLERANCE && both.bottom - both.top > TOLERANCE;
          });
          if (hit) faults.push({ rule: 'under-bar', text: snippet(t.node.textContent), at: where(t.parent) + ' under ' + where(bar.el) });
        });
      });
      areas.forEach(function (a, i) { a.scrollTop = before[i]; });
      return frame();
    });
  }

  // The part of the window a state shows: the open dialog or viewer, else the view.
  function stateRoot() {
    var layers = document.querySelectorAll('.vx-app .overlay, .vx-app .viewer');
    if (layers.length) return layers[layers.length - 1];
    return document.querySelector('.vx-app .main') || document.querySelector('.vx-app');
  }

  // The view shown in the main area (the others kept alive are hidden).
  function shownView(main) {
    return Array.prototype.find.call(main.querySelectorAll('.view'), function (v) { return v.getClientRects().length > 0; }) || main;
  }

  function check() {
    var root = stateRoot();
    var faults = [];
    var s = survey(root);
    textOverflow(s, faults);
    offViewport(s, faults);
    headingSizes(root.matches('.main') ? shownView(root) : root, s, faults);
    overlaps(s, faults);
    textKeys(s, faults);
    return underBars(root, faults).then(function () { return faults; });
  }

  window.velmariLayout = { check: check };
})();
