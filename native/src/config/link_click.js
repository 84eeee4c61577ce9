// Opens external links in the system browser: a click on a link whose target is "_blank" and
// whose address is http(s), mailto or tel goes to "plugin:shell|open" instead of the web view.
// Any other link is left to the web view. Placed in every page of the window at document start.
(function () {
  'use strict';
  const kSchemes = ['http://', 'https://', 'mailto:', 'tel:'];

  function findLink(node) {
    let el = node instanceof Element ? node : node && node.parentElement;
    while (el && el.tagName && el.tagName.toUpperCase() !== 'A') {
      el = el.parentElement;
    }
    return el && el.tagName ? el : null;
  }

  document.addEventListener('click', function (event) {
    const link = findLink(event.target);
    if (!link) return;
    if (!link.getAttribute('href') || link.target !== '_blank') return;
    const href = link.href;
    if (!kSchemes.some(function (scheme) { return href.startsWith(scheme); })) return;
    const bridge = window.__DRAVELIN__;
    if (!bridge || typeof bridge.invoke !== 'function') return;
    event.preventDefault();
    bridge.invoke('plugin:shell|open', { path: href }).catch(function (error) {
      console.error('[dravelin] could not open link:', error);
    });
  });
})();
