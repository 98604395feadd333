import { describe, expect, it } from 'vitest';
import { determineInvoiceType, fixBuyerSeller } from './invoiceRules';
import type { RecognizedInvoice } from './parseInvoiceJson';

const COMPANY = '示例科技';
const COMPANY_TAX = '91310000MA1K00001X';

function invoice(fields: Partial<RecognizedInvoice>): RecognizedInvoice {
  return {
    invoice_number: 'N-1',
    invoice_date: '2024-03-15',
    amount: '100.00',
    tax: '6.00',
    total: '106.00',
    seller_name: '无关公司甲',
    seller_tax_id: 'SELLER-OTHER',
    buyer_name: '无关公司乙',
    buyer_tax_id: 'BUYER-OTHER',
    items: [{ name: '服务费' }],
    remarks: '备注',
    ...fields,
  };
}

function swapped(inv: RecognizedInvoice): RecognizedInvoice {
  return {
    ...inv,
    buyer_name: inv.seller_name,
    buyer_tax_id: inv.seller_tax_id,
    seller_name: inv.buyer_name,
    seller_tax_id: inv.buyer_tax_id,
  };
}

// buyer name, buyer tax, seller name, seller tax → type, exchanged
const Y = true;
const N = false;
const combinations: Array<[boolean, boolean, boolean, boolean, 'purchase' | 'sale', boolean]> = [
  [N, N, N, N, 'purchase', N],
  [N, N, N, Y, 'sale', Y],
  [N, N, Y, N, 'sale', Y],
  [N, N, Y, Y, 'sale', Y],
  [N, Y, N, N, 'purchase', N],
  [N, Y, N, Y, 'purchase', N],
  [N, Y, Y, N, 'purchase', N],
  [N, Y, Y, Y, 'purchase', N],
  [Y, N, N, N, 'purchase', N],
  [Y, N, N, Y, 'sale', N],
  [Y, N, Y, N, 'purchase', N],
  [Y, N, Y, Y, 'sale', N],
  [Y, Y, N, N, 'purchase', N],
  [Y, Y, N, Y, 'purchase', N],
  [Y, Y, Y, N, 'purchase', N],
  [Y, Y, Y, Y, 'purchase', N],
];

describe('the sixteen combinations of the four matches', () => {
  it.each(combinations)(
    'buyer name %s, buyer tax %s, seller name %s, seller tax %s → %s, exchanged %s',
    (bn, bt, sn, st, type, exchanged) => {
      const inv = invoice({
        buyer_name: bn ? `上海${COMPANY}有限公司` : '无关公司乙',
        buyer_tax_id: bt ? COMPANY_TAX : 'BUYER-OTHER',
        seller_name: sn ? `北京${COMPANY}服务有限公司` : '无关公司甲',
        seller_tax_id: st ? COMPANY_TAX : 'SELLER-OTHER',
      });
      const before = structuredClone(inv);
      expect(determineInvoiceType(inv, COMPANY, COMPANY_TAX)).toBe(type);
      const fixed = fixBuyerSeller(inv, COMPANY, COMPANY_TAX);
      if (exchanged) {
        expect(fixed).not.toBe(inv);
        expect(fixed).toStrictEqual(swapped(before));
      } else {
        expect(fixed).toBe(inv);
      }
      expect(inv).toStrictEqual(before); // the given record is never changed
    },
  );
});

interface RuleCase {
  name: string;
  inv: RecognizedInvoice;
  company: string | null | undefined;
  tax: string | null | undefined;
  type: 'purchase' | 'sale';
  expected: 'same' | RecognizedInvoice;
}

const acmeSeller = invoice({ seller_name: 'ACME Trading Co., Ltd.', seller_tax_id: 'X1' });
const spacedSeller = invoice({
  seller_name: '\u3000 上海示例科技有限公司 \u3000',
  seller_tax_id: '\u3000AB12CD\u3000',
});
const nullBuyer = invoice({ buyer_name: null, buyer_tax_id: null, seller_tax_id: COMPANY_TAX });

const ruleCases: RuleCase[] = [
  {
    name: 'no company name and no tax id: purchase, unchanged',
    inv: invoice({ seller_name: '', seller_tax_id: '' }),
    company: '',
    tax: '',
    type: 'purchase',
    expected: 'same',
  },
  {
    name: 'company settings absent altogether',
    inv: invoice({ seller_name: null, seller_tax_id: null }),
    company: undefined,
    tax: null,
    type: 'purchase',
    expected: 'same',
  },
  {
    name: 'a short company name inside the seller full name, no tax id: sale, exchanged',
    inv: invoice({ seller_name: `上海${COMPANY}有限公司` }),
    company: COMPANY,
    tax: '',
    type: 'sale',
    expected: swapped(invoice({ seller_name: `上海${COMPANY}有限公司` })),
  },
  {
    name: 'a lower-case company tax id does not match the same id in capitals',
    inv: invoice({ seller_tax_id: 'ABC123' }),
    company: '',
    tax: 'abc123',
    type: 'purchase',
    expected: 'same',
  },
  {
    name: 'Latin company name in another case than the invoice: the names match',
    inv: acmeSeller,
    company: 'acme TRADING',
    tax: '',
    type: 'sale',
    expected: swapped(acmeSeller),
  },
  {
    name: 'non-ASCII letters are lower-cased too',
    inv: invoice({ seller_name: 'ÄLPHA GMBH' }),
    company: 'älpha',
    tax: '',
    type: 'sale',
    expected: swapped(invoice({ seller_name: 'ÄLPHA GMBH' })),
  },
  {
    name: 'ideographic spaces around names and tax ids are ignored; values move untrimmed',
    inv: spacedSeller,
    company: '\u3000示例科技 ',
    tax: ' AB12CD\u3000',
    type: 'sale',
    expected: swapped(spacedSeller),
  },
  {
    name: 'a tax id is only trimmed: inner spaces count',
    inv: invoice({ seller_tax_id: 'AB 12' }),
    company: '',
    tax: 'AB12',
    type: 'purchase',
    expected: 'same',
  },
  {
    name: 'a company name of spaces only and no tax id: purchase, unchanged',
    inv: invoice({ seller_name: '   ', buyer_name: '  ' }),
    company: '   ',
    tax: '',
    type: 'purchase',
    expected: 'same',
  },
  {
    name: 'the company tax id on both sides: purchase, unchanged',
    inv: invoice({ buyer_tax_id: COMPANY_TAX, seller_tax_id: COMPANY_TAX }),
    company: '',
    tax: COMPANY_TAX,
    type: 'purchase',
    expected: 'same',
  },
  {
    name: 'buyer name contains the company and the seller tax id is the company\u2019s: sale, unchanged',
    inv: invoice({ buyer_name: `${COMPANY}有限公司`, seller_tax_id: COMPANY_TAX }),
    company: COMPANY,
    tax: COMPANY_TAX,
    type: 'sale',
    expected: 'same',
  },
  {
    name: 'null buyer fields and a matching seller tax id: exchanged, seller fields null',
    inv: nullBuyer,
    company: COMPANY,
    tax: COMPANY_TAX,
    type: 'sale',
    expected: {
      ...nullBuyer,
      buyer_name: '无关公司甲',
      buyer_tax_id: COMPANY_TAX,
      seller_name: null,
      seller_tax_id: null,
    },
  },
  {
    name: 'an empty invoice name never matches a set company name',
    inv: invoice({ buyer_name: '', seller_name: '' }),
    company: COMPANY,
    tax: '',
    type: 'purchase',
    expected: 'same',
  },
];

describe('buyer/seller rules: trimming, case and edge cases', () => {
  it.each(ruleCases)('$name', ({ inv, company, tax, type, expected }) => {
    expect(determineInvoiceType(inv, company, tax)).toBe(type);
    const fixed = fixBuyerSeller(inv, company, tax);
    if (expected === 'same') expect(fixed).toBe(inv);
    else {
      expect(fixed).not.toBe(inv);
      expect(fixed).toStrictEqual(expected);
      expect(Object.keys(fixed)).toEqual(Object.keys(inv));
    }
  });
});
