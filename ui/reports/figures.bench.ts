// The figures alone, without React: with 20,000 invoices in the list,
// everything the purchase ledger draws (its list, four sums, the top five
// counterparties, the months) and everything the VAT page draws (range
// filter, monthly and per-rate rows, totals, band) for the initial range.
// Goal: at most 20 ms each. A revisit with an unchanged list and the ledger
// CSV text are timed too.
import { bench, describe } from 'vitest';

import { makeInvoices } from '../../bench/reports/invoices.mjs';
import { computeLedgerFigures, ledgerCsv, ledgerFigures, ledgerList } from './ledgerFigures';
import { computeVatFigures, initialRange, vatFigures } from './vatFigures';

const invoices = makeInvoices(20000);
const range = initialRange();

describe('20,000 invoices', () => {
  bench('purchase ledger figures (goal <= 20 ms)', () => {
    computeLedgerFigures(invoices, 'purchase');
  });
  bench('VAT page figures (goal <= 20 ms)', () => {
    computeVatFigures(invoices, range, 3.5);
  });
  bench('revisit with an unchanged list (cached)', () => {
    ledgerFigures(invoices, 'purchase');
    vatFigures(invoices, range, 3.5);
  });
  bench('purchase ledger CSV text (reference)', () => {
    ledgerCsv(ledgerList(invoices, 'purchase'));
  });
});
