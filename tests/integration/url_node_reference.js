// Reads JSON lines {"input": "...", "base": "..."} and prints, for each, what Node's URL makes of
// it, in the same shape as the url-parse tool. Instead of "input" a line may carry "input_hex", raw
// bytes that are decoded the way a browser turns bytes into a string (invalid UTF-8 becomes U+FFFD,
// a leading byte order mark is kept).
'use strict';
const readline = require('readline');

const keys = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname', 'port',
  'pathname', 'search', 'hash'];
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
const out = [];
rl.on('line', (line) => {
  if (line.length === 0) return;
  const request = JSON.parse(line);
  const input = request.input_hex !== undefined
    ? decoder.decode(Buffer.from(request.input_hex, 'hex')) : request.input;
  let url = null;
  try {
    url = request.base === undefined || request.base === null
      ? new URL(input) : new URL(input, request.base);
  } catch (e) {
    url = null;
  }
  if (url === null) {
    out.push('{"failure":true}');
  } else {
    const record = {};
    for (const k of keys) record[k] = url[k];
    out.push(JSON.stringify(record));
  }
  if (out.length >= 1024) process.stdout.write(out.splice(0).join('\n') + '\n');
});
rl.on('close', () => { if (out.length) process.stdout.write(out.join('\n') + '\n'); });
