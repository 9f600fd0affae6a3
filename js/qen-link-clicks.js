// Remembers the user's last click on a link of the top document. The toolkit asks for it when a
// link navigation that the user started is about to begin: the engine tells a navigation of the
// top document apart from one of a frame in no other way, and a frame's clicks never reach this
// document's listeners. It runs in the bridge's own world, which page scripts cannot reach, and
// counts only the engine's own (trusted) events, never a page's synthetic click. A middle click
// follows the link in the view as a left one does but fires no `click`, only `auxclick`; Enter on a
// focused link fires a trusted `click`.
(() => {
  'use strict';
  const now = () => performance.now();
  const remember = (event) => {
    if (!event.isTrusted || (event.type === 'auxclick' && event.button !== 1)) {
      return;
    }
    for (const node of event.composedPath()) {
      if ((node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) && node.hasAttribute('href')) {
        globalThis.__qenLinkClick = {href: node.href, at: now()};
        return;
      }
    }
  };
  addEventListener('click', remember, true);
  addEventListener('auxclick', remember, true);
})();
