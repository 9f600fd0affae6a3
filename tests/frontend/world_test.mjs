// The bridge's trusted half (js/qen-bridge-world.js) on its own, with the page's world simulated:
// two realms with built-ins of their own and one document between them, whose events hand a
// listener of the other world a copy of plain data made of that world's objects, as the engine's
// script worlds do (ArrayBuffers and views intact, a Blob as null, a detail that cannot be copied
// as null). Here every way a request can end (an answer, a refusal, a failure at once or later, a
// body that fails) and every order of pieces is one line of a table; in the engine only the happy
// paths can be driven, and those the program's own tests drive already.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import test from 'node:test';
import v8 from 'node:v8';
import vm from 'node:vm';

// The engine has ArrayBuffer.prototype.transfer, which lets the world give large bodies back at
// once; Node 20 has it behind a flag (realms made from here on).
v8.setFlagsFromString('--harmony-rab-gsab-transfer');

const read = (name) => readFileSync(new URL(`../../js/${name}`, import.meta.url), 'utf8');
const secret = 'secret-of-this-run';
const worldSource = read('qen-bridge-world.js').replace('@@QEN_BRIDGE_TOKEN@@', secret);
const pageSource = read('qen-bridge.js');
const endpoint = 'qen://localhost/_qen/ipc/';
const pieceSize = 1024 * 1024;

const unhandled = [];
process.on('unhandledRejection', (reason) => unhandled.push(reason));

const tagOf = (value) => Object.prototype.toString.call(value);

// `value` copied into `realm` as structured cloning copies it; throws for what it cannot copy.
function copyInto(value, realm, seen = new Map()) {
  if (typeof value === 'function' || typeof value === 'symbol') throw new Error('cannot be copied');
  if (value === null || typeof value !== 'object') return value;
  if (seen.has(value)) return seen.get(value);
  const tag = tagOf(value);
  if (tag === '[object Blob]' || tag === '[object File]') return null;
  if (tag === '[object ArrayBuffer]') {
    const copy = new realm.ArrayBuffer(value.byteLength);
    new realm.Uint8Array(copy).set(new Uint8Array(value));
    seen.set(value, copy);
    return copy;
  }
  if (ArrayBuffer.isView(value)) {
    const buffer = copyInto(value.buffer, realm, seen);
    const kind = tag.slice(8, -1);
    const copy =
      kind === 'DataView'
        ? new realm.DataView(buffer, value.byteOffset, value.byteLength)
        : new realm[kind](buffer, value.byteOffset, value.length);
    seen.set(value, copy);
    return copy;
  }
  const copy = Array.isArray(value) ? new realm.Array() : new realm.Object();
  seen.set(value, copy);
  for (const key of Object.keys(value)) copy[key] = copyInto(value[key], realm, seen);
  return copy;
}

// One frame: its document as each world sees it, and what crossed between them.
// The engine's answer as the world reads it: its status, whether that is a success, the header in
// which the program names a failure's code, and the body (a text, or how reading it ends).
const response = (status, body, code = null) => ({
  status,
  ok: status >= 200 && status < 300,
  headers: { get: (name) => (name.toLowerCase() === 'x-qen-error-code' ? code : null) },
  text: typeof body === 'function' ? body : async () => body,
});

class Frame {
  constructor({ withPageApi = false } = {}) {
    this.listeners = [];
    this.reported = [];  // exceptions thrown by listeners, with the world they belong to
    this.fromWorld = [];  // every event the trusted world dispatched, as it made it
    this.fetches = [];
    this.world = this.realm('world', worldSource, {
      fetch: (url, init) => this.fetched(url, init),
    });
    this.page = this.realm('page', withPageApi ? pageSource : '', { Blob });
  }

  realm(name, source, globals) {
    const context = vm.createContext({});
    const realm = vm.runInContext('globalThis', context);
    Object.assign(realm, globals, { setTimeout, __host: this.host(name) });
    vm.runInContext(
      `(() => {
        const host = globalThis.__host;
        delete globalThis.__host;
        class EventTarget {
          addEventListener(type, listener) { host.listen(globalThis, String(type), listener); }
          dispatchEvent(event) { return host.dispatch(globalThis, event); }
        }
        class CustomEvent {
          constructor(type, init) {
            this.type = String(type);
            this.detail = init && init.detail !== undefined ? init.detail : null;
          }
        }
        // This world's own, so that its errors are this world's.
        class Headers {
          #headers;
          constructor(init) {
            try { this.#headers = new host.Headers(init); } catch (e) { throw new TypeError(String(e.message)); }
          }
          set(name, value) {
            try { this.#headers.set(name, value); } catch (e) { throw new TypeError(String(e.message)); }
          }
          forEach(each) { this.#headers.forEach(each); }
          get(name) { return this.#headers.get(name); }
        }
        Object.assign(globalThis, {EventTarget, CustomEvent, Headers, window: globalThis, self: globalThis});
        globalThis.document = new EventTarget();
      })();`,
      context,
    );
    realm.name = name;
    vm.runInContext(source, context);
    return realm;
  }

  host(name) {
    return {
      Headers,
      listen: (realm, type, listener) => this.listeners.push({ realm, type, listener }),
      dispatch: (realm, event) => {
        const { type, detail } = event;
        if (realm.name === 'world') this.fromWorld.push({ type, detail });
        for (const { realm: to, type: listened, listener } of [...this.listeners]) {
          if (listened !== type) continue;
          let seen = event;
          if (to !== realm) {
            let copy = null;
            try {
              copy = copyInto(detail, to);
            } catch (e) {
              // The other world gets null for a detail it cannot have.
            }
            seen = new to.CustomEvent(type, { detail: copy });
          }
          try {
            listener.call(to.document, seen);
          } catch (error) {
            this.reported.push({ world: to.name, error });
          }
        }
        return true;
      },
      name,
    };
  }

  // The engine's fetch: it copies the body before it returns; the test answers later.
  fetched(url, init) {
    const body = init.body;
    const record = {
      url,
      method: init.method,
      cache: init.cache,
      credentials: init.credentials,
      bridge: init.headers.get('x-qen-bridge'),
      contentType: init.headers.get('content-type'),
      body: typeof body === 'string' ? body : new Uint8Array(ArrayBuffer.isView(body) ? body.slice().buffer : body.slice(0)),
      given: body,
    };
    this.fetches.push(record);
    if (this.onFetch) return this.onFetch(record);
    return new Promise((resolve, reject) => {
      record.answer = (status, text, code) => resolve(response(status, text, code));
      record.fail = (error) => reject(error);
    });
  }

  // A call as the page's world hands it over.
  call(detail) {
    this.page.document.dispatchEvent(new this.page.CustomEvent('qen:call', { detail }));
  }
  piece(detail) {
    this.page.document.dispatchEvent(new this.page.CustomEvent('qen:piece', { detail }));
  }
  on(type, listener) {
    this.page.document.addEventListener(type, listener);
  }
  replies(id) {
    return this.fromWorld.filter((e) => e.type === 'qen:reply' && (id === undefined || e.detail.id === id));
  }
  sends() {
    return this.fromWorld.filter((e) => e.type === 'qen:send').map((e) => e.detail.id);
  }
}

// The next turns of the event loop: replies go out from promise jobs, a gathering ends in a timer.
const turns = async (count = 3) => {
  for (let i = 0; i < count; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const plainReply = (detail, id) => {
  assert.deepEqual(Object.keys(detail).sort(), ['code', 'id', 'status', 'text'], 'a reply holds id, status, text and code only');
  assert.equal(detail.id, id);
  assert.equal(typeof detail.status, 'number');
  assert.equal(typeof detail.text, 'string');
  assert.ok(detail.code === null || typeof detail.code === 'string', 'the code is a text or null');
};

// After every test: nothing of the trusted world reached the page by a rejection or a throw, and
// no event it dispatched carried the secret.
const checkNothingLeaked = (frame) => {
  assert.deepEqual(unhandled, [], 'a rejection was left unhandled');
  assert.deepEqual(frame.reported.filter((r) => r.world === 'world'), [], 'a listener of the world threw');
  for (const { type, detail } of frame.fromWorld) {
    assert.ok(type === 'qen:reply' || type === 'qen:send', `the world dispatched ${type}`);
    assert.ok(!JSON.stringify(detail).includes(secret), `the secret crossed in ${type}`);
  }
};

test('takes a call only as plain data of the kinds it knows, and sends it with its own secret', async () => {
  const sent = 'sent';
  const invalid = 'invalid call';
  const ignored = 'ignored';
  const refused = 'refused';  // the engine's own text for a header it refuses
  const call = (more) => ({ id: 1, command: 'server_info', body: '{}', headers: [], ...more });
  const headers = (count) => Array.from({ length: count }, (_, i) => [`x-h${i}`, 'v']);
  // [what, detail, outcome]
  const cases = [
    ['a text body', call({ headers: [['content-type', 'application/json']] }), sent],
    ['bytes', call({ body: new Uint8Array([1, 2, 3]).buffer }), sent],
    ['a view of bytes', call({ body: new Uint8Array([1, 2, 3]).subarray(1) }), sent],
    ['as many headers as it takes', call({ headers: headers(32) }), sent],
    ['a bridge header of the page, which the secret replaces', call({ headers: [['x-qen-bridge', 'forged']] }), sent],
    ['a command that would leave the endpoint', call({ command: '../a/b?c#d' }), sent],
    ['no detail', null, ignored],
    ['a detail of text', 'call', ignored],
    ['no id', call({ id: undefined }), ignored],
    ['an id of text', call({ id: '1' }), ignored],
    ['a detail that cannot be copied', call({ then() {} }), ignored],
    ['a command of a number', call({ command: 7 }), invalid],
    ['a body of an object', call({ body: { a: 1 } }), invalid],
    ['a Blob body, which arrives as null', call({ body: new Blob(['x']) }), invalid],
    ['a body of a number', call({ body: 5 }), invalid],
    ['headers that are no list', call({ headers: { a: 'b' } }), invalid],
    ['one header too many', call({ headers: headers(33) }), invalid],
    ['a header value of a number', call({ headers: [['x-a', 1]] }), invalid],
    ['a header pair of one', call({ headers: [['x-a']] }), invalid],
    ['a header name the engine refuses', call({ headers: [['bad name', 'v']] }), refused],
    ['neither body nor size', call({ body: undefined }), invalid],
    ['a size of zero', call({ body: undefined, size: 0 }), invalid],
    ['a negative size', call({ body: undefined, size: -1 }), invalid],
    ['a size of a fraction', call({ body: undefined, size: 1.5 }), invalid],
    ['a size beyond the safe integers', call({ body: undefined, size: 2 ** 53 }), invalid],
    ['a size of text', call({ body: undefined, size: '10' }), invalid],
  ];
  for (const [what, detail, outcome] of cases) {
    const frame = new Frame();
    frame.call(detail);
    await turns();
    if (outcome === sent) {
      assert.equal(frame.fetches.length, 1, `${what}: not sent`);
      const [fetched] = frame.fetches;
      assert.equal(fetched.url, endpoint + encodeURIComponent(detail.command), what);
      assert.equal(fetched.method, 'POST', what);
      assert.equal(fetched.credentials, 'omit', what);
      assert.equal(fetched.cache, 'no-store', what);
      assert.equal(fetched.bridge, secret, `${what}: the bridge header`);
      const expected =
        typeof detail.body === 'string' ? detail.body : new Uint8Array(ArrayBuffer.isView(detail.body) ? detail.body.slice().buffer : detail.body);
      assert.deepEqual(fetched.body, expected, `${what}: the body`);
      assert.equal(frame.replies().length, 0, `${what}: answered before the endpoint`);
      fetched.answer(200, '"ok"');
      await turns();
      assert.equal(frame.replies(1).length, 1, `${what}: no reply`);
      assert.equal(frame.replies(1)[0].detail.text, '"ok"', what);
    } else {
      assert.equal(frame.fetches.length, 0, `${what}: sent`);
      const replies = frame.replies();
      if (outcome === ignored) {
        assert.equal(replies.length, 0, `${what}: answered`);
      } else {
        assert.equal(replies.length, 1, `${what}: not answered once`);
        plainReply(replies[0].detail, 1);
        assert.equal(replies[0].detail.status, 0, what);
        if (outcome === invalid) assert.equal(replies[0].detail.text, invalid, what);
        else assert.ok(replies[0].detail.text !== '' && replies[0].detail.text !== invalid, `${what}: ${replies[0].detail.text}`);
      }
    }
    checkNothingLeaked(frame);
  }
});

test('hands back only the status, a text and a code, whichever way the request ends', async () => {
  // [what, how the request ends in the world's own realm, the reply's status, text and code]
  const cases = [
    ['an answer', (r) => r.answer(200, '"ok"'), 200, '"ok"', null],
    ['a refusal', (r) => r.answer(403, '"not allowed"', 'not-allowed'), 403, '"not allowed"', 'not-allowed'],
    ['a failure without its code', (r) => r.answer(500, '"broken"'), 500, '"broken"', 'failed'],
    ['an empty answer', (r) => r.answer(200, ''), 200, '', null],
    ['a failed load', (r, world) => r.fail(new world.TypeError('Load failed')), 0, 'Load failed', 'no-reply'],
    ['a failure that is no Error', (r) => r.fail('gone'), 0, 'the call failed', 'no-reply'],
    ['a failure with no text', (r, world) => r.fail(Object.assign(new world.Error(), { message: 5 })), 0, 'the call failed', 'no-reply'],
    [
      'a failure whose text throws',
      (r, world) => {
        const error = new world.Error();
        Object.defineProperty(error, 'message', { get: () => { throw new world.Error('again'); } });
        r.fail(error);
      },
      0,
      'the call failed',
      'no-reply',
    ],
    ['a body that fails', (r, world) => r.answerWith(response(200, async () => { throw new world.TypeError('aborted'); })), 0, 'aborted', 'no-reply'],
    ['a body that fails with no Error', (r) => r.answerWith(response(200, () => Promise.reject(null))), 0, 'the call failed', 'no-reply'],
  ];
  for (const [what, end, status, text, code] of cases) {
    const frame = new Frame();
    frame.onFetch = (record) =>
      new Promise((resolve, reject) => {
        record.answer = (s, t, c) => resolve(response(s, t, c));
        record.answerWith = resolve;
        record.fail = reject;
      });
    frame.call({ id: 4, command: 'x', body: '{}', headers: [] });
    await turns();
    end(frame.fetches[0], frame.world);
    await turns();
    const replies = frame.replies();
    assert.equal(replies.length, 1, `${what}: not answered once`);
    plainReply(replies[0].detail, 4);
    assert.equal(replies[0].detail.status, status, what);
    assert.equal(replies[0].detail.text, text, what);
    assert.equal(replies[0].detail.code, code, what);
    checkNothingLeaked(frame);
  }

  // A fetch that throws at once (a request the engine refuses to make) ends the same way.
  const frame = new Frame();
  frame.onFetch = () => {
    throw new frame.world.TypeError('refused');
  };
  frame.call({ id: 5, command: 'x', body: '{}', headers: [] });
  await turns();
  assert.deepEqual(frame.replies(5).map((r) => [r.detail.status, r.detail.text]), [[0, 'refused']]);
  checkNothingLeaked(frame);
});

test('a page listener that throws on a reply harms neither the world nor the next call', async () => {
  const frame = new Frame();
  frame.on('qen:reply', () => {
    throw new Error('the page fails');
  });
  frame.onFetch = async () => response(200, 'null');
  frame.call({ id: 1, command: 'x', body: '{}', headers: [] });
  await turns();
  frame.call({ id: 2, command: 'x', body: '{}', headers: [] });
  await turns();
  assert.equal(frame.replies(2).length, 1);
  assert.deepEqual(frame.reported.map((r) => r.world), ['page', 'page']);
  checkNothingLeaked(frame);
});

test('the page API hands a large body over in pieces and gets the answer', async () => {
  const frame = new Frame({ withPageApi: true });
  const pieces = [];
  frame.on('qen:piece', (event) => pieces.push(event.detail.length));
  frame.onFetch = async (record) => response(200, JSON.stringify(record.body.length));
  const { qen } = frame.page;
  // [what, body size, the pieces it goes in]
  const cases = [
    ['a small body', 3, []],
    ['a body of exactly one piece', pieceSize, []],
    ['a body of a piece and a byte', pieceSize + 1, [pieceSize, 1]],
    ['a body of a few pieces', 2.5 * pieceSize, [pieceSize, pieceSize, pieceSize / 2]],
  ];
  for (const [what, size, expected] of cases) {
    frame.fetches.length = 0;
    pieces.length = 0;
    // The page's own bytes, as a page hands them to its API.
    const bytes = new frame.page.Uint8Array(size);
    for (let i = 0; i < size; i += 4093) bytes[i] = (i / 4093) % 251;
    bytes[size - 1] = 7;
    const answer = await qen.invoke('open_document', bytes.buffer, { headers: { 'x-qen-document': 'd' } });
    assert.equal(answer, size, what);
    assert.deepEqual(pieces, expected, `${what}: pieces`);
    assert.equal(frame.fetches.length, 1, what);
    assert.deepEqual(frame.fetches[0].body, new Uint8Array(bytes), `${what}: the bytes`);
    assert.equal(frame.fetches[0].contentType, 'application/octet-stream', what);
    // What the world held of a large body is given back as soon as the engine has its copy.
    if (size >= 64 * 1024) assert.equal(frame.fetches[0].given.byteLength, 0, `${what}: kept after the fetch`);
  }
  checkNothingLeaked(frame);
});

test('only two bodies in pieces are under way at once; the others take their turn in order', async () => {
  const frame = new Frame({ withPageApi: true });
  const { qen } = frame.page;
  const big = () => new frame.page.ArrayBuffer(pieceSize + 10);
  const outcomes = [];
  const calls = [1, 2, 3, 4].map((n) =>
    qen.invoke(`c${n}`, big()).then(
      (value) => outcomes.push([n, value]),
      (text) => outcomes.push([n, `rejected: ${text}`]),
    ),
  );
  await turns();
  assert.deepEqual(frame.sends(), [1, 2], 'asked for more than two bodies at once');
  assert.equal(frame.fetches.length, 2);
  // A failed call gives its turn back as an answered one does.
  frame.fetches[1].fail(new frame.world.TypeError('Load failed'));
  await turns();
  assert.deepEqual(frame.sends(), [1, 2, 3]);
  frame.fetches[0].answer(200, '"first"');
  await turns();
  assert.deepEqual(frame.sends(), [1, 2, 3, 4]);
  frame.fetches[2].answer(200, '3');
  frame.fetches[3].answer(500, '"broken"');
  await Promise.all(calls);
  assert.deepEqual(outcomes.sort(), [[1, 'first'], [2, 'rejected: Load failed'], [3, 3], [4, 'rejected: broken']]);
  checkNothingLeaked(frame);
});

test('takes pieces only in turn, within their buffer and the size, while it asks for them', async () => {
  const size = 10;
  const buffer = (bytes) => new Uint8Array(bytes).buffer;
  const ten = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9];
  // [what, the pieces the page sends for call 1 when asked, whether they come later, the outcome]
  const cases = [
    ['the whole body in two pieces', [[0, buffer(ten.slice(0, 6)), 6], [1, buffer(ten.slice(6)), 4]], false, 'sent'],
    ['pieces shorter than their buffers', [[0, buffer([...ten.slice(0, 6), 99]), 6], [1, buffer([...ten.slice(6), 99, 99]), 4]], false, 'sent'],
    ['a piece out of turn', [[1, buffer(ten), 10]], false, 'invalid call'],
    ['a piece given twice', [[0, buffer(ten.slice(0, 5)), 5], [0, buffer(ten.slice(5)), 5]], false, 'invalid call'],
    ['a view instead of a buffer', [[0, new Uint8Array(ten), 10]], false, 'invalid call'],
    ['a piece of text', [[0, 'abcdefghij', 10]], false, 'invalid call'],
    ['a length beyond the piece', [[0, buffer(ten.slice(0, 4)), 10]], false, 'invalid call'],
    ['more than the size', [[0, buffer([...ten, 10]), 11]], false, 'invalid call'],
    ['a length of zero', [[0, buffer(ten), 0]], false, 'invalid call'],
    ['a length of a fraction', [[0, buffer(ten), 9.5]], false, 'invalid call'],
    ['too few bytes', [[0, buffer(ten.slice(0, 6)), 6]], false, 'invalid call'],
    ['no pieces', [], false, 'invalid call'],
    ['the pieces after it asked', [[0, buffer(ten), 10]], true, 'invalid call'],
  ];
  for (const [what, pieces, later, outcome] of cases) {
    const frame = new Frame();
    const give = () => {
      for (const [index, body, length] of pieces) frame.piece({ id: 1, index, body, length });
    };
    frame.on('qen:send', (event) => {
      if (event.detail.id !== 1) return;
      if (later) setTimeout(give, 0);
      else give();
    });
    frame.call({ id: 1, command: 'open_document', size, headers: [] });
    await turns();
    if (outcome === 'sent') {
      assert.equal(frame.replies().length, 0, `${what}: ${JSON.stringify(frame.replies())}`);
      assert.equal(frame.fetches.length, 1, what);
      assert.deepEqual(frame.fetches[0].body, new Uint8Array(ten), `${what}: the bytes`);
      frame.fetches[0].answer(200, 'null');
      await turns();
    } else {
      assert.equal(frame.fetches.length, 0, `${what}: sent`);
    }
    const replies = frame.replies(1);
    assert.equal(replies.length, 1, `${what}: not answered once`);
    plainReply(replies[0].detail, 1);
    if (outcome !== 'sent') assert.deepEqual([replies[0].detail.status, replies[0].detail.text], [0, outcome], what);
    // Pieces for a call that has ended, or that never asked for any, change nothing.
    frame.piece({ id: 1, index: 0, body: buffer(ten), length: 10 });
    frame.piece({ id: 9, index: 0, body: buffer(ten), length: 10 });
    await turns();
    assert.equal(frame.replies().length, 1, `${what}: a late piece was answered`);
    // The call's turn was given back: the next two are both asked for their pieces at once.
    frame.call({ id: 2, command: 'x', size, headers: [] });
    frame.call({ id: 3, command: 'x', size, headers: [] });
    assert.deepEqual(frame.sends().slice(-2), [2, 3], `${what}: the turn was kept`);
    await turns();
    checkNothingLeaked(frame);
  }
});

test('a size no buffer can hold is answered with the engine\'s text and gives its turn back', async () => {
  const frame = new Frame();
  frame.call({ id: 1, command: 'open_document', size: 2 ** 52, headers: [] });
  await turns();
  const replies = frame.replies(1);
  assert.equal(replies.length, 1);
  plainReply(replies[0].detail, 1);
  assert.equal(replies[0].detail.status, 0);
  assert.ok(replies[0].detail.text.length > 0 && replies[0].detail.text !== 'the call failed', replies[0].detail.text);
  frame.call({ id: 2, command: 'x', size: 10, headers: [] });
  frame.call({ id: 3, command: 'x', size: 10, headers: [] });
  assert.deepEqual(frame.sends(), [2, 3]);
  await turns();
  checkNothingLeaked(frame);
});

test('lets go of a large body once the engine has it, and keeps a small one', async () => {
  // [what, body size, whether the world's copy is given back]
  const cases = [
    ['a small body', 64 * 1024 - 1, false],
    ['a large body', 64 * 1024, true],
  ];
  for (const [what, size, released] of cases) {
    const frame = new Frame();
    frame.call({ id: 1, command: 'open_document', body: new Uint8Array(size).fill(3).buffer, headers: [] });
    await turns();
    assert.equal(frame.fetches.length, 1, what);
    assert.equal(frame.fetches[0].body.length, size, `${what}: the engine's copy`);
    assert.equal(frame.fetches[0].given.byteLength, released ? 0 : size, what);
    checkNothingLeaked(frame);
  }
});
