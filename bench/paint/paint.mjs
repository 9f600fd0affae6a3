// Painting: a long document (2,000 paragraphs) scrolled 7 px a frame under a spinning box with
// a soft shadow, for 5 s, counting requestAnimationFrame frames and the frames that took longer
// than 50 ms. In qen on the rendering path it chooses, and in the minimal WebKitGTK program on
// the engine's default path and on each alternative, interleaved in rotating order, a fresh
// profile each run. The memory of the process tree is read once the page has reported, while it
// still holds everything it painted. Prints a Markdown section.
import {
  fmt_mb, fmt_ratio, launch, make_profile, median, programs, ratio, start_fixture, stop, tree_pss, verdict,
  write_section,
} from '../lib/harness.mjs';

const build = process.argv[2] || 'build';
const runs = Number(process.env.BENCH_RUNS_PAINT || 3);
const seconds = 5;
const long_frame_ms = 50;

const paragraphs = Array.from(
  { length: 2000 },
  (_, i) =>
    `<p>${i + 1}. The quick brown fox jumps over the lazy dog, and the document goes on: ` +
    'a paragraph of ordinary text, long enough to wrap once or twice in a wide window, so that ' +
    'every frame paints fresh lines of glyphs as the page moves under the box.</p>',
).join('\n');

// The first frame after a short rest starts the clock; every later frame scrolls 7 px (back to
// the top at the end) and counts; the gap between two frames' timestamps is that frame's length.
const page = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>painting</title>
<style>
body { font: 16px/1.5 sans-serif; margin: 0 auto; max-width: 60em; padding: 1em; }
#box { position: fixed; top: 200px; left: 50%; width: 220px; height: 220px; margin-left: -110px;
  background: linear-gradient(135deg, #3a7bd5, #d53a9d); border-radius: 24px;
  box-shadow: 0 12px 48px 8px rgba(0, 0, 0, 0.45); animation: spin 2s linear infinite; }
@keyframes spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }
</style></head>
<body><div id="box"></div>
${paragraphs}
<script>
addEventListener('load', () => setTimeout(() => {
  const scroller = document.scrollingElement;
  let start = null, last = null, frames = 0, long_frames = 0, worst = 0, scrolled = 0;
  const gaps = [];
  const frame = (t) => {
    if (start === null) { start = last = t; requestAnimationFrame(frame); return; }
    const gap = t - last;
    last = t;
    frames++;
    gaps.push(gap);
    if (gap > ${long_frame_ms}) long_frames++;
    if (gap > worst) worst = gap;
    const before = scroller.scrollTop;
    scroller.scrollTop = before + 7 >= scroller.scrollHeight - innerHeight ? 0 : before + 7;
    scrolled += Math.max(0, scroller.scrollTop - before);
    if (t - start < ${seconds * 1000}) { requestAnimationFrame(frame); return; }
    gaps.sort((a, b) => a - b);
    fetch('/report', { method: 'POST', body: JSON.stringify({
      frames, elapsed_ms: t - start, long_frames, worst_ms: worst, scrolled,
      median_gap_ms: gaps[gaps.length >> 1], has_qen: !!window.qen,
    }) });
  };
  requestAnimationFrame(frame);
}, 500));
</script></body></html>`;

const fixture = await start_fixture({ '/': page });
const base = programs(build);
const all = {
  qen: { ...base.qen, title: 'qen (the path it chooses)' },
  minimal: { ...base.minimal, title: 'minimal WebKitGTK, default path' },
  minimal_never: base.minimal_never,
  minimal_no_dmabuf: base.minimal_no_dmabuf,
  minimal_both: base.minimal_both,
};
const names = Object.keys(all).filter((n) => all[n].available);
const results = Object.fromEntries(names.map((n) => [n, { fps: [], long: [], worst: [], pss: [], failures: [] }]));

async function one_run(name, keep = true) {
  const program = all[name];
  const profile = make_profile();
  const [file, args] = program.command(fixture.origin + '/', profile);
  fixture.forget_reports();
  const run = launch(file, args, { ...profile.env, ...(program.env || {}) });
  try {
    const report = await Promise.race([fixture.next_report(60000), run.exited.then((e) => ({ exited: e }))]);
    if (!report || report.exited) {
      const why = !report ? 'no report within 60 s' : `exited (${JSON.stringify(report.exited)})`;
      results[name].failures.push(`${why}: ${run.stderr().trim().split('\n').slice(-3).join(' / ')}`);
      return;
    }
    if (!keep) return;
    const r = report.body;
    results[name].fps.push((r.frames * 1000) / r.elapsed_ms);
    results[name].long.push(r.long_frames);
    results[name].worst.push(r.worst_ms);
    results[name].pss.push(tree_pss(run.child.pid).bytes);
    if (!(r.scrolled > 0)) results[name].failures.push('the page did not scroll');
  } finally {
    await stop(run);
    profile.remove();
  }
}

// One untimed run first: the session bus starts its accessibility services for the first
// program that asks.
await one_run(names[0], false);
results[names[0]].failures.length = 0;
for (let round = 0; round < runs; round++) {
  const order = names.map((_, i) => names[(i + round) % names.length]);
  for (const name of order) await one_run(name);
}
await fixture.close();

const fps = (n) => (results[n] ? median(results[n].fps) : NaN);
const out = ['## Painting', ''];
out.push(
  `A page of 2,000 paragraphs scrolled 7 px a frame under a spinning box with a soft shadow (a CSS animation) ` +
    `for ${seconds} s, counting \`requestAnimationFrame\` frames and frames longer than ${long_frame_ms} ms; ` +
    `${runs} runs of each program, interleaved in rotating order, a fresh profile each run, under Xvfb at ` +
    '1280x840. Frame rate: median of the runs; long frames and the longest frame: each run. Memory: Pss of ' +
    'the process tree when the page reports.',
  '',
);
out.push('| program | frames per second | frames over 50 ms | longest frame | Pss | runs |', '|---|---:|---|---|---:|---:|');
for (const n of names) {
  const r = results[n];
  out.push(
    `| ${all[n].title} | ${Number.isFinite(fps(n)) ? fps(n).toFixed(1) : 'n/a'} | ${r.long.join(', ') || 'n/a'} | ` +
      `${r.worst.map((w) => `${w.toFixed(0)} ms`).join(', ') || 'n/a'} | ${fmt_mb(median(r.pss))} | ${r.fps.length} of ${runs} |`,
  );
}
out.push('');
const r_qen = ratio(fps('qen'), fps('minimal'));
out.push('| ratio of frame rates | frames per second | target | |', '|---|---:|---|---|');
out.push(
  `| qen / minimal WebKitGTK, default path | ${fmt_ratio(r_qen)} | at least 1.00x | ` +
    `${verdict(Number.isFinite(r_qen) ? r_qen >= 1 : null)} |`,
);
for (const n of ['minimal_never', 'minimal_no_dmabuf', 'minimal_both']) {
  if (results[n]) out.push(`| ${all[n].title} / default path | ${fmt_ratio(ratio(fps(n), fps('minimal')))} | for comparison | |`);
}
out.push('');
for (const n of names) {
  for (const f of results[n].failures.slice(0, 3)) out.push(`Failed run of ${all[n].title}: ${f.replace(/\|/g, '\\|')}`, '');
}
for (const n of Object.keys(all)) if (!all[n].available) out.push(`${all[n].title}: not found, not measured.`, '');
write_section(process.argv[3], out);
