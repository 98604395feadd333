// Large answers in the real window, each beside its reference in the same
// run: db_get_invoices and db_get_invoice_numbers over 100,000 stored
// invoices, from the page's call until the page holds the parsed list (what
// the invoice store does), against the sqlite3 shell printing the same query
// with -json; the peak memory of the app and web processes during the call;
// read_file_base64 of a 20 MB file until the page holds the data URL. The
// floor of each: the page fetching the same answer text from a loopback HTTP
// server of this script (WebKit's own loading path, which the bridge's large
// answers take as well) and decoding it alike.
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { dismissWelcome, startSuite } from '../../tests/e2e/harness.mjs';

const RUNS = Number(process.argv[2] ?? 5);
const COUNT = 100000;
const IDENT = 'com.kestrix.desktop';
const invokeBinary = process.env.KESTRIX_INVOKE;
const vornel = process.env.KESTRIX_VORNEL;
const SELECT_INVOICES =
  'SELECT id, invoice_number, source, invoice_type, invoice_date, amount, tax, total, seller_name, ' +
  'seller_tax_id, buyer_name, buyer_tax_id, items, remarks, recognized_at FROM invoices ORDER BY recognized_at DESC';
const SELECT_NUMBERS = 'SELECT invoice_number FROM invoices';
const COLUMNS =
  'id, invoice_number, source, invoice_type, invoice_date, amount, tax, total, seller_name, seller_tax_id, ' +
  'buyer_name, buyer_tax_id, items, remarks, recognized_at';

// The same rows as the store's own benchmark.
function invoiceValues(i) {
  const hex = (n, w) => n.toString(16).padStart(w, '0');
  const p2 = (n) => String(n).padStart(2, '0');
  const cents = p2(i % 100);
  return [
    `${hex((i * 2654435761) % 4294967296, 8)}-${hex(i % 65536, 4)}-4${hex(i % 4096, 3)}-8${hex(i % 4096, 3)}-${hex(i, 12)}`,
    String(24440000000000000000n + BigInt(i)),
    i % 3 ? 'upload' : 'email',
    i % 4 ? 'purchase' : 'sale',
    `2024-${p2((i % 12) + 1)}-${p2((i % 28) + 1)}`,
    `${i % 10000}.${cents}`,
    `${Math.floor(((i % 10000) * 13) / 100)}.${cents}`,
    `${Math.floor(((i % 10000) * 113) / 100)}.${cents}`,
    `深圳市某某科技有限公司${i % 500}`,
    `91440300MA5${String(i % 10000000).padStart(7, '0')}`,
    '北京某某信息技术有限公司',
    '91110108MA01XXXXXX',
    JSON.stringify([{ name: '办公用品', quantity: 1 + (i % 5), unit_price: 100, amount: 100 * (1 + (i % 5)), tax_rate: 0.13 }]),
    i % 10 === 0 ? `备注 ${i}` : null,
    1700000000000 + i * 1000,
  ];
}

const literal = (v) => (v === null ? 'NULL' : typeof v === 'number' ? String(v) : `'${v.replace(/'/g, "''")}'`);

function fillSql() {
  const out = ['BEGIN;'];
  for (let i = 0; i < COUNT; i++) out.push(`INSERT OR IGNORE INTO invoices (${COLUMNS}) VALUES (${invoiceValues(i).map(literal).join(', ')});`);
  out.push('COMMIT;');
  return out.join('\n') + '\n';
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function shellMs(db, sql) {
  const t0 = performance.now();
  const r = spawnSync('sqlite3', ['-json', db, sql], { stdio: ['ignore', 'ignore', 'inherit'] });
  if (r.status !== 0) throw new Error('sqlite3 failed');
  return performance.now() - t0;
}

// The processes of this run's window: the executable and its web process.
function processes() {
  const mine = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const exe = fs.readlinkSync(`/proc/${pid}/exe`);
      if (exe === vornel) mine.push({ role: 'app', pid });
    } catch {
      /* gone or not ours */
    }
  }
  const app = mine[0];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      const ppid = /PPid:\s+(\d+)/.exec(status)[1];
      if (ppid === app.pid && /WebKitWebProces/.test(status.split('\n')[0])) mine.push({ role: 'web', pid });
    } catch {
      /* gone */
    }
  }
  return mine;
}

const kb = (pid, field) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;

const CALL = `
  const [command, mode, done] = arguments;
  const t0 = performance.now();
  window.__kestrixTest.invokeCommand(command, { path: mode }).then((answer) => {
    let size = answer.length;
    if (command === 'read_file_base64') { const url = 'data:image/png;base64,' + answer; size = url.length; }
    else { const list = JSON.parse(answer); size = list.length; }
    done({ ms: performance.now() - t0, size, bytes: answer.length });
  }, (e) => done({ error: String(e) }));`;

// Serves the texts of the floor measurement.
const floorTexts = new Map();
const floor = http.createServer((req, res) => {
  const body = floorTexts.get(req.url);
  res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8', 'Access-Control-Allow-Origin': '*', 'Content-Length': body.length });
  res.end(body);
});
await new Promise((resolve) => floor.listen(0, '127.0.0.1', resolve));
const floorUrl = `http://127.0.0.1:${floor.address().port}`;

const FLOOR = `
  const [url, command, done] = arguments;
  const t0 = performance.now();
  fetch(url, { cache: 'no-store' }).then((r) => r.text()).then((answer) => {
    let size;
    if (command === 'read_file_base64') { const u = 'data:image/png;base64,' + answer; size = u.length; }
    else { size = JSON.parse(answer).length; }
    done({ ms: performance.now() - t0, size });
  }, (e) => done({ error: String(e) }));`;

const suite = await startSuite();
try {
  const app = await suite.newApp({
    prepare: (env) => {
      execFileSync(invokeBinary, ['db_get_processed'], { env: { ...process.env, ...env }, stdio: 'ignore' });
      const db = path.join(env.XDG_DATA_HOME, IDENT, 'invoices.db');
      execFileSync('sqlite3', [db], { input: fillSql(), stdio: ['pipe', 'ignore', 'inherit'] });
      execFileSync('sqlite3', [db, 'PRAGMA wal_checkpoint(TRUNCATE)'], { stdio: 'ignore' });
    },
  });
  await dismissWelcome(app.driver);
  const db = path.join(app.env.XDG_DATA_HOME, IDENT, 'invoices.db');
  const file = path.join(app.home, 'large.png');
  fs.writeFileSync(file, crypto.randomBytes(20 << 20));
  const call = async (command, arg = '') => {
    const r = await app.driver.executeAsyncScript(CALL, command, arg);
    if (r.error) throw new Error(`${command}: ${r.error}`);
    return r;
  };
  const procs = processes();
  const listText = JSON.parse(
    execFileSync(invokeBinary, ['db_get_invoices'], { env: { ...process.env, ...app.env }, maxBuffer: 1 << 30 }).toString('utf8'),
  );
  const answerSize = Buffer.byteLength(listText, 'utf8');
  const runner = (command, args) =>
    JSON.parse(
      execFileSync(invokeBinary, [command, JSON.stringify(args)], { env: { ...process.env, ...app.env }, maxBuffer: 1 << 30 }).toString('utf8'),
    );
  floorTexts.set('/db_get_invoices', Buffer.from(listText));
  floorTexts.set('/db_get_invoice_numbers', Buffer.from(runner('db_get_invoice_numbers', {})));
  floorTexts.set('/read_file_base64', Buffer.from(runner('read_file_base64', { path: file })));
  const floorMs = async (command) => {
    const r = await app.driver.executeAsyncScript(FLOOR, `${floorUrl}/${command}`, command);
    if (r.error) throw new Error(`floor ${command}: ${r.error}`);
    return r.ms;
  };

  // Peak memory of the first list call in each process (before any other
  // list lies in the page's heap): its high-water mark reset just before the
  // call, against its resident set just before.
  const before = {};
  for (const p of procs) {
    fs.writeFileSync(`/proc/${p.pid}/clear_refs`, '5');
    before[p.pid] = kb(p.pid, 'VmRSS');
  }
  await call('db_get_invoices');
  for (const p of procs) {
    const peak = kb(p.pid, 'VmHWM');
    console.log(
      `  db_get_invoices peak memory, ${p.role} process: ${((peak - before[p.pid]) / 1e6).toFixed(1)} MB above its ${(before[p.pid] / 1e6).toFixed(0)} MB before the call, ` +
        `${((peak - before[p.pid]) / answerSize).toFixed(2)} x the answer (goal <= 2.5)`,
    );
  }

  console.log(`large answers in the window, ${COUNT} invoices (list ${(answerSize / 1e6).toFixed(1)} MB of JSON text), medians of ${RUNS}, alternating with the sqlite3 shell`);
  for (const [command, sql] of [
    ['db_get_invoices', SELECT_INVOICES],
    ['db_get_invoice_numbers', SELECT_NUMBERS],
  ]) {
    await call(command);
    shellMs(db, sql);
    await floorMs(command);
    const ours = [];
    const shell = [];
    const floors = [];
    for (let i = 0; i < RUNS; i++) {
      ours.push((await call(command)).ms);
      shell.push(shellMs(db, sql));
      floors.push(await floorMs(command));
    }
    const a = median(ours);
    const b = median(shell);
    console.log(
      `  ${command.padEnd(24)} ${a.toFixed(1).padStart(8)} ms   sqlite3 -json ${b.toFixed(1).padStart(8)} ms   ratio ${(a / b).toFixed(2)} (goal <= 2)` +
        `   [page fetching the same text from loopback HTTP and parsing it: ${median(floors).toFixed(1)} ms]`,
    );
  }

  await call('read_file_base64', file);
  const reads = [];
  const floors = [];
  for (let i = 0; i < RUNS; i++) {
    reads.push((await call('read_file_base64', file)).ms);
    floors.push(await floorMs('read_file_base64'));
  }
  const r = median(reads);
  const f = median(floors);
  const rate = (ms) => ((20 << 20) / 1e6 / (ms / 1000)).toFixed(0);
  console.log(
    `  read_file_base64 20 MB to a data URL   ${r.toFixed(1)} ms   ${rate(r)} MB/s (goal >= 300 MB/s)` +
      `   [page fetching the same base64 text from loopback HTTP: ${f.toFixed(1)} ms, ${rate(f)} MB/s]`,
  );
  await app.quit();
} finally {
  await suite.stop();
  floor.close();
}
