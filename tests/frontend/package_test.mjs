// Run from a front end's folder into which npm installed the kit's packed file: the package as its
// users get it (its manifest, and the kit by the package's name), and the demo front end served
// the installed package.
//   node package_test.mjs <demo server.mjs> <demo's node_modules>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { once } from 'node:events';
import { join } from 'node:path';

const [server_script, demo_modules] = process.argv.slice(2);
const name = '@tavu/qen-kit';
const installed = join('node_modules', name);
const manifest = JSON.parse(readFileSync(join(installed, 'package.json'), 'utf8'));

// A front end that installs the kit gets nothing else with it.
for (const field of ['dependencies', 'peerDependencies', 'optionalDependencies', 'bundleDependencies', 'bundledDependencies'])
  assert.equal(manifest[field], undefined, `the package has ${field}`);
assert.equal(manifest.name, name);
// Every file the manifest points a user at is one it ships.
const pointed = [manifest.types, ...Object.values(manifest.exports).flatMap((conditions) => Object.values(conditions))];
for (const file of pointed) {
  const bare = file.replace(/^\.\//, '');
  assert.ok(manifest.files.includes(bare), `${file} is not among the package's files`);
  assert.ok(existsSync(join(installed, bare)), `${file} is not installed`);
}
assert.equal(manifest.exports['.'].types, manifest.types);

// The kit by its name, as a front end's bundler or Node resolves it.
const kit = await import(name);
for (const fn of ['openUrl', 'webAppPlace', 'openDocument', 'onBrowserSignIn', 'inDesktopApp'])
  assert.equal(typeof kit[fn], 'function', `${fn} is not exported`);
const calls = [];
globalThis.qen = { invoke: async (command, args) => (calls.push([command, args]), null), listen: async () => async () => {} };
assert.equal(await kit.openUrl('https://example.org/'), null);
assert.deepEqual(calls, [['open_url', { url: 'https://example.org/' }]]);
delete globalThis.qen;
assert.equal(kit.inDesktopApp(), false);

// The demo front end imports the kit by the same name; the page's import map leads it to the
// installed package's entry.
const server = spawn(process.execPath, [server_script, '--modules', demo_modules, '--port', '0'], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
try {
  let out = '';
  server.stdout.setEncoding('utf8');
  while (!/^listening (\S+)$/m.test(out)) {
    const [chunk] = await Promise.race([once(server.stdout, 'data'), once(server, 'exit').then(() => [null])]);
    assert.ok(chunk !== null, `the demo server ended: ${out}`);
    out += chunk;
  }
  const origin = out.match(/^listening (\S+)$/m)[1];
  const get = async (path) => {
    const response = await fetch(origin + path);
    assert.equal(response.status, 200, path);
    return response;
  };
  const page = await (await get('/')).text();
  const map = JSON.parse(page.match(/<script type="importmap">([^<]*)<\/script>/)[1]);
  const script = await (await get('/demo.js')).text();
  assert.match(script, new RegExp(`^import \\* as kit from '${name}';$`, 'm'));
  const entry = await get(map.imports[name]);
  assert.match(entry.headers.get('content-type'), /^text\/javascript/);
  const demo_entry = join(demo_modules, name, manifest.exports['.'].default);
  assert.equal(await entry.text(), readFileSync(demo_entry, 'utf8'));
  // Only the package's own files are served from the demo's node_modules.
  assert.equal((await fetch(`${origin}/node_modules/${name}/package.json`)).status, 404);
} finally {
  server.kill();
}
console.log(`${name} ${manifest.version}: installed from the packed file, imported by its name, served to the demo`);
