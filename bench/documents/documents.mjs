// The document hand-over, from the page's invoke to its reply, for a 50 MB document, against
// `dd ... conv=fsync` writing the same bytes into the same folder, alternating one with the
// other; and the process tree's proportional memory while the hand-over runs, against its level
// just before. The default viewer is a stand-in that does nothing, so no application starts.
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { fmt_mb, fmt_ms, fmt_ratio, launch, make_profile, median, now_ms, programs, ratio, stop, tree_pss, verdict,
  write_section } from '../lib/harness.mjs';

const build = process.argv[2] || 'build';
const runs = Number(process.env.BENCH_RUNS_DOCUMENTS || 7);
const size = 50 * 1024 * 1024;
const pattern_js = '(i * 31 + (i >> 10)) & 0xFF';

const page = `<!doctype html><html><head><meta charset="utf-8"><title>documents</title></head><body><script>
const post = (path, body) => fetch(path, { method: 'POST', body: JSON.stringify(body) });
addEventListener('load', async () => {
  try {
    const bytes = new Uint8Array(${size});
    for (let i = 0; i < bytes.length; ++i) bytes[i] = ${pattern_js};
    for (let i = 0; i < ${runs}; ++i) {
      await post('/before', { i });
      const t0 = performance.now();
      let error = null;
      try {
        if (window.qen) {
          await window.qen.invoke('open_document', bytes, { headers: { 'x-qen-document': 'bench',
            'x-qen-version': 'v' + i, 'x-qen-file-name': 'bench.pdf' } });
        } else {
          // The engine's own floor: the same bytes POSTed to a bare private scheme.
          await (await fetch('bench://constant/', { method: 'POST', body: bytes })).json();
        }
      } catch (e) { error = String(e); }
      await post('/after', { i, ms: performance.now() - t0, error });
    }
  } catch (e) { await post('/after', { error: String(e) }); }
  await post('/done', {});
});
</script></body></html>`;

const profile = make_profile();
const store = join(profile.data_home, 'app.tavu.qen.desktop', 'documents');
// A viewer that does nothing, as the default for PDF files.
mkdirSync(join(profile.data_home, 'applications'), { recursive: true });
writeFileSync(join(profile.data_home, 'applications', 'qen-bench-viewer.desktop'),
  '[Desktop Entry]\nType=Application\nName=Bench viewer\nExec=/bin/true %f\nMimeType=application/pdf;\nNoDisplay=true\n');
writeFileSync(join(profile.env.XDG_CONFIG_HOME, 'mimeapps.list'),
  '[Default Applications]\napplication/pdf=qen-bench-viewer.desktop\n');
// The same bytes for dd, from memory-backed storage so that only the writing is timed.
const source = join('/dev/shm', `qen-bench-${process.pid}.bin`);
const bytes = Buffer.alloc(size);
for (let i = 0; i < size; ++i) bytes[i] = (i * 31 + (i >> 10)) & 0xff;
writeFileSync(source, bytes);

const sides = { qen: { hand_over: [], idle: [], peak: [] }, minimal: { hand_over: [], idle: [], peak: [] } };
const dd = [], errors = [];
let side = sides.qen;
let run = null, sampler = null, top = 0, finished = () => {};

function time_dd(i) {
  const target = join(profile.dir, `dd-${i}.bin`);
  const t0 = now_ms();
  const r = spawnSync('dd', [`if=${source}`, `of=${target}`, 'bs=1M', 'conv=fsync', 'status=none']);
  const ms = now_ms() - t0;
  rmSync(target, { force: true });
  if (r.status !== 0) errors.push(`dd: ${r.stderr}`);
  return ms;
}

const server = createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const url = new URL(req.url, 'http://127.0.0.1');
    let body = {};
    try { body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}'); } catch {}
    if (req.method === 'GET') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(page);
      return;
    }
    if (url.pathname === '/before') {
      dd.push(time_dd(body.i));
      top = tree_pss(run.child.pid).bytes;
      side.idle.push(top);
      sampler = setInterval(() => (top = Math.max(top, tree_pss(run.child.pid).bytes)), 5);
    } else if (url.pathname === '/after') {
      clearInterval(sampler);
      top = Math.max(top, tree_pss(run.child.pid).bytes);
      side.peak.push(top);
      if (body.error) errors.push(body.error);
      else side.hand_over.push(body.ms);
    } else if (url.pathname === '/done') {
      finished();
    }
    res.writeHead(204).end();
  });
});
server.on('connection', (socket) => socket.setNoDelay(true));
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const all = programs(build, { scheme: true });
for (const name of ['qen', 'minimal']) {
  if (!all[name].available) continue;
  side = sides[name];
  const finished_here = new Promise((resolve) => (finished = resolve));
  const [file, args] = all[name].command(`${origin}/`, profile);
  run = launch(file, args, profile.env);
  const outcome = await Promise.race([finished_here.then(() => null), run.exited.then((e) => e),
    new Promise((r) => setTimeout(() => r('no end within 300 s'), 300000).unref())]);
  if (outcome) errors.push(`${name}: ${JSON.stringify(outcome)} ${run.stderr().slice(-300)}`);
  await stop(run);
}
server.close();
rmSync(source, { force: true });
profile.remove();

const growth_of = (x) => {
  const g = x.idle.map((v, k) => (x.peak[k] ?? NaN) - v);
  return g.length ? Math.max(...g) : NaN;
};
const q = sides.qen, m = sides.minimal;
const r = ratio(median(q.hand_over), median(dd));
const worst_growth = growth_of(q);
const out = ['## Document hand-over', ''];
out.push(`A ${size / 1048576} MiB \`open_document\` call from a server page, timed in the page from \`invoke\` to its ` +
  'reply (stored with fsync and handed to a stand-in viewer), against `dd bs=1M conv=fsync` writing the same bytes ' +
  `into the same folder just before each call; ${runs} pairs. Memory: the PSS of the program's process tree (its web and ` +
  'network processes included), sampled every 5 ms during the call, against its level just before it. For diagnosis, ' +
  'the same page in the minimal WebKitGTK program POSTs the bytes to a bare private scheme that never reads them: ' +
  "the engine's own share of the hand-over.", '');
// The floor of a hand-over: the engine's own cost of carrying the bytes (the minimal program's
// POST to a bare scheme) plus the disk's (dd with fsync).
const floor = median(m.hand_over) + median(dd);
const r_floor = ratio(median(q.hand_over), floor);
const bare_growth = growth_of(m);
const r_growth = ratio(worst_growth, bare_growth);
out.push('| measure | median | target | |', '|---|---:|---|---|');
out.push(`| qen hand-over | ${fmt_ms(median(q.hand_over))} | | |`);
out.push(`| dd with fsync | ${fmt_ms(median(dd))} | | |`);
out.push(`| minimal WebKitGTK: POST to a bare scheme | ${fmt_ms(median(m.hand_over))} | | |`);
out.push(`| qen hand-over / (bare POST + dd) | ${fmt_ratio(r_floor)} | at most 1.20x | ${verdict(Number.isFinite(r_floor) ? r_floor <= 1.2 : null)} |`);
out.push(`| qen hand-over / dd | ${fmt_ratio(r)} | for diagnosis | |`);
out.push(`| qen idle tree PSS | ${fmt_mb(median(q.idle))} | | |`);
out.push(`| qen peak growth during the call (worst of ${q.idle.length}) | ${fmt_mb(worst_growth)} | | |`);
out.push(`| minimal WebKitGTK: peak growth during the POST (worst) | ${fmt_mb(bare_growth)} | | |`);
out.push(`| qen growth / bare POST growth | ${fmt_ratio(r_growth)} | at most 1.10x | ${verdict(Number.isFinite(r_growth) ? r_growth <= 1.1 : null)} |`);
out.push('');
for (const e of errors.slice(0, 3)) out.push(`Error: ${String(e).replace(/\|/g, '\\|')}`, '');
for (const n of ['qen', 'minimal']) if (!all[n].available) out.push(`${all[n].title}: not found, not measured.`, '');
write_section(process.argv[3], out);
