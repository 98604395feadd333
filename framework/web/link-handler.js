// Added to every page of the main view before the page's own scripts (after
// the window's names, window.__webNames, see names.ts): a click on a link
// meant for a new window (target "_blank") whose address is a web, mail or
// telephone address goes to the system's default handler through the shell
// service, and the page stays where it was. Every other link is left to the
// web view.
(function () {
  'use strict';
  var names = window.__webNames;
  if (!names || window[names.linkHandler]) return;
  Object.defineProperty(window, names.linkHandler, { value: true });

  var PREFIXES = ['http://', 'https://', 'mailto:', 'tel:'];

  function enclosingLink(node) {
    while (node && node.nodeType !== 1) node = node.parentNode;
    return node && typeof node.closest === 'function' ? node.closest('a') : null;
  }

  function handedOver(href) {
    var lower = href.toLowerCase();
    for (var i = 0; i < PREFIXES.length; i++) if (lower.indexOf(PREFIXES[i]) === 0) return true;
    return false;
  }

  document.addEventListener('click', function (event) {
    if (event.defaultPrevented) return;
    var link = enclosingLink(event.target);
    if (!link) return;
    // SVG links carry an animated string, not an address.
    var href = typeof link.href === 'string' ? link.href : '';
    var target = (link.getAttribute('target') || '').toLowerCase();
    if (!href || target !== '_blank' || !handedOver(href)) return;
    event.preventDefault();
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers[names.messageHandler];
    if (!handler) return;
    var message = JSON.stringify({ kind: 'service', service: 'shell', op: 'open', args: { path: href } });
    try {
      var reply = handler.postMessage(message);
      // A refused or failed open leaves the page as it is; nothing to report.
      if (reply && typeof reply.catch === 'function') reply.catch(function () {});
    } catch (e) {
      // The bridge itself failed: the page stays as it is.
    }
  });
})();
