// Parses the corpus (one URL a line; a tab separates a base URL) with Node's URL after a warm-up,
// in three timed runs of half a second, and prints the median URLs per second.
'use strict';
const fs = require('fs');

const entries = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0).map((line) => {
  const tab = line.indexOf('\t', 1);
  if (tab !== -1 && line.indexOf('://', tab) !== -1) {
    return { input: line.slice(0, tab), base: new URL(line.slice(tab + 1)) };
  }
  return { input: line, base: undefined };
});

let sink = 0;
function round() {
  for (const e of entries) {
    try {
      const url = e.base === undefined ? new URL(e.input) : new URL(e.input, e.base);
      sink += url.href.length;
    } catch (err) {
      sink += 1;
    }
  }
}

const warmUntil = process.hrtime.bigint() + 300000000n;
while (process.hrtime.bigint() < warmUntil) round();
function timed() {
  let count = 0;
  const start = process.hrtime.bigint();
  let now = start;
  while (now - start < 500000000n) {
    round();
    count += entries.length;
    now = process.hrtime.bigint();
  }
  return count / (Number(now - start) / 1e9);
}
const rates = [timed(), timed(), timed()].sort((a, b) => a - b);
process.stdout.write(JSON.stringify({ urls_per_second: rates[1], sink }) + '\n');
