// The developer kit: each function calls `qen.invoke` with its command's exact name and arguments
// (or, for a document, the bytes themselves and their headers) and hands back what invoke answers;
// events go through `qen.listen`. Which commands have a function is the generator's to say (the
// test unit.page_side_current); this is what the functions do when they run.
import assert from 'node:assert/strict';

const calls = [];
globalThis.qen = {
  invoke: async (command, args, options) => {
    calls.push({ command, args, options });
    return `reply of ${command}`;
  },
  listen: async (event, handler) => {
    calls.push({ event, handler });
    return async () => {};
  },
};
const kit = await import('../../js/qen.mjs');

const bytes = new Uint8Array([1, 2, 3]).buffer;
const bounds = { x: 1, y: 2, width: 3, height: 4 };
const start = 'https://docs.example.org/api/auth/mobile/start';
// [the call, the command it invokes, the arguments it sends]
const uses = [
  [() => kit.chooseServer(), 'choose_server', {}],
  [() => kit.signInInBrowser(start), 'sign_in_in_browser', { start }],
  [() => kit.openUrl('https://example.org/'), 'open_url', { url: 'https://example.org/' }],
  [() => kit.webAppsKept(), 'web_apps_kept', {}],
  [() => kit.webAppFiles('viewer'), 'web_app_files', { id: 'viewer' }],
  [() => kit.installWebApp('viewer', 'https://docs.example.org/apps/viewer/'), 'install_web_app',
    { id: 'viewer', url: 'https://docs.example.org/apps/viewer/' }],
  [() => kit.webAppPlace('viewer', 'dezara://viewer/', bounds), 'web_app_place',
    { id: 'viewer', url: 'dezara://viewer/', bounds }],
  // No bounds: null, which hides the view, rather than a missing key.
  [() => kit.webAppPlace('viewer', 'dezara://viewer/'), 'web_app_place', { id: 'viewer', url: 'dezara://viewer/', bounds: null }],
  [() => kit.webAppClose('viewer'), 'web_app_close', { id: 'viewer' }],
  [() => kit.forgetWebApp('viewer'), 'forget_web_app', { id: 'viewer' }],
  [() => kit.openDocument(bytes, { id: 'd-1', version: '2', fileName: 'Bericht März 50%.pdf' }), 'open_document', bytes],
];
for (const [use, command, args] of uses) {
  calls.length = 0;
  assert.equal(await use(), `reply of ${command}`);
  assert.equal(calls.length, 1, `${command}: one call`);
  assert.equal(calls[0].command, command);
  if (args === bytes) assert.equal(calls[0].args, bytes, `${command} sends the bytes themselves`);
  else assert.deepEqual(calls[0].args, args, `${command}'s arguments`);
  if (command === 'open_document') {
    assert.deepEqual(calls[0].options.headers, {
      'x-qen-document': 'd-1',
      'x-qen-version': '2',
      'x-qen-file-name': 'Bericht%20M%C3%A4rz%2050%25.pdf',
    });
  } else {
    assert.equal(calls[0].options, undefined, `${command} sends no options`);
  }
}

const handler = () => {};
await kit.onBrowserSignIn(handler);
assert.deepEqual(calls.at(-1), { event: 'browser-sign-in', handler });

// For arguments that cannot be sent every function rejects with a text, and outside the desktop app
// with a QenError; it never throws: `kit.openUrl(x).catch(show)` must hold in a plain browser.
const everyUse = [...uses.map(([use]) => use), () => kit.onBrowserSignIn(handler)];
async function rejection(use) {
  let promise;
  assert.doesNotThrow(() => {
    promise = use();
  });
  assert.ok(promise instanceof Promise, 'not a promise');
  return promise.then(
    (value) => assert.fail(`resolved with ${value}`),
    (text) => text,
  );
}
globalThis.qen = {
  invoke: () => {
    throw new TypeError('refused at once');
  },
  listen: () => {
    throw 'listen refused';
  },
};
for (const use of everyUse) {
  const text = await rejection(use);
  assert.ok(text === 'TypeError: refused at once' || text === 'listen refused', text);
}
globalThis.qen = { invoke: async () => null, listen: async () => async () => {} };
assert.match(await rejection(() => kit.openDocument(bytes)), /^TypeError/);
assert.match(await rejection(() => kit.openDocument(bytes, { id: 'd', version: '1', fileName: '\ud800' })), /^URIError/);

delete globalThis.qen;
assert.equal(kit.inDesktopApp(), false);
assert.equal(kit.notInDesktopApp, 'window.qen is missing: this page is not shown by the QEN desktop app');
for (const use of everyUse) {
  const error = await rejection(use);
  assert.ok(error instanceof kit.QenError, String(error));
  assert.equal(error.code, 'not-in-desktop-app');
  assert.equal(error.message, kit.notInDesktopApp);
  assert.equal(String(error), kit.notInDesktopApp);
}
console.log(`developer kit: ${uses.length} calls checked`);
