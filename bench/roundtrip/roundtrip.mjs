// The page-to-native round trip: 2,000 sequential calls timed in the page with performance.now(),
// in qen through window.qen from a server page, and in the minimal WebKitGTK program as a fetch
// POST to a private scheme that answers a constant from memory (the engine's own floor for such
// a channel). Prints a Markdown section.
import {
  fmt_ms, fmt_ratio, fmt_spread, launch_pinned, make_profile, median, pair_stats, pair_verdict, percentile, pinning,
  programs, ratio, start_fixture, stop, write_section,
} from '../lib/harness.mjs';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';

const build = process.argv[2] || 'build';
const runs = Number(process.env.BENCH_RUNS_ROUNDTRIP || 5);
const calls = 2000;
const warm_up = 100;

// The page picks its call, warms up, times `calls` calls one after another and reports them.
// In qen the call must be one a server page is allowed to make and that the shell answers
// itself, quickly and without side effects. `web_apps_kept` (a directory listing) is the first
// choice once the shell has it; until then the bridge's own `listen`/`unlisten` pair, which
// goes through the same channel and permission check but stops short of the command
// dispatcher. Not-found and refused calls are never timed: they measure an error path.
const page = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>round trip</title></head>
<body><h1>Round trip</h1><script>
const mode = new URLSearchParams(location.search).get('mode');
const report = (body) => fetch('/report', { method: 'POST', body: JSON.stringify(body) });
const text_of = (e) => (typeof e === 'string' ? e : e && e.message ? e.message : String(e));

async function choose() {
  if (mode === 'bare') {
    return { name: 'fetch POST bench://constant/ (answer "null" from memory)',
      once: async () => (await fetch('bench://constant/', { method: 'POST', body: '{}' })).json() };
  }
  if (mode === 'bridge-shaped') {
    // The request and reply handling of qen's page-side API, so the difference to qen is what
    // happens on the native side.
    return { name: "the same, sent and read as qen's page-side API does",
      once: async () => {
        const headers = new Headers();
        headers.set('content-type', 'application/json');
        const response = await fetch('bench://constant/listen', { method: 'POST',
          body: JSON.stringify({ event: 'qen-bench', id: 1 }), headers, cache: 'no-store', credentials: 'omit' });
        const text = await response.text();
        return text === '' ? null : JSON.parse(text);
      } };
  }
  if (!window.qen) throw new Error('window.qen is missing');
  try {
    const first = await window.qen.invoke('web_apps_kept', {});
    return { name: "invoke('web_apps_kept', {})", first, once: () => window.qen.invoke('web_apps_kept', {}) };
  } catch (e) {
    const refusal = text_of(e);
    // listen and unlisten alternate, each timed on its own, so no listener piles up.
    let stop = null;
    const handler = () => {};
    return {
      name: "qen.listen('qen-bench', handler) and its unlisten, alternating",
      skipped: "web_apps_kept answered: " + refusal,
      once: async () => {
        if (stop) { const s = stop; stop = null; return await s(); }
        stop = await window.qen.listen('qen-bench', handler);
        if (typeof stop !== 'function') throw new Error('listen did not give back an unlisten function');
      },
    };
  }
}

addEventListener('load', () => setTimeout(async () => {
  try {
    const call = await choose();
    for (let i = 0; i < ${warm_up}; i++) await call.once();
    const samples = new Array(${calls});
    for (let i = 0; i < ${calls}; i++) {
      const t0 = performance.now();
      await call.once();
      samples[i] = performance.now() - t0;
    }
    await report({ name: call.name, skipped: call.skipped, first: call.first, isolated: self.crossOriginIsolated, samples });
  } catch (e) {
    await report({ error: text_of(e) });
  }
}, 500));
</script></body></html>`;

// Cross-origin isolation: without it the engine rounds performance.now() to whole milliseconds,
// coarser than one call; isolated, it ticks in 20 µs steps.
const fixture = await start_fixture(
  { '/': page },
  { 'Cross-Origin-Opener-Policy': 'same-origin', 'Cross-Origin-Embedder-Policy': 'require-corp' },
);
const all = programs(build, { scheme: true });
// [key, program, page mode, title]
const sides = [
  ['qen', 'qen', 'qen', 'qen'],
  ['minimal', 'minimal', 'bare', 'minimal WebKitGTK, bare scheme'],
  ['shaped', 'minimal', 'bridge-shaped', 'minimal WebKitGTK, bridge-shaped fetch'],
].filter(([, p]) => all[p].available);
const results = Object.fromEntries(sides.map(([k]) => [k, { samples: [], name: '', notes: new Set(), failures: [] }]));
const per_run = (samples) => ({ med: median(samples), p99: percentile(samples, 99) });

async function one_run(key, name, mode) {
  const profile = make_profile();
  const url = `${fixture.origin}/?mode=${mode}`;
  const [file, args] = all[name].command(url, profile);
  fixture.forget_reports();
  const run = launch_pinned(file, args, profile.env);
  if (process.env.BENCH_DEBUG) console.error(`roundtrip: ${key} started`);
  try {
    const report = await Promise.race([fixture.next_report(120000), run.exited.then((e) => ({ exited: e }))]);
    const r = results[key];
    if (!report || report.exited) {
      r.failures.push(!report ? 'no report within 120 s' : `exited (${JSON.stringify(report.exited)}): ${run.stderr().trim().slice(-300)}`);
    } else if (report.body.error) {
      r.failures.push(report.body.error);
    } else {
      r.samples.push(...report.body.samples);
      r.name = report.body.name;
      return per_run(report.body.samples);
      if (report.body.skipped) r.notes.add(report.body.skipped);
      if (!report.body.isolated) r.notes.add(`${all[name].title}: the page was not cross-origin isolated, so its clock ticks in whole milliseconds`);
    }
  } finally {
    await stop(run);
    profile.remove();
  }
  return { med: NaN, p99: NaN };
}

// Pairs in turn (qen, bare, qen, bare, ...), the bridge-shaped fetch after each pair.
const side = Object.fromEntries(sides.map((s) => [s[0], s]));
const pairs = [];
for (let round = 0; round < runs; round++) {
  const q = side.qen ? await one_run(...side.qen) : { med: NaN, p99: NaN };
  const b = side.minimal ? await one_run(...side.minimal) : { med: NaN, p99: NaN };
  pairs.push({ q, b });
  if (side.shaped) await one_run(...side.shaped);
}
await fixture.close();
// BENCH_SAMPLES_DIR keeps every side's raw samples (ms, one per line) for a closer look.
if (process.env.BENCH_SAMPLES_DIR) {
  for (const [n] of sides) writeFileSync(join(process.env.BENCH_SAMPLES_DIR, `roundtrip-${n}.txt`), results[n].samples.join('\n') + '\n');
}

const stat = (n) => (results[n] ? { med: median(results[n].samples), p99: percentile(results[n].samples, 99) } : { med: NaN, p99: NaN });
const med_pairs = pair_stats(pairs.map((p) => ({ qen: p.q.med, floor: p.b.med })), runs);
const p99_pairs = pair_stats(pairs.map((p) => ({ qen: p.q.p99, floor: p.b.p99 })), runs);

const out = ['## Command round trip', ''];
out.push(
  `${calls} sequential calls timed one by one in the page with \`performance.now()\` (after ${warm_up} untimed ones; ` +
    'the page is cross-origin isolated, which makes the clock tick in 20 µs steps instead of whole milliseconds), ' +
    `${runs} pairs of runs taken in turn (qen, bare scheme, qen, bare scheme; the bridge-shaped fetch after each pair), ` +
    `every run ${pinning()}, each in a fresh profile under Xvfb. ` +
    'qen: the page is a page of the current server (a loopback fixture server named in `server.json`). ' +
    'Baseline: the same page in the minimal WebKitGTK program, fetching a private scheme registered as ' +
    'CORS-enabled that answers a constant from memory. The ratios are the medians of the pairs\' ratios of each ' +
    'run\'s median and 99th percentile; "slowest" is the slowest qen run\'s median against the median of the qen runs.',
  '',
);
out.push('| side | call timed | median (all calls) | 99th percentile (all calls) | calls |', '|---|---|---:|---:|---:|');
for (const [n, , , title] of sides) {
  const s = stat(n);
  out.push(`| ${title} | ${results[n].name || 'n/a'} | ${fmt_ms(s.med, 3)} | ${fmt_ms(s.p99, 3)} | ${results[n].samples.length} |`);
}
out.push('');
out.push('| pairs | ratio | spread | slowest | target | |', '|---|---:|---|---:|---|---|');
out.push(`| qen / bare scheme, median | ${fmt_ratio(med_pairs.ratio)} | ${fmt_spread(med_pairs)} | ${fmt_ratio(med_pairs.slowest)} | at most 1.25x | ${pair_verdict(med_pairs, med_pairs.ratio <= 1.25)} |`);
out.push(`| qen / bare scheme, 99th percentile | ${fmt_ratio(p99_pairs.ratio)} | ${fmt_spread(p99_pairs)} | ${fmt_ratio(p99_pairs.slowest)} | at most 1.25x | ${pair_verdict(p99_pairs, p99_pairs.ratio <= 1.25)} |`);
const q = stat('qen');
const sh = stat('shaped');
const b = stat('minimal');
out.push(`| qen / bridge-shaped fetch (what the native side adds; all calls pooled) | ${fmt_ratio(ratio(q.med, sh.med))} | | | for diagnosis | |`);
out.push(`| bridge-shaped / bare (what the page side adds; all calls pooled) | ${fmt_ratio(ratio(sh.med, b.med))} | | | for diagnosis | |`);
out.push('');
if (results.qen && results.qen.name) {
  const why = results.qen.name.startsWith('qen.listen')
    ? 'Why this call: in this build no command that a server page may call is both answered by the shell and free of ' +
      'side effects (`choose_server` navigates away; the others answer "command not found" until they land), so the ' +
      "bridge's own `listen`/`unlisten` calls are timed: they travel the same channel and permission check as every " +
      'command but are answered by the toolkit instead of the command dispatcher. Once `web_apps_kept` is answered, ' +
      'it is timed instead.'
    : 'Why this call: `web_apps_kept` is a command a server page is allowed to call, answered by the shell on the ' +
      'event-loop thread, without side effects: the whole path (channel, permission check, dispatcher, reply).';
  out.push(why, '');
  for (const note of results.qen.notes) out.push(`(${note.replace(/\|/g, '\\|')})`, '');
}
for (const [n, , , title] of sides) {
  for (const f of results[n].failures.slice(0, 3)) out.push(`Failed run of ${title}: ${f.replace(/\|/g, '\\|')}`, '');
}
for (const n of ['qen', 'minimal']) if (!all[n].available) out.push(`${all[n].title}: not found, not measured.`, '');
write_section(process.argv[3], out);
