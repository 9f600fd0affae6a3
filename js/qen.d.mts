// Declarations of the front-end developer kit (qen.mjs).
import type { QenAppFiles, QenBounds, QenEvents } from './qen-desktop';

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
/** Errors: "invalid url", "only web and mail links", or the system's text. */
export function openUrl(url: string): Promise<null>;
export function webAppsKept(): Promise<string[]>;
export function webAppFiles(id: string): Promise<QenAppFiles | null>;
/** Errors: "invalid id", "invalid url", "only https", "larger than 50 MB", or the HTTP client's text. */
export function installWebApp(id: string, url: string): Promise<QenAppFiles | null>;
/** Errors: "invalid id", "invalid url", "not this app's address". */
export function webAppPlace(id: string, url: string, bounds?: QenBounds | null): Promise<null>;
export function webAppClose(id: string): Promise<null>;
/** Errors: "invalid id". */
export function forgetWebApp(id: string): Promise<null>;
/** Errors: "expected the file's bytes", "missing <header>", "invalid file name", "invalid id",
 * "not-a-document", "no-app: <cause>". */
export function openDocument(
  bytes: ArrayBuffer | ArrayBufferView | Blob,
  document: { id: string; version: string; fileName: string },
): Promise<null>;
