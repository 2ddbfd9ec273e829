/* The window's locale follows the document's language. WebKit writes the fields of date and time
   inputs in the web view's locale, not in the document's `lang`, so this script, injected at
   document start into a script world of the host's own (where the page can neither see nor call
   the message handler), tells the host each `lang` the page sets on its root element, and the
   host makes it the web view's locale. The `lang` the document arrived with is left alone: until
   the page has chosen its language, the locale is the one the session asks for. */
(function () {
  if (window !== window.top) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var host = handlers && handlers.velmariLanguage;
  if (!host) return;
  var told = null;
  new MutationObserver(function (records) {
    var root = document.documentElement;
    for (var i = 0; i < records.length; i++) {
      if (records[i].target !== root) continue;
      var lang = root.getAttribute('lang');
      if (lang && lang !== told) {
        told = lang;
        host.postMessage(lang);
      }
      return;
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ['lang'] });
})();
