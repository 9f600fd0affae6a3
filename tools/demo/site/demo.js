// The demo front end: one button per call, each showing the call's answer. It makes its calls
// through the developer kit, installed from the kit's packed file as any front end would install
// it; the calls the kit has no function for (those the demo shows being refused) go to
// `window.qen` itself.
import * as kit from '@tavu/qen-kit';

const app_id = 'demo';
const app_url = 'dezara://demo/';

// How a front end can put a command's failure into the user's words: it switches on the error's
// code, which stays as it is, and keeps the text, which is meant for the program, as a detail. A
// mail link with no mail program set up fails with the system's text (GNOME says "Operation not
// supported") and the code "failed".
function explain(command, args, code) {
  if (command === 'open_url' && String(args.url).startsWith('mailto:') && code === 'failed')
    return 'No mail program is set up on this computer. Write to someone@example.org from your usual mail instead.';
  switch (code) {
    case 'no-app':
      return 'No application on this computer opens this kind of file. Install one, then try again.';
    case 'not-found':
      return command === 'web_app_place' ? 'Install the app first (step 1).' : 'It is not there.';
    case 'unsupported-url':
      if (command === 'open_url') return 'Pages may open web and mail links only.';
      if (command === 'install_web_app') return 'Web apps are installed over https only.';
      return 'That address cannot be used here.';
    case 'not-allowed':
      return 'This page may not make that call.';
    case 'unknown-command':
      return 'QEN has no command of that name.';
    default:
      return 'It did not work.';
  }
}

function show(out, kind, text, detail) {
  out.className = 'result ' + kind;
  out.textContent = text;
  if (detail) {
    const small = document.createElement('span');
    small.className = 'detail';
    small.textContent = detail;
    out.append(small);
  }
}

function describe(value) {
  if (typeof value === 'function') return 'a function (call it to stop)';
  if (value === undefined) return 'undefined';
  return JSON.stringify(value);
}

function error_text(e) {
  return typeof e === 'string' ? e : e && e.message ? e.message : String(e);
}

function area_bounds() {
  const r = document.getElementById('area').getBoundingClientRect();
  return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) };
}

// The smaller place: the lower right part of the area, large enough to show the app's counter.
function small_bounds() {
  const b = area_bounds();
  const width = Math.round(b.width * 0.7);
  const height = Math.round(b.height * 0.6);
  return { x: b.x + b.width - width, y: b.y + b.height - height, width, height };
}

function args_of(el) {
  const text = (el.dataset.args || '{}').replaceAll('$ORIGIN', location.origin);
  const args = JSON.parse(text);
  for (const [k, v] of Object.entries(args)) {
    if (v === '$AREA') args[k] = area_bounds();
    if (v === '$AREA_SMALL') args[k] = small_bounds();
  }
  return args;
}

// Where the app's view is: 'full', 'small' or 'hidden'. The view sits at window coordinates, so it
// is placed again whenever the area may have moved (the window's size changed).
let placed = 'hidden';

function replace_app() {
  if (placed === 'hidden') return;
  const bounds = placed === 'full' ? area_bounds() : small_bounds();
  kit.webAppPlace(app_id, app_url, bounds).catch(() => {});
}

// The kit's function for a command ("web_app_place" is webAppPlace), if it has one.
function kit_function(command) {
  const name = command.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
  return typeof kit[name] === 'function' ? kit[name] : null;
}

// data-args lists a call's arguments in the order of the kit function's parameters.
function send(command, args) {
  const use = kit_function(command);
  return use ? use(...Object.values(args)) : window.qen.call(command, args);
}

async function call(el, out) {
  show(out, 'pending', '…');
  const command = el.dataset.command;
  let args = {};
  try {
    let value;
    if (el.dataset.document) {
      // The file's bytes, with the document's headers.
      const bytes = await (await fetch(el.dataset.document)).arrayBuffer();
      const name = el.dataset.document.split('/').pop();
      value = await kit.openDocument(bytes, { id: 'demo', version: '1', fileName: name });
    } else {
      args = args_of(el);
      value = await send(command, args);
    }
    if (el.dataset.place) placed = el.dataset.place;
    show(out, 'ok', 'Done. Reply: ' + describe(value));
  } catch (e) {
    const text = error_text(e);
    const code = e instanceof kit.QenError ? e.code : 'failed';
    show(out, 'error', explain(command, args, code), 'rejected with: ' + text + ' (' + code + ')');
  }
}

let stop_listening = null;

async function listen(el, button, out) {
  if (stop_listening) {
    try {
      await stop_listening();
      show(out, 'ok', 'Stopped listening.');
    } catch (e) {
      show(out, 'error', 'It did not work.', 'rejected with: ' + error_text(e));
    }
    stop_listening = null;
    button.textContent = el.dataset.label;
    return;
  }
  const log = document.getElementById('events');
  try {
    const value = await kit.onBrowserSignIn((event) => {
      const item = document.createElement('li');
      const payload = event && 'payload' in event ? event.payload : event;
      item.textContent = `${new Date().toLocaleTimeString()} ${el.dataset.listen}: ${JSON.stringify(payload)}`;
      log.append(item);
    });
    show(out, 'ok', 'Listening.');
    if (typeof value === 'function') {
      stop_listening = value;
      button.textContent = 'Stop listening';
    }
  } catch (e) {
    show(out, 'error', 'It did not work.', 'rejected with: ' + error_text(e));
  }
}

function init() {
  document.getElementById('origin').textContent = location.origin;
  const bridge = document.getElementById('bridge');
  const have = kit.inDesktopApp();
  bridge.textContent = have
    ? 'This page runs inside QEN: its buttons work.'
    : 'This page is not running inside QEN, so its buttons do nothing here. Start it with `make run`.';
  if (!have) bridge.classList.add('bad');

  for (const el of document.querySelectorAll('.call')) {
    const button = document.createElement('button');
    const out = document.createElement('div');
    out.className = 'result';
    button.textContent = el.dataset.label;
    const use = el.dataset.listen ? kit.onBrowserSignIn : kit_function(el.dataset.command);
    button.title = use ? `${use.name}()` : `qen.call('${el.dataset.command}')`;
    button.onclick = el.dataset.listen ? () => listen(el, button, out) : () => call(el, out);
    button.disabled = !have;
    el.prepend(button);
    el.append(out);
  }
  if (have) addEventListener('resize', replace_app);
}

init();
