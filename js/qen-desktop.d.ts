// TypeScript declarations of the page-side API of QEN desktop, `window.qen`.
//
// The desktop app injects the API into the top frame of every page it shows, before the page's
// own scripts run; a page that may run in a plain browser too finds none there, which is why
// `window.qen` is typed as possibly absent. Frames inside a page do not get it, and a call is answered only when the
// calling page's origin and window hold the command's permission: the current server's pages in
// the main window may call the commands of `QenServerPageCommand`, the built-in pages (the setup
// page and the error page) those of `QenBuiltinPageCommand`. Every other page is refused.
//
// `QenCommands` and the two lists are generated from the program's own command declarations; what
// each command does, its error texts and its reply are written in `QenReplies`.

export {};

/**
 * A web-app view's place in the calling page's CSS pixels, relative to the top-left corner of its
 * viewport, as `getBoundingClientRect()` measures an element (the top page fills the window's
 * content area). The desktop app turns them into the window's pixels with the page's zoom and
 * text scale, and keeps the view in place when the zoom changes.
 */
export interface QenBounds {
  x: number;
  y: number;
  /** Values below 1 are used as 1. */
  width: number;
  /** Values below 1 are used as 1. */
  height: number;
}

/** A web app's manifest (`qen-app.json`). */
export interface QenAppFiles {
  /** Compared as exact text, never parsed. */
  version: string;
  /** Free text, handed back unchanged; missing when the manifest has none. */
  start?: string;
  /** The app's file names, relative to its base address. */
  files: string[];
}

export interface QenServerInfo {
  /** The current server origin, for example "https://docs.example.org". */
  origin: string;
  /** The built-in default server origin. */
  defaultOrigin: string;
  /** Whether the current server is the default one. */
  isDefault: boolean;
}

/** A read-only document copy kept in the documents folder. */
export interface QenKeptDocument {
  id: string;
  version: string;
  /** The copy's file name. */
  name: string;
  /** When it was kept, in milliseconds since 1970-01-01 UTC. */
  kept: number;
}

/**
 * A failed call as `qen.call` (and the developer kit) rejects with it: an Error whose `message` is
 * the error text that `qen.invoke` rejects with, and whose `code` says which failure it is. Texts
 * may change and some are the system's own; codes stay as they are.
 *
 * - "failed": any failure without a code of its own; the text is the command's, the HTTP client's
 *   or the system's (a mail address with no mail program set up).
 * - "invalid-args": the arguments do not fit the command ("invalid args for command ...", "invalid
 *   arguments: ...", "expected the file's bytes", "missing <header>", "invalid file name").
 * - "invalid-url": an address that does not parse ("invalid url", "invalid start", "invalid").
 * - "unsupported-url": an address the command does not take ("only https", "only web and mail
 *   links", "insecure", "not this app's address").
 * - "invalid-id": "invalid id".
 * - "not-a-document": a file name of a kind no document has ("not-a-document").
 * - "not-found": "not installed", "no such copy".
 * - "too-large": a limit on bytes was passed ("larger than 50 MB").
 * - "no-app": no application opens the file ("no-app: " and the system's text).
 * - "not-allowed": the page may not call the command ("not allowed: <command>").
 * - "unknown-command": "command not found: <command>".
 * - "no-reply": the call was not answered (the engine's text, or "no reply").
 * - "cancelled": the program is closing and ended the command.
 * - "system": the operating system's error, its text passed on.
 */
export interface QenError extends Error {
  readonly code: QenErrorCode;
}

/** What each command does, its error texts (with their codes), and the value its call resolves with. */
export interface QenReplies {
  /** The current and the default server. Built-in setup page only. */
  server_info: QenServerInfo;
  /** Switches to the server at `url` and navigates the calling view to it. Built-in setup page only.
   * Errors: "invalid" (invalid-url), "insecure" (unsupported-url). */
  set_server: null;
  /** Switches back to the default server. Built-in setup page only. */
  reset_server: null;
  /** The kept document copies, newest first. Built-in error page only. */
  kept_documents: QenKeptDocument[];
  /** Opens a kept copy with the default application. Built-in error page only.
   * Errors: "invalid id" (invalid-id), "invalid file name" (invalid-args), "no such copy" (not-found),
   * "no-app: " and the system's text (no-app). */
  open_kept_document: null;
  /** Shows the built-in setup page in the calling view. */
  choose_server: null;
  /** Opens `start` (an address whose path is "/api/auth/mobile/start") in the system browser and
   * reports the outcome with the event "browser-sign-in". Errors: "invalid start" (invalid-url). */
  sign_in_in_browser: null;
  /** Opens a web or mail address with the system's default handler.
   * Errors: "invalid url" (invalid-url), "only web and mail links" (unsupported-url), or the
   * system's own text (failed; a mail address with no mail program set up: "Operation not
   * supported" on GNOME). */
  open_url: null;
  /** The ids of the installed web apps: those whose manifest is in the store. */
  web_apps_kept: string[];
  /** The manifest of an installed web app, or null. */
  web_app_files: QenAppFiles | null;
  /** Installs or updates a web app from the HTTPS base address `url`.
   * Errors: "invalid id" (invalid-id), "invalid url" (invalid-url), "only https" (unsupported-url),
   * "larger than 50 MB" (too-large), or the HTTP client's text (failed). */
  install_web_app: QenAppFiles | null;
  /** Shows the app's view at `bounds` over the main window; no bounds (null or missing) hides it.
   * Errors: "invalid id" (invalid-id), "invalid url" (invalid-url), "not this app's address"
   * (unsupported-url), "not installed" (not-found: bounds given for an app whose current manifest
   * is not in the store). */
  web_app_place: null;
  /** Closes the app's view. */
  web_app_close: null;
  /** Closes the app's view and deletes the app. Errors: "invalid id" (invalid-id). */
  forget_web_app: null;
  /** Stores a read-only copy of a document and opens it with the default application. Its
   * argument is the document's bytes, with the headers `x-qen-document` (the id), `x-qen-version`
   * and `x-qen-file-name` (percent-encoded UTF-8) in `options.headers`.
   * Errors: "expected the file's bytes", "missing <header>", "invalid file name" (each
   * invalid-args), "invalid id" (invalid-id), "not-a-document" (not-a-document), "no-app: <cause>"
   * (no-app: no application opens the file; the cause is the system's text, for example "no-app:
   * Unable to find terminal required for application"). */
  open_document: null;
}

// Compiles only while every name in QenReplies is a command's: the error names a reply whose
// command is gone ("(none)" keeps the name in the message). A command without a reply does not
// compile in QenCommands.
type QenOnlyCommands<Names extends "(none)"> = Names;
type QenRepliesWithoutCommand = QenOnlyCommands<Exclude<keyof QenReplies, keyof QenCommands> | "(none)">;

// BEGIN GENERATED PART: `make generate-page-side` writes it from the program's command declarations.
/** Each command's arguments (`args` of `invoke`) and the value its call resolves with (`reply`;
 * what the command does and its error texts are in `QenReplies`). */
export interface QenCommands {
  /** {@link QenReplies.choose_server} */
  choose_server: { args: Record<string, never>; reply: QenReplies["choose_server"] };
  /** {@link QenReplies.forget_web_app} */
  forget_web_app: { args: { id: string }; reply: QenReplies["forget_web_app"] };
  /** {@link QenReplies.install_web_app} */
  install_web_app: { args: { id: string; url: string }; reply: QenReplies["install_web_app"] };
  /** Built-in pages only. {@link QenReplies.kept_documents} */
  kept_documents: { args: Record<string, never>; reply: QenReplies["kept_documents"] };
  /** Its argument is the call's raw body. {@link QenReplies.open_document} */
  open_document: { args: ArrayBuffer | ArrayBufferView | Blob; reply: QenReplies["open_document"] };
  /** Built-in pages only. {@link QenReplies.open_kept_document} */
  open_kept_document: { args: { id: string; version: string; name: string }; reply: QenReplies["open_kept_document"] };
  /** {@link QenReplies.open_url} */
  open_url: { args: { url: string }; reply: QenReplies["open_url"] };
  /** Built-in pages only. {@link QenReplies.reset_server} */
  reset_server: { args: Record<string, never>; reply: QenReplies["reset_server"] };
  /** Built-in pages only. {@link QenReplies.server_info} */
  server_info: { args: Record<string, never>; reply: QenReplies["server_info"] };
  /** Built-in pages only. {@link QenReplies.set_server} */
  set_server: { args: { url: string }; reply: QenReplies["set_server"] };
  /** {@link QenReplies.sign_in_in_browser} */
  sign_in_in_browser: { args: { start: string }; reply: QenReplies["sign_in_in_browser"] };
  /** {@link QenReplies.web_app_close} */
  web_app_close: { args: { id: string }; reply: QenReplies["web_app_close"] };
  /** {@link QenReplies.web_app_files} */
  web_app_files: { args: { id: string }; reply: QenReplies["web_app_files"] };
  /** {@link QenReplies.web_app_place} */
  web_app_place: { args: { id: string; url: string; bounds?: QenBounds | null }; reply: QenReplies["web_app_place"] };
  /** {@link QenReplies.web_apps_kept} */
  web_apps_kept: { args: Record<string, never>; reply: QenReplies["web_apps_kept"] };
}

/** The commands the current server's pages in the main window may call. */
export type QenServerPageCommand =
  | "choose_server"
  | "forget_web_app"
  | "install_web_app"
  | "open_document"
  | "open_url"
  | "sign_in_in_browser"
  | "web_app_close"
  | "web_app_files"
  | "web_app_place"
  | "web_apps_kept";

/** The commands only the built-in pages (the setup page and the error page) may call. */
export type QenBuiltinPageCommand =
  | "kept_documents"
  | "open_kept_document"
  | "reset_server"
  | "server_info"
  | "set_server";

/** The code of each kind of failure, as `QenError` explains them. */
export type QenErrorCode =
  | "failed"
  | "invalid-args"
  | "too-large"
  | "cancelled"
  | "system"
  | "invalid-url"
  | "unsupported-url"
  | "invalid-id"
  | "not-a-document"
  | "not-found"
  | "no-app"
  | "not-allowed"
  | "unknown-command"
  | "no-reply";
// END GENERATED PART

/** Each event's payload. */
export interface QenEvents {
  /** The outcome of `sign_in_in_browser`: `token` on success, `error` on failure. */
  "browser-sign-in": { to: string; token: string | null; error: string | null };
}

export interface QenInvokeOptions {
  /** Request headers sent with the call (names are case-insensitive). */
  headers?: Record<string, string> | Headers;
}

/** The rest of an `invoke` call: the arguments, optional only for a command that takes none, then
 * the options. There is no catch-all: an unknown command or a wrong argument key does not compile. */
export type QenInvokeRest<C extends keyof QenCommands> = {} extends QenCommands[C]["args"]
  ? [args?: QenCommands[C]["args"], options?: QenInvokeOptions]
  : [args: QenCommands[C]["args"], options?: QenInvokeOptions];

export interface QenApi {
  /**
   * Calls a native command. Resolves with the command's JSON value, or rejects with its error text
   * (always a string): the command's own, "not allowed: <command>" when the page lacks the
   * permission, or "command not found: <command>".
   *
   * `args` is a plain object, sent as JSON, or bytes (an ArrayBuffer, a typed array or DataView,
   * a Blob or File), sent as the raw body without re-encoding.
   */
  invoke<C extends keyof QenCommands>(command: C, ...rest: QenInvokeRest<C>): Promise<QenCommands[C]["reply"]>;

  /**
   * Calls a native command as `invoke` does, but rejects with a {@link QenError}: the same text as
   * its `message`, and its `code`.
   */
  call<C extends keyof QenCommands>(command: C, ...rest: QenInvokeRest<C>): Promise<QenCommands[C]["reply"]>;

  /**
   * Calls `handler` with the payload of each `event` sent to this page, until the page changes or
   * the returned function is called. Listening and stopping are permission-checked like commands.
   */
  listen<E extends keyof QenEvents>(event: E, handler: (payload: QenEvents[E]) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    /** The page-side API of QEN desktop; not replaceable by page scripts. Absent outside the
     * desktop app. */
    readonly qen?: QenApi;
  }
  const qen: QenApi | undefined;
}
