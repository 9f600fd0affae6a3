// The page-side API, window.qen. The toolkit injects this script at document start into the top
// frame of every view, before any script of the page runs. It holds nothing secret: it only hands
// each call to the bridge's trusted half, which runs in a script world of its own (see
// qen-bridge-world.js), as a "qen:call" event on the document, and takes the answer from a
// "qen:reply" event. A page that patches what this script uses spoils only its own calls.
//
// A body of bytes larger than a piece goes as its size on the call and then, when the trusted half
// asks for it (only a few go at once), piece by piece, each copied into one buffer used again for
// every piece: an event's detail is copied into the other
// world whole, through a serialised form, so one 50 MB detail cost 100 MB there at once.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'qen')) return;

  // Taken before any page script runs, so that page scripts which replace these later do not
  // change the calls of this API.
  const doc = document;
  const CustomEventType = window.CustomEvent;
  const PromiseType = window.Promise;
  const ErrorType = window.Error;
  const defineProperty = Object.defineProperty;
  const HeadersType = window.Headers;
  const apply = Reflect.apply;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const addEventListener = EventTarget.prototype.addEventListener;
  const headersForEach = HeadersType.prototype.forEach;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const toTag = Object.prototype.toString;
  const blobBytes = Blob.prototype.arrayBuffer;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const ArrayBufferType = ArrayBuffer;
  const Uint8ArrayType = Uint8Array;
  const setBytes = Uint8Array.prototype.set;
  const subarray = Uint8Array.prototype.subarray;
  const min = Math.min;
  const pieceSize = 1024 * 1024;
  const listeners = new Map();
  const pending = new Map();
  // Bodies sent in pieces that wait for their turn, by call id.
  const unsent = new Map();
  let nextId = 1;
  let nextCall = 1;
  // Names this document to the native side, which keeps one page's listeners per view: the first
  // listen of a new page drops those of the page before, and events carry the name so that a
  // page never handles another page's.
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);

  function isBlob(value) {
    const tag = apply(toTag, value, []);
    return tag === '[object Blob]' || tag === '[object File]';
  }

  // The answer of the trusted half: the endpoint's status and text, or status 0 and the text of
  // why no request was made or answered; for a failure also its code.
  apply(addEventListener, doc, [
    'qen:reply',
    (event) => {
      const detail = event.detail;
      if (detail === null || typeof detail !== 'object') return;
      const id = detail.id;
      const settle = apply(mapGet, pending, [id]);
      if (!settle) return;
      apply(mapDelete, pending, [id]);
      // A call refused before its turn came never sends its body.
      apply(mapDelete, unsent, [id]);
      settle(detail.status, detail.text, detail.code);
    },
  ]);

  // `reject` gets the error's text and its code.
  function settleWith(resolve, reject, status, text, code) {
    if (typeof text !== 'string') text = '';
    if (typeof code !== 'string' || code === '') code = 'failed';
    if (status === 0) return reject(text, code);
    let value;
    try {
      value = text === '' ? null : parse(text);
    } catch (e) {
      return status >= 200 && status < 300 ? reject('invalid reply', 'failed') : reject(text, code);
    }
    if (status >= 200 && status < 300) return resolve(value);
    reject(typeof value === 'string' ? value : text, code);
  }

  // A failure as `call` rejects with it: an Error of this page whose message is the text `invoke`
  // rejects with, and whose `code` says which failure it is.
  function codedError(text, code) {
    const error = new ErrorType(text);
    defineProperty(error, 'code', {value: code, enumerable: true});
    return error;
  }

  function invoke(command, args, options) {
    return send(command, args, options, (reject) => (text) => reject(text));
  }

  function call(command, args, options) {
    return send(command, args, options, (reject) => (text, code) => reject(codedError(text, code)));
  }

  // `rejecting(reject)` makes the function that rejects the call with a failure's text and code.
  async function send(command, args, options, rejecting) {
    // Header pairs of plain strings: that is all that crosses to the other world.
    const pairs = [];
    const seen = (name) => {
      for (let i = 0; i < pairs.length; i++) if (pairs[i][0] === name) return true;
      return false;
    };
    if (options && options.headers) {
      const headers = new HeadersType(options.headers);
      apply(headersForEach, headers, [(value, name) => (pairs[pairs.length] = [name, value])]);
    }
    let body;
    if (args instanceof ArrayBuffer || isView(args)) {
      body = args;
    } else if (args !== null && typeof args === 'object' && isBlob(args)) {
      // A Blob does not cross to the other world (it arrives there as null): its bytes do.
      if (args.type && !seen('content-type')) pairs[pairs.length] = ['content-type', String(args.type)];
      body = await apply(blobBytes, args, []);
    } else {
      body = stringify(args === undefined ? {} : args);
      if (!seen('content-type')) pairs[pairs.length] = ['content-type', 'application/json'];
    }
    if (!seen('content-type')) pairs[pairs.length] = ['content-type', 'application/octet-stream'];
    const id = nextCall++;
    return new PromiseType((resolve, reject) => {
      const fail = rejecting(reject);
      apply(mapSet, pending, [id, (status, text, code) => settleWith(resolve, fail, status, text, code)]);
      const name = String(command);
      if (typeof body === 'string' || body.byteLength <= pieceSize) {
        const detail = {id, command: name, body, headers: pairs};
        apply(dispatchEvent, doc, [new CustomEventType('qen:call', {detail})]);
        return;
      }
      const bytes =
        body instanceof ArrayBufferType
          ? new Uint8ArrayType(body)
          : new Uint8ArrayType(body.buffer, body.byteOffset, body.byteLength);
      const size = bytes.length;
      // Sent when the trusted half asks for it: at once, or when the call's turn has come.
      apply(mapSet, unsent, [id, bytes]);
      const call = {id, command: name, size, headers: pairs};
      apply(dispatchEvent, doc, [new CustomEventType('qen:call', {detail: call})]);
    });
  }

  // The trusted half asks for a body's pieces. The other world copies each piece while its event
  // is dispatched, so the buffer is free again for the next one.
  apply(addEventListener, doc, [
    'qen:send',
    (event) => {
      const detail = event.detail;
      if (detail === null || typeof detail !== 'object') return;
      const id = detail.id;
      const bytes = apply(mapGet, unsent, [id]);
      if (!bytes) return;
      apply(mapDelete, unsent, [id]);
      const size = bytes.length;
      const piece = new ArrayBufferType(pieceSize);
      const into = new Uint8ArrayType(piece);
      for (let at = 0, index = 0; at < size; at += pieceSize, index++) {
        const length = min(pieceSize, size - at);
        apply(setBytes, into, [apply(subarray, bytes, [at, at + length])]);
        const pieceDetail = {id, index, body: piece, length};
        apply(dispatchEvent, doc, [new CustomEventType('qen:piece', {detail: pieceDetail})]);
      }
    },
  ]);

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen: the handler is not a function';
    const name = String(event);
    const id = nextId++;
    let handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = new Map()));
    handlers.set(id, handler);
    try {
      await invoke('listen', {event: name, id, page});
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    return async () => {
      const current = listeners.get(name);
      if (!current || !current.delete(id)) return;
      await invoke('unlisten', {event: name, id, page});
    };
  }

  function dispatch(target, event, payload) {
    if (target !== page) return;
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of Array.from(handlers.values())) {
      try {
        handler(payload);
      } catch (e) {
        setTimeout(() => {
          throw e;
        });
      }
    }
  }

  const api = Object.freeze({invoke, call, listen});
  Object.defineProperty(window, 'qen', {value: api, writable: false, configurable: false, enumerable: true});
  Object.defineProperty(window, '__qen_dispatch', {value: dispatch, writable: false, configurable: false});
})();
