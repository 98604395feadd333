import { describe, expect, it } from 'vitest';
import {
  NO_INVOICE_MESSAGE,
  buildInvoiceRecord,
  hasUsableFields,
  knownNumberOf,
  readAnswer,
  type Company,
} from './invoiceRecord';
import type { RecognizedInvoice } from './parseInvoiceJson';

const ANSWER = {
  invoice_number: '04400001',
  invoice_date: '2026-03-02',
  amount: ' 100.00',
  tax: '13.00',
  total: '113.00',
  seller_name: '上海甲商贸有限公司',
  seller_tax_id: '91310000AAAA',
  buyer_name: '北京乙科技有限公司',
  buyer_tax_id: '91110000BBBB',
  remarks: '备注',
};

const fixed = { now: () => 1767225600123, newId: () => '00000000-0000-4000-8000-000000000000' };

function build(answer: object, company: Company, source: 'upload' | 'email' = 'upload') {
  return buildInvoiceRecord(readAnswer(JSON.stringify(answer), company), {
    source,
    fileName: 'a.pdf',
    company,
    ...fixed,
  });
}

describe('buildInvoiceRecord', () => {
  // [case, company, answer, expected type, seller (name, tax), buyer (name, tax)]
  const cases: Array<
    [string, Company, object, string, [string | null, string | null], [string | null, string | null]]
  > = [
    [
      'company settings empty: a purchase, parties as read',
      { buyerName: '', buyerTaxId: '' },
      ANSWER,
      'purchase',
      ['上海甲商贸有限公司', '91310000AAAA'],
      ['北京乙科技有限公司', '91110000BBBB'],
    ],
    [
      'name only: the name replaces the buyer name, the tax number stays as read',
      { buyerName: '北京乙科技有限公司', buyerTaxId: '' },
      ANSWER,
      'purchase',
      ['上海甲商贸有限公司', '91310000AAAA'],
      ['北京乙科技有限公司', '91110000BBBB'],
    ],
    [
      'name only, another buyer read: the buyer name becomes the company, its tax number stays',
      { buyerName: '本公司', buyerTaxId: '' },
      ANSWER,
      'purchase',
      ['上海甲商贸有限公司', '91310000AAAA'],
      ['本公司', '91110000BBBB'],
    ],
    [
      'both set: both buyer fields are the company, untrimmed',
      { buyerName: ' 本公司 ', buyerTaxId: '9100TAX' },
      ANSWER,
      'purchase',
      ['上海甲商贸有限公司', '91310000AAAA'],
      [' 本公司 ', '9100TAX'],
    ],
    [
      'swap: the company only as seller makes a sale with the other party as seller',
      { buyerName: '上海甲商贸有限公司', buyerTaxId: '91310000AAAA' },
      ANSWER,
      'sale',
      ['北京乙科技有限公司', '91110000BBBB'],
      ['上海甲商贸有限公司', '91310000AAAA'],
    ],
  ];

  it.each(cases)('%s', (_name, company, answer, type, [sName, sTax], [bName, bTax]) => {
    const r = build(answer, company);
    expect(r).toEqual({
      id: '00000000-0000-4000-8000-000000000000',
      source: 'upload',
      invoiceType: type,
      fileName: 'a.pdf',
      invoiceNumber: '04400001',
      invoiceDate: '2026-03-02',
      amount: ' 100.00',
      tax: '13.00',
      total: '113.00',
      sellerName: sName,
      sellerTaxId: sTax,
      buyerName: bName,
      buyerTaxId: bTax,
      items: [],
      remarks: '备注',
      recognizedAt: 1767225600123,
    });
    // The record's field order is the order the core receives.
    expect(Object.keys(r)).toEqual([
      'id',
      'source',
      'invoiceType',
      'fileName',
      'invoiceNumber',
      'invoiceDate',
      'amount',
      'tax',
      'total',
      'sellerName',
      'sellerTaxId',
      'buyerName',
      'buyerTaxId',
      'items',
      'remarks',
      'recognizedAt',
    ]);
  });

  it('keeps the items, takes the source given, a v4 UUID and the clock by default', () => {
    const items = [{ name: '服务费', amount: '100.00', tax_rate: '13%' }];
    const before = Date.now();
    const r = buildInvoiceRecord(readAnswer(JSON.stringify({ ...ANSWER, items }), { buyerName: '', buyerTaxId: '' }), {
      source: 'email',
      fileName: 'x.png',
      company: { buyerName: '', buyerTaxId: '' },
    });
    expect(r.items).toEqual(items);
    expect(r.source).toBe('email');
    expect(r.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(r.recognizedAt).toBeGreaterThanOrEqual(before);
    expect(r.recognizedAt).toBeLessThanOrEqual(Date.now());
  });
});

describe('hasUsableFields and knownNumberOf', () => {
  const empty: RecognizedInvoice = readAnswer('no json here', { buyerName: '', buyerTaxId: '' }).invoice;

  it.each([
    ['no JSON at all', {}, false],
    ['all empty texts', { invoice_number: '', seller_name: '', remarks: '' }, false],
    ['only remarks', { remarks: '作废' }, true],
    ['only a tax number', { buyer_tax_id: '9111' }, true],
    ['only items', { items: [{ name: 'x' }] }, true],
  ] as const)('%s: %s', (_n, fields, usable) => {
    expect(hasUsableFields({ ...empty, ...fields } as RecognizedInvoice)).toBe(usable);
  });

  it('counts only a present number', () => {
    expect(knownNumberOf({ ...empty, invoice_number: '' })).toBeNull();
    expect(knownNumberOf({ ...empty, invoice_number: null })).toBeNull();
    expect(knownNumberOf({ ...empty, invoice_number: '0' })).toBe('0');
    expect(NO_INVOICE_MESSAGE).toBe('未识别到发票信息');
  });
});
