// Times parseInvoiceJson on a 10 KB answer cut off inside its item list (the
// whole repair road: three failed readings, then the quoted-field picker),
// against the same answer complete (one standard reading) as the reference.
// Goal: at most 1 ms per call on the repair road.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const require = createRequire(path.join(root, 'ui/package.json'));
const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-bench-'));
try {
  const bundle = await rolldown({ input: path.join(root, 'ui/recognition/parseInvoiceJson.ts'), logLevel: 'silent' });
  await bundle.write({ file: path.join(out, 'parse.mjs'), format: 'esm' });
  await bundle.close();
  const { parseInvoiceJson } = await import(pathToFileURL(path.join(out, 'parse.mjs')).href);

  const items = [];
  const invoice = {
    invoice_number: '24312000000012345678',
    invoice_date: '2024-03-15',
    amount: 100.0,
    tax: '6.00',
    total: '106.00',
    seller_name: '上海示例科技有限公司',
    seller_tax_id: '91310000MA1K00001X',
    buyer_name: '北京样本咨询有限公司',
    buyer_tax_id: '91110000MA00000002',
    items,
    remarks: '备注',
  };
  let complete = '';
  for (let i = 0; Buffer.byteLength(complete) < 10 * 1024; i++) {
    items.push({ name: `技术服务费-第${i}项`, quantity: String(i + 1), unit_price: '100.00', amount: '100.00', tax_rate: '6%' });
    complete = JSON.stringify(invoice, null, 1);
  }
  const cutAt = complete.lastIndexOf('"name": "') + 12; // inside the last item's name value
  const cut = complete.slice(0, cutAt);

  const quiet = console.warn;
  console.warn = () => {};
  const check = parseInvoiceJson(cut);
  if (check.invoice_number !== invoice.invoice_number || check.items.length !== 0) throw new Error('repair road not taken');

  function time(label, text) {
    for (let i = 0; i < 2000; i++) parseInvoiceJson(text);
    const samples = [];
    for (let round = 0; round < 30; round++) {
      const n = 200;
      const t0 = process.hrtime.bigint();
      for (let i = 0; i < n; i++) parseInvoiceJson(text);
      samples.push(Number(process.hrtime.bigint() - t0) / n / 1000);
    }
    samples.sort((a, b) => a - b);
    const median = samples[Math.floor(samples.length / 2)];
    const worst = samples[samples.length - 1];
    return { label, bytes: Buffer.byteLength(text), median, worst };
  }

  const repair = time('cut inside items (repair road)', cut);
  const reference = time('reference: the same answer complete', complete);
  console.warn = quiet;

  console.log(`parseInvoiceJson, node ${process.version}, ${os.cpus()[0]?.model ?? 'cpu'}`);
  for (const r of [repair, reference]) {
    console.log(`  ${r.label.padEnd(40)} ${String(r.bytes).padStart(6)} B   median ${r.median.toFixed(1)} µs/call   worst round ${r.worst.toFixed(1)} µs/call`);
  }
  const ok = repair.median <= 1000;
  console.log(`  goal ≤ 1000 µs/call on the repair road: ${ok ? 'met' : 'MISSED'} (${(repair.median / reference.median).toFixed(1)}× the reference)`);
  process.exitCode = ok ? 0 : 1;
} finally {
  fs.rmSync(out, { recursive: true, force: true });
}
