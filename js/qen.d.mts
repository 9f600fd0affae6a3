// Declarations of the front-end developer kit (qen.mjs). Every function returns a promise that
// rejects with a string: the command's error text, or `notInDesktopApp` outside the desktop app.
import type { QenAppFiles, QenBounds, QenEvents } from './qen-desktop';

/** What every function rejects with outside the QEN desktop app. */
export const notInDesktopApp: string;

/** Whether the page runs inside the QEN desktop app. */
export function inDesktopApp(): boolean;
/** Shows the built-in setup page, where the user chooses another server. */
export function chooseServer(): Promise<null>;
/** Opens `start` (an address whose path is "/api/auth/mobile/start") in the system browser.
 * Errors: "invalid start", or the system's text. */
export function signInInBrowser(start: string): Promise<null>;
/** Calls `handler` with each sign-in outcome; resolves with a function that stops listening. */
export function onBrowserSignIn(
  handler: (payload: QenEvents['browser-sign-in']) => void,
): Promise<() => Promise<void>>;
/** Errors: "invalid url", "only web and mail links", or the system's text (a mail address with no
 * mail program set up: "Operation not supported" on GNOME). */
export function openUrl(url: string): Promise<null>;
export function webAppsKept(): Promise<string[]>;
export function webAppFiles(id: string): Promise<QenAppFiles | null>;
/** Errors: "invalid id", "invalid url", "only https", "larger than 50 MB", or the HTTP client's text. */
export function installWebApp(id: string, url: string): Promise<QenAppFiles | null>;
/** Errors: "invalid id", "invalid url", "not this app's address", "not installed" (bounds given
 * for an app whose manifest is not in the store). */
export function webAppPlace(id: string, url: string, bounds?: QenBounds | null): Promise<null>;
export function webAppClose(id: string): Promise<null>;
/** Errors: "invalid id". */
export function forgetWebApp(id: string): Promise<null>;
/** Errors: "expected the file's bytes", "missing <header>", "invalid file name", "invalid id",
 * "not-a-document", "no-app: <cause>" (no application opens the file; the cause is the system's
 * text). */
export function openDocument(
  bytes: ArrayBuffer | ArrayBufferView | Blob,
  document: { id: string; version: string; fileName: string },
): Promise<null>;
