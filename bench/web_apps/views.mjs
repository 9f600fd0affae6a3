// What an open web-app view adds, and how fast it is served: qen's view of an app (its own
// profile, its files from webapps/<id>/current through dezara://) against a second view with its
// own profile in the minimal WebKitGTK program, on a scheme that answers from memory. Each run: the
// program on the fixture's main page, settled, the Pss of its process tree; then the view opened
// (qen: the main page calls web_app_place; the reference: SIGUSR1), whose page fetches N small
// files at once and reports the time; settled again, the Pss again. Prints a Markdown section.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  fmt_mb, fmt_ms, fmt_ratio, fmt_spread, launch_pinned, make_profile, median, pair_stats, pair_verdict, pinning,
  programs, start_fixture, stop, tree_pss, write_section,
} from '../lib/harness.mjs';

const build = process.argv[2] || 'build';
const runs = Number(process.env.BENCH_RUNS || 5);
const settle_ms = Number(process.env.BENCH_SETTLE_MS || 1500);
const files = 1000;
const small = '0123456789abcdef'.repeat(4);

const pages = { '/go': '0' };
const fixture = await start_fixture(pages);
const app_page = `<!doctype html><html><head><meta charset="utf-8"><title>app</title></head><body><p>bench app</p>
<script>
addEventListener('load', async () => {
  const start = performance.now();
  const texts = await Promise.all(Array.from({length: ${files}}, (_, i) => fetch('f' + i + '.txt').then((r) => r.text())));
  const ms = performance.now() - start;
  const ok = texts.every((t) => t.length === ${small.length});
  fetch('${fixture.origin}/report', {method: 'POST', mode: 'no-cors', body: JSON.stringify({kind: 'app', ms, ok})});
});
</script></body></html>`;
pages['/'] = `<!doctype html><html><head><meta charset="utf-8"><title>main</title></head><body><h1>main</h1>
<script>
addEventListener('load', async () => {
  await fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'main'})});
  while ((await (await fetch('/go', {cache: 'no-store'})).text()) !== '1') await new Promise((r) => setTimeout(r, 20));
  if (window.qen) {
    window.qen.invoke('web_app_place', {id: 'bench', url: 'dezara://bench/index.html',
                                        bounds: {x: 0, y: 48, width: 800, height: 600}})
      .catch((e) => fetch('/report', {method: 'POST', body: JSON.stringify({kind: 'error', error: String(e)})}));
  }
});
</script></body></html>`;

const page_file = join(build, 'bench', 'web-app-page.html');
writeFileSync(page_file, app_page);
const reference_bin = join(build, 'bench', 'web_apps', 'bench-web-app-second-view');
const qen = programs(build).qen;
// qen turns the DMA-BUF renderer off where no GPU renders (no /dev/dri); the reference then does too.
const reference_env = existsSync('/dev/dri') ? {} : { WEBKIT_DISABLE_DMABUF_RENDERER: '1' };
const all = {
  qen: {
    title: 'qen, a web-app view (dezara://)',
    available: qen.available,
    start(profile) {
      const current = join(profile.data_home, 'app.tavu.qen.desktop', 'webapps', 'bench', 'current');
      mkdirSync(current, { recursive: true });
      writeFileSync(join(current, 'index.html'), app_page);
      for (let i = 0; i < files; i++) writeFileSync(join(current, `f${i}.txt`), small);
      // An app counts as installed, and can be placed, only with a valid manifest in current/.
      const listed = ['index.html', ...Array.from({ length: files }, (_, i) => `f${i}.txt`)];
      writeFileSync(join(current, 'qen-app.json'), JSON.stringify({ version: '1', files: listed }));
      const [file, args] = qen.command(fixture.origin + '/', profile);
      return launch_pinned(file, args, profile.env);
    },
    open() { pages['/go'] = '1'; },
  },
  reference: {
    title: 'minimal WebKitGTK, a second view with its own profile (scheme from memory)',
    available: existsSync(reference_bin),
    start(profile) {
      return launch_pinned(reference_bin, [fixture.origin + '/', page_file, join(profile.dir, 'second')],
                    { ...profile.env, ...reference_env });
    },
    open(run) { process.kill(run.child.pid, 'SIGUSR1'); },
  },
};
const names = Object.keys(all).filter((n) => all[n].available);
const results = Object.fromEntries(names.map((n) => [n, { added: [], ms: [], failures: [] }]));

async function next(kind, run) {
  for (;;) {
    const r = await Promise.race([fixture.next_report(30000), run.exited.then(() => null)]);
    if (!r) return null;
    if (r.body.kind === 'error') throw new Error(r.body.error);
    if (r.body.kind === kind) return r;
  }
}

async function one_run(name, keep = true) {
  const program = all[name];
  const profile = make_profile();
  pages['/go'] = '0';
  fixture.forget_reports();
  const run = program.start(profile);
  try {
    if (!(await next('main', run))) throw new Error('no main page');
    await sleep(settle_ms);
    const before = tree_pss(run.child.pid).bytes;
    program.open(run);
    const app = await next('app', run);
    if (!app || !app.body.ok) throw new Error('the app page did not report its files');
    await sleep(settle_ms);
    const after = tree_pss(run.child.pid).bytes;
    if (keep) {
      results[name].added.push(after - before);
      results[name].ms.push(app.body.ms);
    }
    return { added: after - before, ms: app.body.ms };
  } catch (e) {
    if (keep) results[name].failures.push(`${e.message}: ${run.stderr().trim().split('\n').slice(-2).join(' / ')}`);
    return { added: NaN, ms: NaN };
  } finally {
    await stop(run);
    profile.remove();
  }
}

for (const name of names) await one_run(name, false);
for (const name of names) results[name].failures.length = 0;
// Pairs in turn: qen's view, the reference's, qen's, the reference's.
const pairs = [];
if (all.qen.available && all.reference.available) {
  for (let round = 0; round < runs; round++) {
    const q = await one_run('qen');
    const r = await one_run('reference');
    pairs.push({ added: { qen: q.added, floor: r.added }, ms: { qen: q.ms, floor: r.ms } });
  }
}
await fixture.close();

const med = Object.fromEntries(names.map((n) => [n, { added: median(results[n].added), ms: median(results[n].ms) }]));
const m = pair_stats(pairs.map((p) => p.added), runs);
const t = pair_stats(pairs.map((p) => p.ms), runs);
const out = ['## Web-app views', ''];
out.push(
  `The memory one open view adds (Pss of the whole process tree, the view's own network and web processes ` +
    `included, ${settle_ms} ms after its page reported), and the time its page takes to fetch ${files} files of ` +
    `${small.length} bytes at once. ${runs} pairs taken in turn (qen, the reference), every run ${pinning()}, ` +
    'a fresh profile each run, under Xvfb. The ratios are the medians of the pairs\' ratios.' +
    (reference_env.WEBKIT_DISABLE_DMABUF_RENDERER ? ' The reference runs with the DMA-BUF renderer off, as qen does on this display.' : ''),
  '',
);
out.push('| program | memory the view adds | fetching the files | runs |', '|---|---:|---:|---:|');
for (const n of names) out.push(`| ${all[n].title} | ${fmt_mb(med[n].added)} | ${fmt_ms(med[n].ms, 1)} | ${results[n].added.length} of ${runs} |`);
out.push('');
out.push('| pairs (qen / reference) | ratio | spread | slowest | target | |', '|---|---:|---|---:|---|---|');
out.push(`| memory | ${fmt_ratio(m.ratio)} | ${fmt_spread(m)} | ${fmt_ratio(m.slowest)} | at most 1.1x | ${pair_verdict(m, m.ratio <= 1.1)} |`);
out.push(`| serving | ${fmt_ratio(t.ratio)} | ${fmt_spread(t)} | ${fmt_ratio(t.slowest)} | at most 1.5x | ${pair_verdict(t, t.ratio <= 1.5)} |`);
out.push('');
for (const n of names) {
  if (results[n].failures.length) {
    out.push(`Failed runs of ${all[n].title}:`, '');
    for (const f of results[n].failures.slice(0, 3)) out.push(`- ${f.replace(/\|/g, '\\|')}`);
    out.push('');
  }
}
write_section(process.argv[3], out);
