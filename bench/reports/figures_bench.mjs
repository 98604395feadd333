// Times the figures alone, without React: with 20,000 invoices in the list,
// everything the purchase ledger draws (its list, four sums, the top five
// counterparties, the months) and everything the VAT page draws (range
// filter, monthly and per-rate rows, totals, band) for the initial range.
// Goal: at most 20 ms each (median). A revisit with an unchanged list and the
// ledger CSV text are timed too.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createRequire } from 'node:module';
import { makeInvoices } from './invoices.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const require = createRequire(path.join(root, 'ui/package.json'));
const { rolldown } = await import(pathToFileURL(require.resolve('rolldown')).href);

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-bench-'));
try {
  const entry = path.join(out, 'entry.ts');
  fs.writeFileSync(
    entry,
    `export * from ${JSON.stringify(path.join(root, 'ui/reports/ledgerFigures.ts'))};\n` +
      `export * from ${JSON.stringify(path.join(root, 'ui/reports/vatFigures.ts'))};\n`,
  );
  const bundle = await rolldown({ input: entry, cwd: path.join(root, 'ui'), logLevel: 'silent' });
  await bundle.write({ file: path.join(out, 'figures.mjs'), format: 'esm' });
  await bundle.close();
  const f = await import(pathToFileURL(path.join(out, 'figures.mjs')).href);

  const invoices = makeInvoices(20000);
  const range = f.initialRange();

  // The uncached computations: what a first visit after a change of the list costs.
  const ledger = () => f.computeLedgerFigures(invoices, 'purchase');
  const vat = () => f.computeVatFigures(invoices, range, 3.5);
  const csv = () => f.ledgerCsv(f.ledgerList(invoices, 'purchase'));

  function time(label, fn, runs = 50) {
    for (let i = 0; i < 5; i++) fn();
    const t = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      fn();
      t.push(performance.now() - t0);
    }
    t.sort((a, b) => a - b);
    const q = (p) => t[Math.min(t.length - 1, Math.floor(p * t.length))];
    console.log(`${label}: median ${q(0.5).toFixed(2)} ms, max ${t[t.length - 1].toFixed(2)} ms (${runs} runs)`);
    return q(0.5);
  }

  const v = vat();
  console.log(
    `20,000 invoices; VAT range holds ${v.inRange.length}, ${v.monthly.length} months, ${v.rates.length} rates`,
  );
  const a = time('purchase ledger figures (goal <= 20 ms)', ledger);
  const b = time('VAT page figures (goal <= 20 ms)', vat);
  time('revisit with an unchanged list (cached)', () => [f.ledgerFigures(invoices, 'purchase'), f.vatFigures(invoices, range, 3.5)]);
  time('purchase ledger CSV text (reference)', csv, 20);
  if (a > 20 || b > 20) process.exitCode = 1;
} finally {
  fs.rmSync(out, { recursive: true, force: true });
}
