// The developer kit's failures: a QenError with the app's text and code, its text still what
// `String(error)` gives; an app without codes (no `qen.call`) still gives the text, as "failed".
import assert from 'node:assert/strict';

const kit = await import('../../js/qen.mjs');

const rejection = (promise) => promise.then((value) => assert.fail(`resolved with ${value}`), (e) => e);
const coded = (text, code) => Object.assign(new Error(text), { code });

// [what window.qen.call rejects with, the code the kit's error has]
const cases = [
  [coded('invalid url', 'invalid-url'), 'invalid-url'],
  [coded('no-app: Operation not supported', 'no-app'), 'no-app'],
  [coded('not allowed: open_url', 'not-allowed'), 'not-allowed'],
  [coded('Load failed', 'no-reply'), 'no-reply'],
  [coded('odd', ''), 'failed'],
  [new TypeError('a header the engine refuses'), 'failed'],
];
for (const [thrown, code] of cases) {
  const sent = [];
  globalThis.qen = {
    invoke: async () => assert.fail('invoke is for apps without call'),
    call: async (command, args, options) => {
      sent.push({ command, args, options });
      throw thrown;
    },
    listen: async () => async () => {},
  };
  const error = await rejection(kit.openUrl('x'));
  assert.ok(error instanceof kit.QenError, `${thrown.message}: ${error}`);
  assert.ok(error instanceof Error);
  assert.equal(error.code, code, thrown.message);
  assert.equal(error.message, thrown.message);
  assert.equal(String(error), thrown.message);
  assert.equal(`${error}`, thrown.message);
  assert.deepEqual(sent, [{ command: 'open_url', args: { url: 'x' }, options: undefined }]);
}

// The hand-written document function takes the same way, headers and all.
globalThis.qen = {
  invoke: async () => assert.fail('invoke is for apps without call'),
  call: async (command, args, options) => {
    assert.equal(command, 'open_document');
    assert.equal(options.headers['x-qen-document'], 'd-1');
    throw coded('not-a-document', 'not-a-document');
  },
  listen: async () => async () => {},
};
const refused = await rejection(kit.openDocument(new ArrayBuffer(1), { id: 'd-1', version: '1', fileName: 'a.exe' }));
assert.equal(refused.code, 'not-a-document');

// An app that has only invoke, which rejects with the text.
globalThis.qen = {
  invoke: async () => Promise.reject('invalid url'),
  listen: async () => async () => {},
};
const old = await rejection(kit.openUrl('x'));
assert.ok(old instanceof kit.QenError);
assert.equal(old.code, 'failed');
assert.equal(String(old), 'invalid url');
globalThis.qen = { call: async () => 'value', invoke: async () => assert.fail('call is there'), listen: async () => {} };
assert.equal(await kit.webAppsKept(), 'value');
console.log(`developer kit: ${cases.length + 2} failures checked`);
