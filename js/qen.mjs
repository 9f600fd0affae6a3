// The front-end developer kit: one function per command that a QEN server's pages may call, over
// the page-side API `window.qen` that QEN injects into the pages it shows. Each function returns a
// promise that resolves with the command's reply or rejects with its error text (a string),
// exactly as `qen.invoke` does; outside the desktop app (a plain browser) it rejects with
// `notInDesktopApp`, and never throws. Types: qen.d.mts.
//
// The texts are meant for the program, not for the user: a front end shows its own words for the
// ones it expects and may add the text below them. Two come from the system and so have no fixed
// form: openUrl of a mail address on a system without a mail program rejects with the system's
// text (on GNOME "Operation not supported"), and openDocument of a file that no application
// takes rejects with "no-app: " and the system's text.
//
//   try {
//     await openUrl('mailto:team@example.org');
//   } catch (text) {
//     show('No mail program is set up. Write to team@example.org.', text);
//   }

/** What every function rejects with outside the QEN desktop app. */
export const notInDesktopApp = 'window.qen is missing: this page is not shown by the QEN desktop app';

// A rejection, never a throw: a page writes `openUrl(x).catch(show)` and that must hold in any
// browser, and for any argument.
function call(use) {
  const qen = globalThis.qen;
  if (!qen || typeof qen.invoke !== 'function') return Promise.reject(notInDesktopApp);
  try {
    return Promise.resolve(use(qen));
  } catch (error) {
    return Promise.reject(typeof error === 'string' ? error : String(error));
  }
}

/** Whether the page runs inside the QEN desktop app. */
export function inDesktopApp() {
  return Boolean(globalThis.qen && typeof globalThis.qen.invoke === 'function');
}

// One function per command a server page may call with named arguments, in the order of their
// names: what each does and its error texts are in QenReplies of qen-desktop.d.ts.
// BEGIN GENERATED PART: `make generate-page-side` writes it from the program's command declarations.
export function chooseServer() {
  return call((qen) => qen.invoke('choose_server', {}));
}

export function forgetWebApp(id) {
  return call((qen) => qen.invoke('forget_web_app', { id }));
}

export function installWebApp(id, url) {
  return call((qen) => qen.invoke('install_web_app', { id, url }));
}

export function openUrl(url) {
  return call((qen) => qen.invoke('open_url', { url }));
}

export function signInInBrowser(start) {
  return call((qen) => qen.invoke('sign_in_in_browser', { start }));
}

export function webAppClose(id) {
  return call((qen) => qen.invoke('web_app_close', { id }));
}

export function webAppFiles(id) {
  return call((qen) => qen.invoke('web_app_files', { id }));
}

export function webAppPlace(id, url, bounds = null) {
  return call((qen) => qen.invoke('web_app_place', { id, url, bounds }));
}

export function webAppsKept() {
  return call((qen) => qen.invoke('web_apps_kept', {}));
}
// END GENERATED PART

/** Calls `handler` with each outcome of signInInBrowser; resolves with a function that stops
 * listening. */
export function onBrowserSignIn(handler) {
  return call((qen) => qen.listen('browser-sign-in', handler));
}

/** Keeps a read-only copy of a document and opens it with the default application. `bytes` is an
 * ArrayBuffer, a typed array, a Blob or a File; `fileName` is sent percent-encoded. */
export function openDocument(bytes, document) {
  return call((qen) => {
    const { id, version, fileName } = document;
    return qen.invoke('open_document', bytes, {
      headers: {
        'x-qen-document': id,
        'x-qen-version': version,
        'x-qen-file-name': encodeURIComponent(fileName),
      },
    });
  });
}
