// What the benchmarks share: a loopback fixture server that serves their pages and collects the
// pages' reports, throwaway profiles, the three programs under test, process-tree memory, and the
// statistics. Node's standard library only.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const now_ms = () => performance.timeOrigin + performance.now();

// Serves `pages` (path -> HTML text) and takes POSTs to /report; next_report() waits for the next.
export async function start_fixture(pages, page_headers = {}) {
  const waiting = [];
  const reports = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    res.setHeader('Cache-Control', 'no-store');
    if (req.method === 'POST' && url.pathname === '/report') {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        const at = now_ms();
        let body;
        try {
          body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        } catch {
          body = { unreadable: true };
        }
        res.writeHead(204, { 'Access-Control-Allow-Origin': '*' }).end();
        const report = { at, body };
        const w = waiting.shift();
        if (w) w(report);
        else reports.push(report);
      });
      return;
    }
    const page = pages[url.pathname];
    if (page === undefined) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', ...page_headers }).end(page);
  });
  server.on('connection', (socket) => socket.setNoDelay(true));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    // Resolves with { at, body } or null after timeout_ms.
    next_report(timeout_ms) {
      if (reports.length) return Promise.resolve(reports.shift());
      return new Promise((resolve) => {
        const timer = setTimeout(() => {
          const i = waiting.indexOf(done);
          if (i >= 0) waiting.splice(i, 1);
          resolve(null);
        }, timeout_ms);
        const done = (r) => {
          clearTimeout(timer);
          resolve(r);
        };
        waiting.push(done);
      });
    },
    forget_reports() {
      reports.length = 0;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A fresh, empty profile: its own XDG data, config and cache folders.
export function make_profile() {
  const dir = mkdtempSync(join(process.env.TMPDIR || tmpdir(), 'qen-bench-'));
  const xdg = { data: join(dir, 'data'), config: join(dir, 'config'), cache: join(dir, 'cache') };
  for (const d of Object.values(xdg)) mkdirSync(d);
  return {
    dir,
    env: { XDG_DATA_HOME: xdg.data, XDG_CONFIG_HOME: xdg.config, XDG_CACHE_HOME: xdg.cache },
    data_home: xdg.data,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

const is_root = typeof process.getuid === 'function' && process.getuid() === 0;

// The programs under test: each gives the command that opens `url` in a profile.
export function programs(build, { scheme = false } = {}) {
  const minimal = join(build, 'bench', 'startup', 'qen-bench-minimal');
  return {
    qen: {
      title: 'qen',
      available: existsSync(join(build, 'qen')),
      command(url, profile) {
        const dir = join(profile.data_home, 'app.tavu.qen.desktop');
        mkdirSync(dir, { recursive: true });
        writeFileSync(join(dir, 'server.json'), JSON.stringify({ url: new URL(url).origin }));
        return [join(build, 'qen'), []];
      },
    },
    minimal: {
      title: 'minimal WebKitGTK',
      available: existsSync(minimal),
      command: (url) => [minimal, scheme ? ['--scheme', url] : [url]],
    },
    // The minimal program on each rendering path the engine offers, the default first. The
    // environment variables are the engine's own; the policy is a setting of the view.
    ...Object.fromEntries(
      [
        ['minimal_never', 'hardware acceleration never', ['--acceleration', 'never'], {}],
        ['minimal_no_dmabuf', 'DMA-BUF renderer off', [], { WEBKIT_DISABLE_DMABUF_RENDERER: '1' }],
        ['minimal_both', 'acceleration never and DMA-BUF renderer off', ['--acceleration', 'never'],
          { WEBKIT_DISABLE_DMABUF_RENDERER: '1' }],
      ].map(([key, path, flags, env]) => [
        key,
        {
          title: `minimal WebKitGTK, ${path}`,
          available: existsSync(minimal),
          env,
          command: (url) => [minimal, [...(scheme ? ['--scheme'] : []), ...flags, url]],
        },
      ]),
    ),
    chromium: {
      title: 'Chromium --app',
      available: existsSync('/usr/bin/chromium'),
      command: (url, profile) => [
        '/usr/bin/chromium',
        [
          `--app=${url}`,
          `--user-data-dir=${join(profile.dir, 'chromium')}`,
          '--no-first-run',
          '--disable-background-networking',
          '--disable-component-update',
          '--disable-sync',
          '--window-size=1280,840',
          ...(is_root ? ['--no-sandbox'] : []),
        ],
      ],
    },
  };
}

function read_ppids() {
  const ppid = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name may hold spaces and parentheses: the fields start after the last ')'.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ppid.set(Number(name), Number(fields[1]));
    } catch {}
  }
  return ppid;
}

// The process and all its descendants.
export function process_tree(root) {
  const ppid = read_ppids();
  const children = new Map();
  for (const [pid, parent] of ppid) {
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(pid);
  }
  const tree = [];
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    if (!ppid.has(pid)) continue;
    tree.push(pid);
    todo.push(...(children.get(pid) || []));
  }
  return tree;
}

function command_name(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

// Proportional set size of the whole tree, in bytes, with the processes it counted.
export function tree_pss(root) {
  let total = 0;
  const parts = [];
  for (const pid of process_tree(root)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (!m) continue;
      total += Number(m[1]) * 1024;
      parts.push(`${command_name(pid)}:${m[1]}kB`);
    } catch {}
  }
  return { bytes: total, parts };
}

// Starts a program in its own process group, remembering the moment just before the spawn.
export function launch(file, args, env) {
  const started = now_ms();
  const child = spawn(file, args, {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    if (stderr.length < 4000) stderr += d;
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.on('error', () => {});
  return { child, started, exited, stderr: () => stderr };
}

// Ends a launched program and every process it started, and waits until all are gone, so that
// the next run starts on a quiet machine.
export async function stop(run) {
  const tree = process_tree(run.child.pid);
  const alive = () => tree.filter((pid) => existsSync(`/proc/${pid}`) && !is_zombie(pid));
  for (const pid of tree) signal(pid, 'SIGTERM');
  await Promise.race([run.exited, sleep(3000)]);
  for (let i = 0; i < 30 && alive().length; i++) await sleep(100);
  for (const pid of alive()) signal(pid, 'SIGKILL');
  await Promise.race([run.exited, sleep(2000)]);
  for (let i = 0; i < 20 && alive().length; i++) await sleep(100);
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
  } catch {}
}

function is_zombie(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

export function median(values) {
  if (!values.length) return NaN;
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

// The nearest-rank percentile.
export function percentile(values, p) {
  if (!values.length) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
}

export const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? a / b : NaN);
export const fmt_ratio = (r) => (Number.isFinite(r) ? `${r.toFixed(2)}x` : 'n/a');
export const fmt_ms = (v, digits = 0) => (Number.isFinite(v) ? `${v.toFixed(digits)} ms` : 'n/a');
export const fmt_mb = (bytes) => (Number.isFinite(bytes) ? `${(bytes / 1e6).toFixed(0)} MB` : 'n/a');
export const verdict = (ok) => (ok === null ? 'n/a' : ok ? 'met' : 'missed');

// The section goes to a file when one is named: the session bus's services write to the
// standard streams they inherit.
export function write_section(file, lines) {
  const text = lines.join('\n') + '\n';
  if (file) writeFileSync(file, text);
  else process.stdout.write(text);
}

// The cores every timed program runs on: BENCH_CPUS (a taskset list such as "8-11"), or the last
// four of the machine. Both sides of a pair run on the same cores, so a busy core of another
// program falls on both alike.
export function bench_cpus() {
  if (process.env.BENCH_CPUS) return process.env.BENCH_CPUS;
  const n = availableParallelism();
  const first = Math.max(0, n - 4);
  return first === n - 1 ? `${first}` : `${first}-${n - 1}`;
}
const taskset = ['/usr/bin/taskset', '/bin/taskset'].find((p) => existsSync(p));

// Starts a program as launch() does, pinned to bench_cpus() when taskset is there.
export function launch_pinned(file, args, env) {
  if (!taskset) return launch(file, args, env);
  return launch(taskset, ['-c', bench_cpus(), file, ...args], env);
}
export const pinning = () => (taskset ? `pinned to CPUs ${bench_cpus()} with taskset` : 'not pinned (no taskset)');

// What a row of pairs (qen, floor) taken in turn says: the median of the pairs' ratios, their
// spread (lowest to highest), and the slowest qen run against the median qen run. `pairs` holds
// { qen, floor } values (NaN where a run failed); `wanted` is how many pairs the row asked for.
export function pair_stats(pairs, wanted) {
  const done = pairs.filter((p) => Number.isFinite(p.qen) && Number.isFinite(p.floor) && p.floor > 0);
  const ratios = done.map((p) => p.qen / p.floor);
  const qen = done.map((p) => p.qen);
  return {
    done: done.length,
    wanted,
    complete: done.length === wanted && wanted > 0,
    ratio: median(ratios),
    low: ratios.length ? Math.min(...ratios) : NaN,
    high: ratios.length ? Math.max(...ratios) : NaN,
    slowest: qen.length ? Math.max(...qen) / median(qen) : NaN,
  };
}
export const fmt_spread = (s) =>
  Number.isFinite(s.low) ? `${s.low.toFixed(2)}x to ${s.high.toFixed(2)}x` : 'n/a';
// A row's verdict: missed whenever a run of it did not complete, whatever the others say.
export function pair_verdict(s, ok) {
  if (!s.done) return 'missed (no run completed)';
  if (!s.complete) return `missed (${s.done} of ${s.wanted} pairs completed)`;
  return ok ? 'met' : 'missed';
}
