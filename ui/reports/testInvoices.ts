// Builds invoices for the tests of this folder; only the fields a test names differ.
import type { Invoice } from '../store/invoiceStore';

let counter = 0;

export function makeInvoice(fields: Partial<Invoice> = {}): Invoice {
  counter += 1;
  return {
    id: `inv-${counter}`,
    source: 'upload',
    invoiceType: 'purchase',
    invoiceNumber: `N${counter}`,
    invoiceDate: '2026-03-15',
    amount: '100.00',
    tax: '13.00',
    total: '113.00',
    sellerName: '卖方甲',
    sellerTaxId: '91110000000000000A',
    buyerName: '买方乙',
    buyerTaxId: '91110000000000000B',
    items: [],
    remarks: null,
    recognizedAt: 1_700_000_000_000 + counter,
    ...fields,
  };
}
