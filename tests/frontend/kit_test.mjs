// The developer kit against the page-side declarations: it has a function for every command a
// server page may call (every command but the built-in pages' own), each calling `qen.invoke` with
// the command's exact name and argument keys, and it hands back what invoke answers.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const declarations = readFileSync(new URL('../../js/qen-desktop.d.ts', import.meta.url), 'utf8');
const block = declarations.slice(declarations.indexOf('export interface QenCommands {'));
const server_page_commands = new Map();
for (const [, doc, name, args] of block.matchAll(/\/\*\*((?:(?!\*\/)[\s\S])*)\*\/\n  ([a-z_]+): \{ args: (.*?); reply: /g)) {
  if (/Built-in (setup|error) page only/.test(doc)) continue;
  // null: the command takes the bytes themselves.
  let keys = null;
  if (args === 'Record<string, never>') keys = [];
  else if (args.startsWith('{')) keys = [...args.matchAll(/([a-zA-Z_]+)\??:/g)].map((m) => m[1]).sort();
  server_page_commands.set(name, keys);
}
assert.ok(server_page_commands.size > 0, 'no commands found in qen-desktop.d.ts');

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
const uses = [
  () => kit.chooseServer(),
  () => kit.signInInBrowser('https://docs.example.org/api/auth/mobile/start'),
  () => kit.openUrl('https://example.org/'),
  () => kit.webAppsKept(),
  () => kit.webAppFiles('viewer'),
  () => kit.installWebApp('viewer', 'https://docs.example.org/apps/viewer/'),
  () => kit.webAppPlace('viewer', 'dezara://viewer/', { x: 1, y: 2, width: 3, height: 4 }),
  () => kit.webAppClose('viewer'),
  () => kit.forgetWebApp('viewer'),
  () => kit.openDocument(bytes, { id: 'd-1', version: '2', fileName: 'Bericht März 50%.pdf' }),
];
for (const use of uses) assert.match(await use(), /^reply of /);

const called = new Map(calls.filter((c) => c.command).map((c) => [c.command, c]));
assert.deepEqual([...called.keys()].sort(), [...server_page_commands.keys()].sort());
for (const [name, keys] of server_page_commands) {
  const call = called.get(name);
  if (keys === null) {
    assert.equal(call.args, bytes, `${name} sends the bytes themselves`);
  } else {
    assert.deepEqual(Object.keys(call.args).sort(), keys, `${name}'s argument keys`);
  }
}
assert.deepEqual(called.get('open_document').options.headers, {
  'x-qen-document': 'd-1',
  'x-qen-version': '2',
  'x-qen-file-name': 'Bericht%20M%C3%A4rz%2050%25.pdf',
});
assert.equal(called.get('web_app_place').args.bounds.width, 3);

const handler = () => {};
await kit.onBrowserSignIn(handler);
assert.deepEqual(calls.at(-1), { event: 'browser-sign-in', handler });

// Outside the desktop app, and for arguments that cannot be sent, every function rejects with a
// text and never throws: `kit.openUrl(x).catch(show)` must hold in a plain browser.
const everyUse = [...uses, () => kit.onBrowserSignIn(handler)];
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
for (const use of everyUse) assert.equal(await rejection(use), kit.notInDesktopApp);
console.log(`developer kit: ${server_page_commands.size} commands checked`);
