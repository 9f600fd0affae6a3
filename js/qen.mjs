// The front-end developer kit: one function per command that a QEN server's pages may call, over
// the page-side API `window.qen` that QEN injects into the pages it shows. Each function resolves
// with the command's reply or rejects with its error text (a string), exactly as `qen.invoke` does.
// Types: qen.d.mts.

function api() {
  const qen = globalThis.qen;
  if (!qen || typeof qen.invoke !== 'function') {
    throw new Error('window.qen is missing: this page is not shown by the QEN desktop app');
  }
  return qen;
}

/** Whether the page runs inside the QEN desktop app. */
export function inDesktopApp() {
  return Boolean(globalThis.qen && typeof globalThis.qen.invoke === 'function');
}

/** Shows the built-in setup page, where the user chooses another server. */
export function chooseServer() {
  return api().invoke('choose_server', {});
}

/** Opens the server's sign-in start address in the system browser; the outcome arrives through
 * onBrowserSignIn. */
export function signInInBrowser(start) {
  return api().invoke('sign_in_in_browser', { start });
}

/** Resolves with a function that stops listening. */
export function onBrowserSignIn(handler) {
  return api().listen('browser-sign-in', handler);
}

/** Opens a web or mail address with the system's default handler. */
export function openUrl(url) {
  return api().invoke('open_url', { url });
}

/** The ids of the installed web apps. */
export function webAppsKept() {
  return api().invoke('web_apps_kept', {});
}

/** The manifest of an installed web app, or null. */
export function webAppFiles(id) {
  return api().invoke('web_app_files', { id });
}

/** Installs or updates the web app `id` from the https base address `url`. */
export function installWebApp(id, url) {
  return api().invoke('install_web_app', { id, url });
}

/** Shows the app's view at `bounds` over the main window; without bounds it is hidden. */
export function webAppPlace(id, url, bounds = null) {
  return api().invoke('web_app_place', { id, url, bounds });
}

/** Closes the app's view. */
export function webAppClose(id) {
  return api().invoke('web_app_close', { id });
}

/** Closes the app's view and deletes the app. */
export function forgetWebApp(id) {
  return api().invoke('forget_web_app', { id });
}

/** Keeps a read-only copy of a document and opens it with the default application. `bytes` is an
 * ArrayBuffer, a typed array, a Blob or a File; `fileName` is sent percent-encoded. */
export function openDocument(bytes, { id, version, fileName }) {
  return api().invoke('open_document', bytes, {
    headers: {
      'x-qen-document': id,
      'x-qen-version': version,
      'x-qen-file-name': encodeURIComponent(fileName),
    },
  });
}
