// The front-end developer kit: one function per command that a QEN server's pages may call, over
// the page-side API `window.qen` that QEN injects into the pages it shows. Each function returns a
// promise that resolves with the command's reply or, when the app answers with a failure, rejects
// with a QenError: its `message` is the command's error text, exactly as `qen.invoke` rejects with
// it, and its `code` says which failure it is (QenErrorCode in qen-desktop.d.ts). Outside the
// desktop app (a plain browser, where there is no `window.qen`) it rejects with a QenError too: the
// text `notInDesktopApp` and the code "not-in-desktop-app". For arguments that cannot be sent it
// rejects with the reason, a text (a string). It never throws.
// Types: qen.d.mts.
//
// The texts are meant for the program, not for the user, and may change; the codes do not. A front
// end shows its own words for the codes it expects and may add the text below them. Two failures
// come from the system and so have no fixed text: openUrl of a mail address on a system without a
// mail program (on GNOME "Operation not supported"), and openDocument of a file that no application
// takes (code "no-app").
//
//   try {
//     await openDocument(bytes, document);
//   } catch (error) {
//     if (error.code === 'no-app') show('No application on this computer opens this file.', error.message);
//     else show('The document could not be opened.', String(error));
//   }

/** The text of what every function rejects with outside the QEN desktop app, a QenError with the
 * code "not-in-desktop-app". */
export const notInDesktopApp = 'window.qen is missing: this page is not shown by the QEN desktop app';

/** A failure the app answered a call with. `String(error)` is its text, as before codes came. */
export class QenError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'QenError';
    this.code = code;
  }

  toString() {
    return this.message;
  }
}

function asQenError(error) {
  if (error !== null && typeof error === 'object') {
    const code = typeof error.code === 'string' && error.code !== '' ? error.code : 'failed';
    return new QenError(String(error.message), code);
  }
  return new QenError(String(error), 'failed');
}

// What the kit's functions call: `qen.invoke` of the app, its failures with their codes. An app
// older than the codes has no `qen.call`; its failures get the code "failed".
function coded(qen) {
  return {
    invoke(command, args, options) {
      const sent = typeof qen.call === 'function' ? qen.call(command, args, options) : qen.invoke(command, args, options);
      return Promise.resolve(sent).catch((error) => Promise.reject(asQenError(error)));
    },
    listen(event, handler) {
      return qen.listen(event, handler);
    },
  };
}

// A rejection, never a throw: a page writes `openUrl(x).catch(show)` and that must hold in any
// browser, and for any argument.
function call(use) {
  const qen = globalThis.qen;
  if (!qen || typeof qen.invoke !== 'function') return Promise.reject(new QenError(notInDesktopApp, 'not-in-desktop-app'));
  try {
    return Promise.resolve(use(coded(qen)));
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
