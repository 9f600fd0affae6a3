// The page-side API, window.qen. The toolkit injects this script at document start into the top
// frame of every view, before any script of the page runs.
(() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, 'qen')) return;

  // Calls go to the built-in origin, so the built-in pages reach it under their policy's 'self'.
  const endpoint = 'qen://localhost/_qen/ipc/';
  // A secret of this run, written in by the toolkit (one for the built-in pages, another for every
  // other page), sent with every call. It tells the toolkit a call comes from this script, whose
  // bodies are never of a kind the engine cannot hand over, and not from a page's own request;
  // a request in 'no-cors' mode cannot carry it at all. Kept in this closure only, and every
  // function that touches it is taken before any page script runs, so no page can read it.
  const token = '@@QEN_BRIDGE_TOKEN@@';

  // Taken before any page script runs: a page that later replaces these cannot see or change the
  // calls of this API.
  const fetchFn = window.fetch.bind(window);
  const HeadersType = window.Headers;
  const apply = Reflect.apply;
  const headersHas = HeadersType.prototype.has;
  const headersSet = HeadersType.prototype.set;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const toTag = Object.prototype.toString;
  const encode = encodeURIComponent;
  const blobBytes = Blob.prototype.arrayBuffer;
  const listeners = new Map();
  let nextId = 1;
  // Names this document to the native side, which keeps one page's listeners per view: the first
  // listen of a new page drops those of the page before, and events carry the name so that a
  // page never handles another page's.
  const page = Math.random().toString(36).slice(2) + Date.now().toString(36);

  function isBlob(value) {
    const tag = apply(toTag, value, []);
    return tag === '[object Blob]' || tag === '[object File]';
  }

  async function invoke(command, args, options) {
    const headers = new HeadersType(options && options.headers ? options.headers : undefined);
    const has = (name) => apply(headersHas, headers, [name]);
    const set = (name, value) => apply(headersSet, headers, [name, value]);
    let body;
    if (args instanceof ArrayBuffer || isView(args)) {
      body = args;
    } else if (args !== null && typeof args === 'object' && isBlob(args)) {
      // A Blob or File body sent to a private scheme crashes the engine's UI process: send its
      // bytes instead.
      if (args.type && !has('content-type')) set('content-type', args.type);
      body = await apply(blobBytes, args, []);
    } else {
      body = stringify(args === undefined ? {} : args);
      if (!has('content-type')) set('content-type', 'application/json');
    }
    if (!has('content-type')) set('content-type', 'application/octet-stream');
    set('x-qen-bridge', token);
    let response;
    try {
      response = await fetchFn(endpoint + encode(String(command)), {
        method: 'POST',
        body,
        headers,
        cache: 'no-store',
        credentials: 'omit',
      });
    } catch (e) {
      throw String((e && e.message) || e);
    }
    const text = await response.text();
    let value;
    try {
      value = text === '' ? null : parse(text);
    } catch (e) {
      throw response.ok ? 'invalid reply' : text;
    }
    if (response.ok) return value;
    throw typeof value === 'string' ? value : text;
  }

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

  const api = Object.freeze({invoke, listen});
  Object.defineProperty(window, 'qen', {value: api, writable: false, configurable: false, enumerable: true});
  Object.defineProperty(window, '__qen_dispatch', {value: dispatch, writable: false, configurable: false});
})();
