#!/usr/bin/env node
// A small QEN server for trying the shell by hand: serves the demo front end from site/ and the
// sign-in start page, on 127.0.0.1 only. Node's standard library only, so nothing is installed.
//
//   node server.mjs --modules DIR [--port N] [--apps-cert FILE --apps-key FILE]
//
// DIR is the node_modules folder into which the demo's build installed the developer kit's packed
// file: the front end imports the kit by its package name, which the page's import map resolves to
// the installed package's entry, as its `exports` names it.
// N = 0, the default, lets the system choose a free port. With a certificate and key it also serves
// the demo web app (app/) over https on another free loopback port, which the front end installs.
// Prints "listening <origin>" once it accepts connections, then "served <path>" for each file of the
// front end it has sent (which is how scripts/check-fresh knows the front end loaded).
import { createServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const site = join(dirname(fileURLToPath(import.meta.url)), 'site');
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.txt': 'text/plain; charset=utf-8',
  '.pdf': 'application/pdf' };
const files = new Map([['/', 'index.html'], ['/index.html', 'index.html'], ['/demo.js', 'demo.js'],
  ['/demo.css', 'demo.css'], ['/sample.txt', 'sample.txt'], ['/sample.pdf', 'sample.pdf'],
  ['/files/report.pdf', 'sample.pdf']]);
// Served as attachments: the browser downloads them instead of showing them.
const attachments = new Set(['/files/report.pdf']);

const option = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
};
const port = Number(option('--port') ?? 0);
const apps_dir = join(dirname(fileURLToPath(import.meta.url)), 'app');
const app_files = ['qen-app.json', 'index.html', 'app.js', 'app.css'];
let apps_base = '';

const kit_name = '@tavu/qen-kit';
const modules = option('--modules');
if (!modules) {
  console.error('server.mjs: no --modules folder with the developer kit installed (build the target qen-demo)');
  process.exit(2);
}
const kit_dir = join(modules, kit_name);
const kit = JSON.parse(await readFile(join(kit_dir, 'package.json'), 'utf8'));
const kit_entry = kit.exports['.'].default.replace(/^\.\//, '');
// Only the package's own files are served, under the path a bundler would give them.
const kit_files = new Set(kit.files);
const kit_prefix = `/node_modules/${kit_name}/`;
const import_map = JSON.stringify({ imports: { [kit_name]: kit_prefix + kit_entry } });

function escape(text) {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// The server's half of the browser sign-in: a page in the user's browser that sends the browser
// back to the shell's loopback listener (`return`) with a made-up token, or with an error.
function sign_in_page(url) {
  const back = url.searchParams.get('return') ?? '';
  let ok = '', failed = '';
  try {
    const target = new URL(back);
    if (target.protocol === 'http:' && target.hostname === '127.0.0.1') {
      const token = 'demo-' + Math.random().toString(36).slice(2, 10);
      ok = `${back}${back.includes('?') ? '&' : '?'}to=auth&token=${token}`;
      failed = `${back}${back.includes('?') ? '&' : '?'}to=auth&error=denied`;
    }
  } catch {}
  const body = ok
    ? `<p>The QEN app asked to sign you in. This demo server signs anybody in.</p>
       <p><a class="button" href="${escape(ok)}">Sign in</a> <a class="button" href="${escape(failed)}">Refuse</a></p>`
    : `<p>This page expects a <code>return</code> address on 127.0.0.1 from the QEN app.</p>`;
  return `<!doctype html><html><head><meta charset="utf-8"><title>Demo sign-in</title>
<link rel="stylesheet" href="/demo.css"></head><body><main><h1>Demo sign-in</h1>${body}</main></body></html>`;
}

const server = createServer(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  res.setHeader('Cache-Control', 'no-store');
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405).end();
    return;
  }
  if (url.pathname === '/api/auth/mobile/start') {
    res.writeHead(200, { 'Content-Type': types['.html'] }).end(sign_in_page(url));
    return;
  }
  const kit_file = url.pathname.startsWith(kit_prefix) ? url.pathname.slice(kit_prefix.length) : '';
  const name = kit_files.has(kit_file) ? kit_file : files.get(url.pathname);
  if (!name) {
    res.writeHead(404, { 'Content-Type': types['.txt'] }).end('not found\n');
    return;
  }
  try {
    let body = await readFile(join(name === kit_file ? kit_dir : site, name));
    if (name === 'index.html') body = body.toString().replaceAll('$APPS', apps_base).replace('$IMPORTS', import_map);
    const headers = { 'Content-Type': types[name.slice(name.lastIndexOf('.'))] };
    if (attachments.has(url.pathname)) {
      headers['Content-Disposition'] = `attachment; filename="${url.pathname.split('/').pop()}"`;
    }
    res.writeHead(200, headers).end(body, () => console.log(`served ${url.pathname}`));
  } catch (e) {
    res.writeHead(500, { 'Content-Type': types['.txt'] }).end(String(e.message) + '\n');
  }
});
server.on('connection', (socket) => socket.setNoDelay(true));

// The web app's files, as an app server would publish them.
async function start_apps_server() {
  const cert = option('--apps-cert'), key = option('--apps-key');
  if (!cert || !key) return;
  const apps = createHttpsServer({ cert: await readFile(cert), key: await readFile(key) }, async (req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    const name = url.pathname.startsWith('/apps/demo/') ? decodeURIComponent(url.pathname.slice(11)) : '';
    res.setHeader('Cache-Control', 'no-store');
    if (req.method !== 'GET' || !app_files.includes(name)) {
      res.writeHead(404, { 'Content-Type': types['.txt'] }).end('not found\n');
      return;
    }
    res.writeHead(200).end(await readFile(join(apps_dir, name)));
  });
  apps.on('secureConnection', (socket) => socket.setNoDelay(true));
  await new Promise((resolve) => apps.listen(0, '127.0.0.1', resolve));
  apps_base = `https://127.0.0.1:${apps.address().port}/apps/demo/`;
  console.log(`apps ${apps_base}`);
}

await start_apps_server();
server.listen(port, '127.0.0.1', () => {
  console.log(`listening http://127.0.0.1:${server.address().port}`);
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => server.close(() => process.exit(0)));
