// Start-up time and memory of qen against a minimal WebKitGTK program and Chromium's app mode.
// Each run: a fresh profile, the program opened on the fixture's page, the time from just before
// the spawn to the page's load event (the page reports it), then the proportional set size of
// the program's whole process tree once it has settled. Runs are interleaved, in a rotating
// order, so a drift of the machine falls on all three alike. Prints a Markdown section.
import {
  fmt_mb, fmt_ms, fmt_ratio, launch, make_profile, median, programs, ratio, start_fixture, stop,
  tree_pss, verdict,
  write_section,
} from '../lib/harness.mjs';
import { setTimeout as sleep } from 'node:timers/promises';

const build = process.argv[2] || 'build';
const runs = Number(process.env.BENCH_RUNS || 9);
const settle_ms = Number(process.env.BENCH_SETTLE_MS || 1500);
const load_timeout_ms = 30000;

// The load event's moment on the page's own clock (the epoch in ms, sub-millisecond where the
// engine allows), sent once the handler has run so that loadEventEnd is set.
const page = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>start-up</title></head>
<body><h1>Start-up</h1><p>The page reports its load event to the fixture server.</p>
<script>
addEventListener('load', () => setTimeout(() => {
  const t = performance.timing;
  fetch('/report', { method: 'POST', body: JSON.stringify({
    load_at: performance.timeOrigin + performance.now(),
    load_event: t.loadEventStart,
    navigation_start: t.navigationStart,
    has_qen: !!window.qen,
  }) });
}, 0));
</script></body></html>`;

const fixture = await start_fixture({ '/': page });
const base = programs(build);
// qen chooses its rendering path itself; the minimal program runs on the engine's default path
// (the reference) and on each alternative, so the table shows what each path costs and what qen
// adds on top of the one it takes.
const all = {
  qen: { ...base.qen, title: 'qen (the path it chooses)' },
  minimal: { ...base.minimal, title: 'minimal WebKitGTK, default settings' },
  chromium: base.chromium,
  minimal_never: base.minimal_never,
  minimal_no_dmabuf: base.minimal_no_dmabuf,
  minimal_both: base.minimal_both,
};
const names = Object.keys(all).filter((n) => all[n].available);
const results = Object.fromEntries(names.map((n) => [n, { times: [], pss: [], failures: [] }]));

async function one_run(name, keep = true) {
  const program = all[name];
  const profile = make_profile();
  const url = fixture.origin + '/';
  const [file, args] = program.command(url, profile);
  fixture.forget_reports();
  const run = launch(file, args, { ...profile.env, ...(program.env || {}) });
  try {
    const report = await Promise.race([
      fixture.next_report(load_timeout_ms),
      run.exited.then((e) => ({ exited: e })),
    ]);
    if (!report || report.exited) {
      const why = !report ? 'no load report within 30 s' : `exited (${JSON.stringify(report.exited)})`;
      results[name].failures.push(`${why}: ${run.stderr().trim().split('\n').slice(-3).join(' / ')}`);
      return;
    }
    // Prefer the page's own clock; fall back to the report's arrival where the engine's clock
    // looks coarsened or unlike ours.
    let at = report.body.load_at;
    if (!(at >= run.started && at <= report.at + 5)) at = report.at;
    if (!keep) return;
    results[name].times.push(at - run.started);
    await sleep(settle_ms);
    results[name].pss.push(tree_pss(run.child.pid));
  } finally {
    await stop(run);
    profile.remove();
  }
}

// One untimed run each first: the session bus starts its accessibility services for the first
// program that asks, and the disk cache warms up.
for (const name of names) await one_run(name, false);
for (const name of names) results[name].failures.length = 0;
for (let round = 0; round < runs; round++) {
  const order = names.map((_, i) => names[(i + round) % names.length]);
  for (const name of order) await one_run(name);
}
await fixture.close();

const med = Object.fromEntries(
  names.map((n) => [n, { time: median(results[n].times), pss: median(results[n].pss.map((p) => p.bytes)) }]),
);
const get = (n, k) => (med[n] ? med[n][k] : NaN);
const ok = (r, limit) => (Number.isFinite(r) ? r <= limit : null);
const below = (r) => (Number.isFinite(r) ? r < 1 : null);
const row = (qen, reference, time_limit, pss_limit, target) => {
  const t = ratio(get(qen, 'time'), get(reference, 'time'));
  const m = ratio(get(qen, 'pss'), get(reference, 'pss'));
  const met = time_limit === null ? '' : verdict(ok(t, time_limit) === null || ok(m, pss_limit) === null
    ? null : ok(t, time_limit) && ok(m, pss_limit));
  return `| ${all[qen].title} / ${all[reference].title} | ${fmt_ratio(t)} | ${fmt_ratio(m)} | ${target} | ${met} |`;
};
const out = [];
out.push('## Start-up and memory', '');
out.push(
  `Process start to the main page's \`load\` event, and then (after ${settle_ms} ms to settle) the ` +
    'proportional set size (Pss from `/proc/<pid>/smaps_rollup`) of the program and every process it ' +
    `started (WebKitWebProcess, WebKitNetworkProcess; Chromium's zygotes, GPU and renderer processes). ` +
    `${runs} runs of each, interleaved in rotating order after one untimed run each, a fresh profile each run, ` +
    'under Xvfb on a private session bus; the page is a small static page from a loopback fixture server. Medians.',
  '',
);
out.push('| program | start to `load` | Pss of the process tree | runs |', '|---|---:|---:|---:|');
for (const n of names) {
  out.push(`| ${all[n].title} | ${fmt_ms(med[n].time)} | ${fmt_mb(med[n].pss)} | ${results[n].times.length} of ${runs} |`);
}
out.push('');
out.push('| ratio | time | memory | target | |', '|---|---:|---:|---|---|');
out.push(row('qen', 'minimal', 0.85, 0.75, 'at most 0.85x time and 0.75x memory'));
{
  const t = ratio(get('qen', 'time'), get('chromium', 'time'));
  const m = ratio(get('qen', 'pss'), get('chromium', 'pss'));
  const met = below(t) === null || below(m) === null ? null : below(t) && below(m);
  out.push(`| ${all.qen.title} / ${all.chromium.title} | ${fmt_ratio(t)} | ${fmt_ratio(m)} | below 1.00x on both | ${verdict(met)} |`);
}
for (const n of ['minimal_never', 'minimal_no_dmabuf', 'minimal_both']) {
  if (results[n]) out.push(row(n, 'minimal', null, null, 'for comparison: the path alone'));
}
for (const n of ['minimal_never', 'minimal_no_dmabuf', 'minimal_both']) {
  if (results[n]) out.push(row('qen', n, null, null, 'for comparison: what qen adds to that path'));
}
out.push('');
for (const n of names) {
  if (results[n].failures.length) {
    out.push(`Failed runs of ${all[n].title}:`, '');
    for (const f of results[n].failures.slice(0, 3)) out.push(`- ${f.replace(/\|/g, '\\|')}`);
    out.push('');
  }
}
for (const n of Object.keys(all)) if (!all[n].available) out.push(`${all[n].title}: not found, not measured.`, '');
const sample = names.map((n) => results[n].pss.at(-1)).filter(Boolean);
if (sample.length) {
  out.push('<details><summary>process trees of the last runs</summary>', '');
  for (const n of names) {
    const p = results[n].pss.at(-1);
    if (p) out.push(`- ${all[n].title}: ${p.parts.join(', ')}`);
  }
  out.push('', '</details>', '');
}
write_section(process.argv[3], out);
