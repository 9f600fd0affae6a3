// The built-in pages checked with axe-core in headless Chromium: the files of setup/ as the
// program serves them (with the program's content security policy), in German and English, in
// the light and the dark scheme, in each state a user meets (the first view, an address refused,
// connecting, a failure with kept copies, a copy that does not open, no failure). The program's
// bridge is replaced by a stub that answers as the program would; the page's own code runs as it
// is. Every violation is printed with its element; any makes the run fail.
//   node tests/accessibility/check_pages.mjs <folder with node_modules> <setup folder> <csp> <chromium>
import {createServer} from 'node:http';
import {readFile} from 'node:fs/promises';
import {createRequire} from 'node:module';
import path from 'node:path';

const [modules, pages, csp, chromium] = process.argv.slice(2);
if (!csp?.startsWith('default-src ')) {
  console.error(`not the program's content security policy: ${csp}`);
  process.exit(2);
}
const require = createRequire(path.join(modules, 'node_modules', 'x.js'));
const puppeteer = require('puppeteer-core');
const axe_source = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
};
const failure = {
  address: 'https://qen.example.org/documents',
  kind: 'name',
  reason: 'Error resolving “qen.example.org”: Name or service not known',
  own: true,
};
const server = createServer(async (request, response) => {
  const url = new URL(request.url, 'http://localhost');
  if (url.pathname === '/failure.json') {
    response.writeHead(200, {'content-type': types['.json'], 'content-security-policy': csp});
    response.end(JSON.stringify(url.search === '?secret' ? failure : null));
    return;
  }
  const name = path.basename(url.pathname === '/' ? 'index.html' : url.pathname);
  try {
    const body = await readFile(path.join(pages, name));
    response.writeHead(200, {
      'content-type': types[path.extname(name)] ?? 'application/octet-stream',
      'content-security-policy': csp,
    });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// Answers as the program does: `set_server` refuses an address that is not https and takes any
// other, after which the page says it connects until the window navigates away (here: never).
function stub_bridge() {
  const day = 24 * 3600 * 1000;
  const replies = {
    server_info: {origin: 'https://qen.example.org', isDefault: false, defaultOrigin: 'https://qen.tavu.app'},
    kept_documents: [
      {id: 'd1', version: 'v1', name: 'Quarterly report.pdf', kept: Date.UTC(2026, 11, 30, 9, 30)},
      {id: 'd2', version: 'v1', name: 'Minutes.odt', kept: Date.UTC(2026, 11, 30, 9, 30) - day},
    ],
  };
  window.qen = {
    invoke(command, args) {
      if (command === 'set_server') {
        return String(args.url).startsWith('ftp:') ? Promise.reject('insecure') : Promise.resolve(null);
      }
      if (command === 'open_kept_document') return Promise.reject('No application is set to open it.');
      return Promise.resolve(replies[command] ?? null);
    },
  };
}

// As a user does: the shown address selected and typed over.
async function replace_address(tab, address) {
  await tab.waitForFunction(() => document.getElementById('url').value !== '');
  await tab.focus('#url');
  await tab.keyboard.down('Control');
  await tab.keyboard.press('KeyA');
  await tab.keyboard.up('Control');
  await tab.keyboard.type(address);
}

// Each state: the page, and what a user did there before the check.
const states = [
  {name: 'setup page', page: '/index.html', act: async () => {}},
  {
    name: 'setup page, address refused',
    page: '/index.html',
    act: async (tab) => {
      await replace_address(tab, 'ftp://example.org');
      await tab.keyboard.press('Enter');
      await tab.waitForSelector('#error:not([hidden])');
    },
  },
  {
    name: 'setup page, connecting',
    page: '/index.html',
    act: async (tab) => {
      await replace_address(tab, 'qen.example.org');
      await tab.keyboard.press('Enter');
      await tab.waitForSelector('#connecting:not([hidden])');
    },
  },
  {
    name: 'error page with kept copies',
    page: '/error.html#secret',
    act: async (tab) => { await tab.waitForSelector('#kept:not([hidden])'); },
  },
  {
    name: 'error page, a copy that does not open',
    page: '/error.html#secret',
    act: async (tab) => {
      await tab.waitForSelector('#kept-list button');
      await tab.click('#kept-list button');
      await tab.waitForSelector('#kept-error:not([hidden])');
    },
  },
  {
    name: 'error page without a failure',
    page: '/error.html',
    act: async (tab) => { await tab.waitForSelector('#none:not([hidden])'); },
  },
];

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'],
});
let violations = 0;
let checks = 0;
try {
  for (const language of ['de', 'en']) {
    for (const scheme of ['light', 'dark']) {
      for (const state of states) {
        const context = await browser.createBrowserContext();
        const tab = await context.newPage();
        await tab.setExtraHTTPHeaders({'accept-language': language});
        await tab.evaluateOnNewDocument((language) => {
          Object.defineProperty(navigator, 'language', {get: () => language});
        }, language);
        await tab.evaluateOnNewDocument(stub_bridge);
        await tab.emulateMediaFeatures([{name: 'prefers-color-scheme', value: scheme}]);
        await tab.setViewport({width: 800, height: 600});
        await tab.goto(origin + state.page, {waitUntil: 'load'});
        await tab.waitForFunction((language) => document.documentElement.lang === language, {}, language);
        await state.act(tab);
        // The page's policy admits no inline script, so axe comes in through the debugger.
        const client = await tab.createCDPSession();
        await client.send('Runtime.evaluate', {expression: axe_source});
        const result = await tab.evaluate(async () => {
          const r = await window.axe.run(document, {resultTypes: ['violations']});
          return r.violations.map((v) => ({
            id: v.id,
            help: v.help,
            nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`),
          }));
        });
        ++checks;
        const label = `${state.name} (${language}, ${scheme})`;
        for (const v of result) {
          ++violations;
          console.log(`${label}: ${v.id}: ${v.help}`);
          for (const node of v.nodes) console.log(`  ${node.replace(/\n/g, ' ')}`);
        }
        await context.close();
      }
    }
  }
} finally {
  await browser.close();
  server.close();
}
console.log(`${checks} page states checked, ${violations} violations`);
process.exit(violations === 0 && checks === states.length * 4 ? 0 : 1);
