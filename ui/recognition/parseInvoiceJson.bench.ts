// parseInvoiceJson on a 10 KB answer cut off inside its item list (the whole
// repair road: three failed readings, then the quoted-field picker), against
// the same answer complete (one standard reading) as the reference.
// Goal: at most 1 ms per call on the repair road.
import { bench, describe } from 'vitest';

import { parseInvoiceJson } from './parseInvoiceJson';

const items: Record<string, string>[] = [];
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
for (let i = 0; new TextEncoder().encode(complete).length < 10 * 1024; i++) {
  items.push({
    name: `技术服务费-第${i}项`,
    quantity: String(i + 1),
    unit_price: '100.00',
    amount: '100.00',
    tax_rate: '6%',
  });
  complete = JSON.stringify(invoice, null, 1);
}
// Inside the last item's name value.
const cut = complete.slice(0, complete.lastIndexOf('"name": "') + 12);

const quiet = console.warn;
console.warn = () => {};
const check = parseInvoiceJson(cut);
console.warn = quiet;
if (check.invoice_number !== invoice.invoice_number || check.items.length !== 0)
  throw new Error('repair road not taken');

describe('parseInvoiceJson, 10 KB answer', () => {
  const silenced = {
    setup: () => {
      console.warn = () => {};
    },
    teardown: () => {
      console.warn = quiet;
    },
  };
  bench(
    'cut inside items (repair road; goal <= 1 ms)',
    () => {
      parseInvoiceJson(cut);
    },
    silenced,
  );
  bench(
    'reference: the same answer complete',
    () => {
      parseInvoiceJson(complete);
    },
    silenced,
  );
});
