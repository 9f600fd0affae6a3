// The trusted half of the page-side API. The toolkit injects it at document start into every frame
// of every view, in a script world of its own: page scripts cannot see this world's objects, and
// its built-ins are its own, so nothing a page patches or defines changes what happens here.
//
// It takes the calls that window.qen (in the page's world) hands over as a "qen:call" event on the
// document, sends each as a fetch POST to the command endpoint with the secret of this run, and
// hands the answer back as a "qen:reply" event. An event's detail crosses between the worlds as a
// copy of plain data: strings, numbers and ArrayBuffers intact; a Blob arrives as null.
//
// A body larger than a piece comes as its size on the call and then, when this world asks for it
// with a "qen:send" event, as pieces ("qen:piece" events, dispatched in order while that event is
// dispatched), gathered here into one buffer:
// one large detail would be copied twice at once (a serialised form and this world's object),
// and the serialised form alone was 50 MB more at the peak of a 50 MB hand-over.
//
// The engine copies a fetch body into its request before fetch returns (measured: the bytes still
// arrive whole when the buffer is detached right after the call). So this world's copy of a large
// body, and every piece, is let go at once by detaching it, instead of waiting for a collection
// of this world's objects: until one runs, every hand-over of a 50 MB document left its 50 MB
// here, and collections came only every few hand-overs.
//
// Only a few bodies sent in pieces are under way at once; the others wait their turn here, as a
// call without its body, until one of those under way has been answered, and are then asked for
// their pieces with a "qen:send" event. Each body under way is held whole here and then by the
// engine until its command has read it: twenty 50 MB hand-overs at once otherwise held 1 GB more.
//
// Nothing of this world may reach the page: an unhandled rejection here would hand its Error to
// the page's "unhandledrejection" listeners, and through that object's constructor the page could
// run code in this world and read the secret. So every await sits inside a try, no listener can
// throw, and the page gets only strings and numbers back.
//
// A reply carries the endpoint's status and text and, for a failure, its code: the endpoint's own
// (its error-code header), or this world's for a call that was not made or not answered.
(() => {
  'use strict';
  // Tells the toolkit a call comes from here, and so that its body is plain bytes or text, never a
  // kind the engine cannot hand over. One for the built-in pages, another for every other page.
  const token = '@@QEN_BRIDGE_TOKEN@@';
  const endpoint = 'qen://localhost/_qen/ipc/';
  const doc = document;
  const isView = ArrayBuffer.isView;
  const maxHeaders = 32;
  // Bodies from this size on are let go as soon as the engine has its copy.
  const releaseFrom = 64 * 1024;
  // Calls whose pieces are still to come, by id.
  const gathering = new Map();
  // Bodies sent in pieces that may be under way at once, and the calls that wait for a turn.
  const maxUnderWay = 2;
  let underWay = 0;
  const waiting = [];

  const codeHeader = 'x-qen-error-code';
  const reply = (id, status, text, code) => {
    try {
      doc.dispatchEvent(new CustomEvent('qen:reply', {detail: {id, status, text, code}}));
    } catch (e) {
      // Nothing to tell: the document is going away.
    }
  };

  const textOf = (e) => {
    try {
      if (e instanceof Error && typeof e.message === 'string') return e.message;
    } catch (ignored) {
      // Falls through to the fixed text.
    }
    return 'the call failed';
  };

  const release = (body) => {
    try {
      const buffer = body instanceof ArrayBuffer ? body : isView(body) ? body.buffer : null;
      // A SharedArrayBuffer has no transfer, and is left as it is.
      if (buffer && buffer.byteLength >= releaseFrom && typeof buffer.transfer === 'function') buffer.transfer(0);
    } catch (e) {
      // Kept until the next collection, as any other object of this world.
    }
  };

  // Always settles as fulfilled; every failure becomes a reply. A call that took a turn (`turn`)
  // gives it back once answered, or failed.
  const send = async (id, command, body, headers, turn) => {
    try {
      const answer = fetch(endpoint + encodeURIComponent(command), {
        method: 'POST',
        body,
        headers,
        cache: 'no-store',
        credentials: 'omit',
      });
      release(body);
      const response = await answer;
      const text = await response.text();
      reply(id, response.status, text, response.ok ? null : response.headers.get(codeHeader) || 'failed');
    } catch (e) {
      reply(id, 0, textOf(e), 'no-reply');
    } finally {
      if (turn) done(turn);
    }
  };

  // A call's turn ends, once only whichever way it ends: the next waiting call, if any, is asked
  // for its pieces.
  const done = (call) => {
    if (!call.holding) return;
    call.holding = false;
    underWay -= 1;
    while (underWay < maxUnderWay && waiting.length > 0) start(waiting.shift());
  };

  // Takes a turn and asks the page for the call's pieces; they all come while the event is
  // dispatched.
  const start = (entry) => {
    underWay += 1;
    entry.call.holding = true;
    if (!gather(entry.id, entry.call)) {
      done(entry.call);
      return;
    }
    try {
      doc.dispatchEvent(new CustomEvent('qen:send', {detail: {id: entry.id}}));
    } catch (e) {
      // Its gathering ends with the task, as any incomplete one.
    }
  };

  // The detail is this world's copy, but its values are checked by kind before use: only strings,
  // a number, and an ArrayBuffer or view of this world pass. Returns the text of what is wrong.
  const take = (detail, call) => {
    const {command, body, headers: pairs, size} = detail;
    if (typeof command !== 'string') return 'invalid call';
    if (body === undefined) {
      if (!Number.isSafeInteger(size) || size <= 0) return 'invalid call';
    } else if (typeof body !== 'string' && !(body instanceof ArrayBuffer) && !isView(body)) {
      return 'invalid call';
    }
    if (!Array.isArray(pairs) || pairs.length > maxHeaders) return 'invalid call';
    const headers = new Headers();
    for (let i = 0; i < pairs.length; i++) {
      const pair = pairs[i];
      if (!Array.isArray(pair) || typeof pair[0] !== 'string' || typeof pair[1] !== 'string') return 'invalid call';
      headers.set(pair[0], pair[1]);
    }
    headers.set('x-qen-bridge', token);
    call.command = command;
    call.body = body;
    call.size = size;
    call.headers = headers;
    return null;
  };

  // Waits for the pieces of a call, which all come while its "qen:send" is dispatched: those of a
  // call still incomplete when the next task runs never come. Whether the gathering began.
  const gather = (id, call) => {
    try {
      call.bytes = new Uint8Array(call.size);
    } catch (e) {
      reply(id, 0, textOf(e), 'failed');
      return false;
    }
    call.filled = 0;
    call.next = 0;
    gathering.set(id, call);
    setTimeout(() => {
      try {
        // Sent, or ended by a wrong piece: nothing left to do.
        if (call.bytes === null) return;
        if (gathering.get(id) === call) {
          gathering.delete(id);
          reply(id, 0, 'invalid call', 'invalid-args');
          done(call);
        }
        done(call);
      } catch (e) {
        // Nothing to tell.
      }
    }, 0);
    return true;
  };

  doc.addEventListener('qen:piece', (event) => {
    let id = null;
    let call;
    let piece = null;
    try {
      const detail = event.detail;
      if (detail === null || typeof detail !== 'object') return;
      id = detail.id;
      call = gathering.get(id);
      if (!call) return;
      piece = detail.body;
      const {index, length} = detail;
      if (
        index !== call.next ||
        !(piece instanceof ArrayBuffer) ||
        !Number.isSafeInteger(length) ||
        length <= 0 ||
        length > piece.byteLength ||
        length > call.size - call.filled
      ) {
        gathering.delete(id);
        reply(id, 0, 'invalid call', 'invalid-args');
        done(call);
        return;
      }
      call.bytes.set(new Uint8Array(piece, 0, length), call.filled);
      call.filled += length;
      call.next += 1;
      if (call.filled < call.size) return;
      gathering.delete(id);
      const bytes = call.bytes;
      call.bytes = null;
      send(id, call.command, bytes, call.headers, call);
    } catch (e) {
      try {
        if (call && gathering.get(id) === call) {
          gathering.delete(id);
          reply(id, 0, 'invalid call', 'invalid-args');
          done(call);
        }
      } catch (ignored) {
        // Nothing to tell.
      }
    } finally {
      release(piece);
    }
  });

  doc.addEventListener('qen:call', (event) => {
    let detail = null;
    let id = null;
    try {
      detail = event.detail;
      if (detail !== null && typeof detail === 'object' && typeof detail.id === 'number') id = detail.id;
    } catch (e) {
      // A detail that could not be copied into this world: no call, and no one to answer.
    }
    if (id === null) return;
    const call = {};
    let wrong;
    try {
      wrong = take(detail, call);
    } catch (e) {
      // A header name or value the engine refuses.
      wrong = textOf(e);
    }
    if (wrong) {
      reply(id, 0, wrong, 'invalid-args');
      return;
    }
    try {
      if (call.body !== undefined) send(id, call.command, call.body, call.headers, null);
      else if (underWay < maxUnderWay) start({id, call});
      else waiting.push({id, call});
    } catch (e) {
      reply(id, 0, 'the call failed', 'failed');
    }
  });
})();
