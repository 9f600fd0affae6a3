// The demo front end: one button per call, each showing the call's answer.
'use strict';

const not_found = 'command not found: ';

function show(out, kind, text) {
  out.className = 'result ' + kind;
  out.textContent = text;
}

function describe(value) {
  if (typeof value === 'function') return 'a function (call it to stop)';
  if (value === undefined) return 'undefined';
  return JSON.stringify(value);
}

function error_text(e) {
  return typeof e === 'string' ? e : e && e.message ? e.message : String(e);
}

function show_error(out, e) {
  const text = error_text(e);
  if (text.startsWith(not_found)) show(out, 'missing', 'not in this build yet: ' + text);
  else show(out, 'error', 'rejected: ' + text);
}

function area_bounds() {
  const r = document.getElementById('area').getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
}

function args_of(el) {
  const text = (el.dataset.args || '{}').replaceAll('$ORIGIN', location.origin);
  const args = JSON.parse(text);
  for (const [k, v] of Object.entries(args)) {
    if (v === '$AREA') args[k] = area_bounds();
    if (v === '$AREA_HALF') {
      const b = area_bounds();
      args[k] = { x: b.x + Math.round(b.width / 2), y: b.y + 20, width: Math.round(b.width / 2), height: Math.round(b.height / 2) };
    }
  }
  return args;
}

async function call(el, out) {
  show(out, 'pending', '…');
  try {
    let value;
    if (el.dataset.document) {
      // Raw bytes with the document's headers; an ArrayBuffer, as the engine mishandles Blob bodies.
      const bytes = await (await fetch(el.dataset.document)).arrayBuffer();
      const name = el.dataset.document.split('/').pop();
      value = await window.qen.invoke('open_document', bytes, {
        headers: { 'x-qen-document': 'demo', 'x-qen-version': '1', 'x-qen-file-name': encodeURIComponent(name) },
      });
    } else {
      value = await window.qen.invoke(el.dataset.command, args_of(el));
    }
    show(out, 'ok', 'resolved: ' + describe(value));
  } catch (e) {
    show_error(out, e);
  }
}

let stop_listening = null;

async function listen(el, button, out) {
  if (stop_listening) {
    try {
      await stop_listening();
      show(out, 'ok', 'stopped listening');
    } catch (e) {
      show_error(out, e);
    }
    stop_listening = null;
    button.textContent = `listen('${el.dataset.listen}')`;
    return;
  }
  const log = document.getElementById('events');
  try {
    const value = await window.qen.listen(el.dataset.listen, (event) => {
      const item = document.createElement('li');
      const payload = event && 'payload' in event ? event.payload : event;
      item.textContent = `${new Date().toLocaleTimeString()} ${el.dataset.listen}: ${JSON.stringify(payload)}`;
      log.append(item);
    });
    show(out, 'ok', 'listening; resolved: ' + describe(value));
    if (typeof value === 'function') {
      stop_listening = value;
      button.textContent = 'stop listening';
    }
  } catch (e) {
    show_error(out, e);
  }
}

function init() {
  document.getElementById('origin').textContent = location.origin;
  const bridge = document.getElementById('bridge');
  const have = window.qen && typeof window.qen.invoke === 'function';
  bridge.textContent = have
    ? 'The page-side API window.qen is present: this page runs inside QEN.'
    : 'window.qen is missing: this page is not running inside QEN (open it with `make run`).';
  if (!have) bridge.classList.add('bad');

  for (const el of document.querySelectorAll('.call')) {
    const button = document.createElement('button');
    const out = document.createElement('div');
    out.className = 'result';
    if (el.dataset.listen) {
      button.textContent = `listen('${el.dataset.listen}')`;
      button.onclick = () => listen(el, button, out);
    } else {
      button.textContent = el.dataset.command;
      button.onclick = () => call(el, out);
    }
    button.disabled = !have;
    el.prepend(button);
    el.append(out);
  }
}

init();
