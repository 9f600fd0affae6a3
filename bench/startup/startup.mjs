// Start-up time and memory of qen against a minimal WebKitGTK program and Chromium's app mode.
// Each run: a fresh profile, the program opened on the fixture's page, the time from just before
// the spawn to the page's load event (the page reports it), then the proportional set size of
// the program's whole process tree once it has settled. Every comparison is a row of pairs taken
// in turn (qen, the other, qen, the other, ...) on the same cores, and reports the median of the
// pairs' ratios, their spread, and the slowest qen start against the median one. The floor is the
// minimal program on the rendering path qen chooses on this display. Prints a Markdown section.
import {
  fmt_mb, fmt_ms, fmt_ratio, fmt_spread, launch_pinned, make_profile, median, pair_stats, pair_verdict,
  pinning, programs, ratio, start_fixture, stop, tree_pss, verdict, write_section,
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
const all = {
  qen: { ...base.qen, title: 'qen (the path it chooses)', env: { QEN_DEBUG_RENDERING: '1' } },
  minimal: { ...base.minimal, title: 'minimal WebKitGTK, default settings' },
  chromium: base.chromium,
  minimal_never: base.minimal_never,
  minimal_no_dmabuf: base.minimal_no_dmabuf,
  minimal_both: base.minimal_both,
};
const names = Object.keys(all).filter((n) => all[n].available);
const results = Object.fromEntries(names.map((n) => [n, { times: [], pss: [], failures: [] }]));

// One run; { time, pss, stderr } or null when it did not complete (the failure is kept).
async function one_run(name, keep = true) {
  const program = all[name];
  const profile = make_profile();
  const url = fixture.origin + '/';
  const [file, args] = program.command(url, profile);
  fixture.forget_reports();
  const run = launch_pinned(file, args, { ...profile.env, ...(program.env || {}) });
  try {
    const report = await Promise.race([
      fixture.next_report(load_timeout_ms),
      run.exited.then((e) => ({ exited: e })),
    ]);
    if (!report || report.exited) {
      const why = !report ? 'no load report within 30 s' : `exited (${JSON.stringify(report.exited)})`;
      if (keep) results[name].failures.push(`${why}: ${run.stderr().trim().split('\n').slice(-3).join(' / ')}`);
      return null;
    }
    // Prefer the page's own clock; fall back to the report's arrival where the engine's clock
    // looks coarsened or unlike ours.
    let at = report.body.load_at;
    if (!(at >= run.started && at <= report.at + 5)) at = report.at;
    const time = at - run.started;
    await sleep(settle_ms);
    const pss = tree_pss(run.child.pid);
    if (keep) {
      results[name].times.push(time);
      results[name].pss.push(pss);
    }
    return { time, pss: pss.bytes, stderr: run.stderr() };
  } finally {
    await stop(run);
    profile.remove();
  }
}

// One untimed run each first: the session bus starts its accessibility services for the first
// program that asks, and the disk cache warms up. qen's says which rendering path it takes.
let qen_path = null;
for (const name of names) {
  const r = await one_run(name, false);
  if (name === 'qen' && r) qen_path = /rendering path: ([^(\n]+?) \(/.exec(r.stderr)?.[1] || null;
}
// rendering_path_name's names, and the minimal program on the same path.
const floor_of = { "the engine's default": 'minimal', 'DMA-BUF renderer off': 'minimal_no_dmabuf' };
const floor = names.includes(floor_of[qen_path]) ? floor_of[qen_path] : null;

// The references qen is paired with, the floor first.
const references = [floor, 'minimal', 'chromium', 'minimal_never', 'minimal_no_dmabuf', 'minimal_both'].filter(
  (n, i, list) => n && names.includes(n) && list.indexOf(n) === i,
);
const pairs = Object.fromEntries(references.map((n) => [n, []]));
if (names.includes('qen')) {
  for (let round = 0; round < runs; round++) {
    for (const reference of references) {
      const q = await one_run('qen');
      const r = await one_run(reference);
      pairs[reference].push({
        time: { qen: q ? q.time : NaN, floor: r ? r.time : NaN },
        pss: { qen: q ? q.pss : NaN, floor: r ? r.pss : NaN },
      });
    }
  }
}
await fixture.close();

const stats = (reference, key) => pair_stats((pairs[reference] || []).map((p) => p[key]), runs);
const med = Object.fromEntries(
  names.map((n) => [n, { time: median(results[n].times), pss: median(results[n].pss.map((p) => p.bytes)) }]),
);
const qen_slowest = ratio(Math.max(...results.qen?.times ?? []), med.qen?.time);

const out = [];
out.push('## Start-up and memory', '');
out.push(
  `Process start to the main page's \`load\` event, and then (after ${settle_ms} ms to settle) the ` +
    'proportional set size (Pss from `/proc/<pid>/smaps_rollup`) of the program and every process it ' +
    `started (WebKitWebProcess, WebKitNetworkProcess; Chromium's zygotes, GPU and renderer processes). ` +
    `After one untimed run each, ${runs} pairs per comparison taken in turn (qen, the other, qen, the other), ` +
    `every run ${pinning()}, a fresh profile each run, under Xvfb on a private session bus; the page is a ` +
    'small static page from a loopback fixture server. The ratio is the median of the pairs\' ratios; the ' +
    'spread is the lowest and highest pair; "slowest" is the slowest qen start of the row against the median qen start.',
  '',
);
out.push(
  `qen took the rendering path \`${qen_path || 'unknown'}\`; the floor is ` +
    (floor ? `${all[floor].title}.` : 'not measured (the path was not reported).'),
  '',
);
out.push('| program | start to `load` | Pss of the process tree | runs |', '|---|---:|---:|---:|');
for (const n of names) {
  out.push(`| ${all[n].title} | ${fmt_ms(med[n].time)} | ${fmt_mb(med[n].pss)} | ${results[n].times.length} |`);
}
out.push('');
out.push('| pairs | time | spread | slowest | memory | spread | target | |', '|---|---:|---|---:|---:|---|---|---|');
const row = (reference, target, ok) => {
  const t = stats(reference, 'time');
  const m = stats(reference, 'pss');
  const judged = ok ? pair_verdict({ ...t, complete: t.complete && m.complete }, ok(t, m)) : '';
  out.push(
    `| qen / ${all[reference].title} | ${fmt_ratio(t.ratio)} | ${fmt_spread(t)} | ${fmt_ratio(t.slowest)} | ` +
      `${fmt_ratio(m.ratio)} | ${fmt_spread(m)} | ${target} | ${judged} |`,
  );
};
if (floor) {
  row(floor, 'at most 1.05x time and memory, no start over 1.5x the median',
    (t, m) => t.ratio <= 1.05 && m.ratio <= 1.05 && t.slowest <= 1.5);
}
if (pairs.minimal && floor !== 'minimal') {
  row('minimal', 'at most 0.85x time and 0.75x memory', (t, m) => t.ratio <= 0.85 && m.ratio <= 0.75);
} else if (pairs.minimal) {
  const t = stats('minimal', 'time');
  const m = stats('minimal', 'pss');
  out.push(`| qen / ${all.minimal.title}, the older target | ${fmt_ratio(t.ratio)} | ${fmt_spread(t)} | ` +
    `${fmt_ratio(t.slowest)} | ${fmt_ratio(m.ratio)} | ${fmt_spread(m)} | at most 0.85x time and 0.75x memory | ` +
    `${pair_verdict({ ...t, complete: t.complete && m.complete }, t.ratio <= 0.85 && m.ratio <= 0.75)} |`);
}
if (pairs.chromium) row('chromium', 'below 1.00x on both', (t, m) => t.ratio < 1 && m.ratio < 1);
for (const n of ['minimal_never', 'minimal_no_dmabuf', 'minimal_both']) {
  if (pairs[n] && n !== floor) row(n, 'for comparison: what qen adds to that path', null);
}
out.push('');
out.push(`Slowest qen start of all its ${results.qen?.times.length ?? 0} runs against their median: ${fmt_ratio(qen_slowest)} ` +
  `(target: at most 1.5x, ${verdict(Number.isFinite(qen_slowest) ? qen_slowest <= 1.5 : null)}).`, '');
out.push('| path alone (medians of all runs) | time | memory |', '|---|---:|---:|');
for (const n of ['minimal_never', 'minimal_no_dmabuf', 'minimal_both']) {
  if (med[n]) out.push(`| ${all[n].title} / ${all.minimal.title} | ${fmt_ratio(ratio(med[n].time, med.minimal?.time))} | ${fmt_ratio(ratio(med[n].pss, med.minimal?.pss))} |`);
}
out.push('');
for (const n of names) {
  if (results[n].failures.length) {
    out.push(`Failed runs of ${all[n].title} (${results[n].failures.length}):`, '');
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
