// Declarations of the front-end developer kit (qen.mjs). Every function returns a promise that
// rejects with a QenError when the app answers with a failure (its text and its code) and outside
// the desktop app (the text `notInDesktopApp`, the code "not-in-desktop-app"), or with a string
// when the arguments could not be sent (why).
import type { QenErrorCode, QenEvents } from './qen-desktop';

/** The text of what every function rejects with outside the QEN desktop app. */
export const notInDesktopApp: string;

/** The code of a kit's failure: the app's (explained at QenError in qen-desktop.d.ts), or
 * "not-in-desktop-app" when the page does not run in the desktop app. */
export type QenKitErrorCode = QenErrorCode | 'not-in-desktop-app';

/** A failure the app answered a call with, or the desktop app's absence; `String(error)` is its
 * text. */
export class QenError extends Error {
  constructor(message: string, code: QenKitErrorCode);
  readonly code: QenKitErrorCode;
}

/** Whether the page runs inside the QEN desktop app. */
export function inDesktopApp(): boolean;
/** Calls `handler` with each sign-in outcome; resolves with a function that stops listening. */
export function onBrowserSignIn(
  handler: (payload: QenEvents['browser-sign-in']) => void,
): Promise<() => Promise<void>>;

// One function per command a server page may call with named arguments; what each does and its
// error texts are in QenReplies (qen-desktop.d.ts).
// BEGIN GENERATED PART: `make generate-page-side` writes it from the program's command declarations.
import type { QenBounds, QenReplies } from './qen-desktop';

/** Calls `choose_server`: {@link QenReplies.choose_server} */
export function chooseServer(): Promise<QenReplies['choose_server']>;
/** Calls `forget_web_app`: {@link QenReplies.forget_web_app} */
export function forgetWebApp(id: string): Promise<QenReplies['forget_web_app']>;
/** Calls `install_web_app`: {@link QenReplies.install_web_app} */
export function installWebApp(id: string, url: string): Promise<QenReplies['install_web_app']>;
/** Calls `open_url`: {@link QenReplies.open_url} */
export function openUrl(url: string): Promise<QenReplies['open_url']>;
/** Calls `sign_in_in_browser`: {@link QenReplies.sign_in_in_browser} */
export function signInInBrowser(start: string): Promise<QenReplies['sign_in_in_browser']>;
/** Calls `web_app_close`: {@link QenReplies.web_app_close} */
export function webAppClose(id: string): Promise<QenReplies['web_app_close']>;
/** Calls `web_app_files`: {@link QenReplies.web_app_files} */
export function webAppFiles(id: string): Promise<QenReplies['web_app_files']>;
/** Calls `web_app_place`: {@link QenReplies.web_app_place} */
export function webAppPlace(id: string, url: string, bounds?: QenBounds | null): Promise<QenReplies['web_app_place']>;
/** Calls `web_apps_kept`: {@link QenReplies.web_apps_kept} */
export function webAppsKept(): Promise<QenReplies['web_apps_kept']>;
// END GENERATED PART

/** Errors: "expected the file's bytes", "missing <header>", "invalid file name" (invalid-args),
 * "invalid id" (invalid-id), "not-a-document" (not-a-document), "no-app: <cause>" (no-app: no
 * application opens the file; the cause is the system's text). */
export function openDocument(
  bytes: ArrayBuffer | ArrayBufferView | Blob,
  document: { id: string; version: string; fileName: string },
): Promise<null>;
