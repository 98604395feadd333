import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dropDanglingName, parseInvoiceJson, type RecognizedInvoice } from './parseInvoiceJson';

const WARNING = '[JSON修复] 原始解析失败，尝试修复截断 JSON...';

const NONE: RecognizedInvoice = {
  invoice_number: null,
  invoice_date: null,
  amount: null,
  tax: null,
  total: null,
  seller_name: null,
  seller_tax_id: null,
  buyer_name: null,
  buyer_tax_id: null,
  items: [],
  remarks: null,
};

const FULL = {
  invoice_number: '24312000000012345678',
  invoice_date: '2024-03-15',
  amount: '100.00',
  tax: '13.00',
  total: '113.00',
  seller_name: '上海示例科技有限公司',
  seller_tax_id: '91310000MA1K00001X',
  buyer_name: '北京样本咨询有限公司',
  buyer_tax_id: '91110000MA00000002',
  remarks: '无',
};

const ITEMS = [{ name: '技术服务费', quantity: 1, unit_price: '100.00', amount: '100.00', tax_rate: '6%' }];

const fullJson = JSON.stringify(FULL);
const withItems = JSON.stringify({ ...FULL, items: ITEMS });

function rec(fields: Partial<RecognizedInvoice>): RecognizedInvoice {
  return { ...NONE, ...fields };
}

interface Case {
  name: string;
  answer: string;
  expected: RecognizedInvoice;
  warns: boolean;
}

const cases: Case[] = [
  // step 2: standard reading
  { name: 'a plain object', answer: withItems, expected: rec({ ...FULL, items: ITEMS }), warns: false },
  { name: 'the empty answer', answer: '', expected: NONE, warns: true },
  { name: 'only white space and fences', answer: '```json\n```\n\u3000', expected: NONE, warns: true },
  { name: 'the JSON null', answer: 'null', expected: NONE, warns: true },
  {
    name: 'a list holding an invoice object',
    answer: `[${fullJson}]`,
    expected: NONE,
    warns: false,
  },
  { name: 'a bare number', answer: '42', expected: NONE, warns: false },
  {
    name: 'ideographic spaces, a byte-order mark and NEXT LINE around the object',
    answer: `\ufeff\u3000\u0085 ${fullJson}\u3000\n`,
    expected: rec(FULL),
    warns: false,
  },
  {
    name: 'a repeated member: the last value counts',
    answer: '{"amount":"1.00","amount":"2.00"}',
    expected: rec({ amount: '2.00' }),
    warns: false,
  },
  // step 1: fences
  {
    name: 'a ```json fence',
    answer: `\`\`\`json\n${JSON.stringify({ ...FULL, items: ITEMS }, null, 2)}\n\`\`\``,
    expected: rec({ ...FULL, items: ITEMS }),
    warns: false,
  },
  {
    name: 'a fence without line feeds',
    answer: `\`\`\`json${fullJson}\`\`\``,
    expected: rec(FULL),
    warns: false,
  },
  {
    name: 'a plain ``` fence',
    answer: `\`\`\`\n${fullJson}\n\`\`\`\n`,
    expected: rec(FULL),
    warns: false,
  },
  {
    name: 'a ```JSON fence in capitals: the word stays, quoted fields are picked',
    answer: `\`\`\`JSON\n${JSON.stringify({ ...FULL, amount: 100, items: [{ name: 'x', amount: '99.00' }] })}\n\`\`\``,
    expected: rec({ ...FULL, amount: '99.00' }), // the item's quoted amount
    warns: true,
  },
  // step 8 on prose
  {
    name: 'prose around the object: unquoted numbers are lost, items empty',
    answer: `以下是识别结果：\n${JSON.stringify({ ...FULL, amount: 100, tax: 13, items: [] })}\n请核对。`,
    expected: rec({ ...FULL, amount: null, tax: null }),
    warns: true,
  },
  {
    name: 'an escaped quote: the value ends at the backslash',
    answer: `结果：{"remarks": "含\\"引号\\"的备注", "invoice_number": "A1"}`,
    expected: rec({ remarks: '含\\', invoice_number: 'A1' }),
    warns: true,
  },
  {
    name: 'a name with an unquoted value is skipped for a later quoted one',
    answer: '说明 {"tax": 13, "x": {"tax" : "13.00"}} 完',
    expected: rec({ tax: '13.00' }),
    warns: true,
  },
  {
    name: 'escape sequences are not decoded by the picker',
    answer: '注 {"seller_name": "\\u4e0a\\u6d77"}',
    expected: rec({ seller_name: '\\u4e0a\\u6d77' }),
    warns: true,
  },
  // step 5: closing braces
  {
    name: 'cut right after a complete member',
    answer: JSON.stringify({ ...FULL, total: 113 }).slice(0, -1),
    expected: rec({ ...FULL, total: '113' }),
    warns: true,
  },
  {
    name: 'cut after a complete item list',
    answer: JSON.stringify({ invoice_number: 'N1', items: ITEMS }).slice(0, -1),
    expected: rec({ invoice_number: 'N1', items: ITEMS }),
    warns: true,
  },
  // step 4: a dangling member name
  {
    name: 'cut inside a member name',
    answer: '{"invoice_number": "N1", "amount": 100.5, "items": [{"name": "x"}], "ta',
    expected: rec({ invoice_number: 'N1', amount: '100.5', items: [{ name: 'x' }] }),
    warns: true,
  },
  {
    name: 'cut right after an opening name quote',
    answer: '{"invoice_number": "N1", "amount": 7,\n  "',
    expected: rec({ invoice_number: 'N1', amount: '7' }),
    warns: true,
  },
  {
    name: 'cut after a name',
    answer: '{"invoice_number": "N1", "tax": 6, "amount"',
    expected: rec({ invoice_number: 'N1', tax: '6' }),
    warns: true,
  },
  {
    name: 'cut after a name and its colon',
    answer: '{\n  "invoice_number": 2024001,\n  "amount": ',
    expected: rec({ invoice_number: '2024001' }),
    warns: true,
  },
  // steps 5 and 6 do not help
  {
    name: 'cut inside a text value: the cut field is null',
    answer: '{"invoice_number": "N1", "amount": "100.00", "seller_name": "上海示',
    expected: rec({ invoice_number: 'N1', amount: '100.00' }),
    warns: true,
  },
  {
    name: 'cut after a comma',
    answer: '{"invoice_number": "N1", "amount": 100,',
    expected: rec({ invoice_number: 'N1' }),
    warns: true,
  },
  {
    name: 'cut inside items: fields after the list are lost, the item amount is taken',
    answer:
      '{"invoice_number": "N1", "amount": 100.00, "items": [{"name": "服务费", "amount": "100.00", "tax_rate": "6%"}, {"name": "咨',
    expected: rec({ invoice_number: 'N1', amount: '100.00' }),
    warns: true,
  },
  {
    name: 'a list whose last text element is dropped and still cannot be closed',
    answer: '{"invoice_number": "N1", "items": ["a", "b"',
    expected: rec({ invoice_number: 'N1' }),
    warns: true,
  },
  {
    name: 'a trailing comma before the end',
    answer: '{"invoice_number": "N1", "tax": "13.00",}',
    expected: rec({ invoice_number: 'N1', tax: '13.00' }),
    warns: true,
  },
  // step 6: the last pair of closers
  {
    name: 'closers inside a text leave the count at zero: "]}" closes the list and object',
    answer: '{"remarks": "}}", "items": [{"name": "x"}',
    expected: rec({ remarks: '}}', items: [{ name: 'x' }] }),
    warns: true,
  },
  {
    name: '"}]" closing a list read by step 6 gives the empty record',
    answer: '[{"remarks": "[]]]"',
    expected: NONE,
    warns: true,
  },
  // step 7: normalising
  {
    name: '100.00 as a number and "13.00" as a text',
    answer: '{"amount": 100.00, "tax": "13.00", "total": 113.0}',
    expected: rec({ amount: '100', tax: '13.00', total: '113' }),
    warns: false,
  },
  {
    name: 'shortest decimal texts, booleans, and members outside the record dropped',
    answer: '{"amount": 12.50, "tax": 1.5e1, "remarks": true, "invoice_date": false, "extra": "x"}',
    expected: rec({ amount: '12.5', tax: '15', remarks: 'true', invoice_date: 'false' }),
    warns: false,
  },
  {
    name: 'a 20-digit invoice number without quotes keeps its digits',
    answer: '{"invoice_number": 24312000000012345678, "buyer_tax_id": -9007199254740993}',
    expected: rec({ invoice_number: '24312000000012345678', buyer_tax_id: '-9007199254740993' }),
    warns: false,
  },
  {
    name: 'a repeated long number keeps the digits of its last occurrence',
    answer: '{"invoice_number": 1, "items": [{"invoice_number": 5}], "invoice_number": 12345678901234567890123}',
    expected: rec({ invoice_number: '12345678901234567890123', items: [{ invoice_number: 5 }] as never }),
    warns: false,
  },
  {
    name: 'objects and lists where a text belongs, and items that is not a list',
    answer: '{"seller_name": {"zh": "甲"}, "remarks": ["a"], "items": {"name": "x"}, "tax": null}',
    expected: NONE,
    warns: false,
  },
  {
    name: 'quotes, backslashes and brackets inside texts do not disturb a normal reading',
    answer: JSON.stringify({ remarks: 'a"b\\c}]{[', seller_name: '\\', invoice_number: '"' }),
    expected: rec({ remarks: 'a"b\\c}]{[', seller_name: '\\', invoice_number: '"' }),
    warns: false,
  },
  {
    name: 'a member named like an inherited property is just dropped',
    answer: '{"__proto__": {"amount": "9"}, "constructor": "x", "total": "1"}',
    expected: rec({ total: '1' }),
    warns: false,
  },
];

describe('parseInvoiceJson', () => {
  let warn: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });
  afterEach(() => warn.mockRestore());

  it.each(cases)('$name', ({ answer, expected, warns }) => {
    const got = parseInvoiceJson(answer);
    expect(got).toStrictEqual(expected);
    expect(Object.keys(got)).toEqual(Object.keys(NONE));
    if (warns) {
      expect(warn).toHaveBeenCalledTimes(1);
      expect(warn).toHaveBeenCalledWith(WARNING);
    } else {
      expect(warn).not.toHaveBeenCalled();
    }
  });

  it('makes a new record each time, sharing nothing between calls', () => {
    const a = parseInvoiceJson(withItems);
    const b = parseInvoiceJson(withItems);
    expect(a).not.toBe(b);
    expect(a.items).not.toBe(b.items);
    const e1 = parseInvoiceJson('');
    const e2 = parseInvoiceJson('');
    expect(e1.items).not.toBe(e2.items);
  });

  it('reads every valid JSON object without repair, as the standard reader does', () => {
    let seed = 777;
    const next = () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed;
    };
    const pieces = ['"', '\\', '{', '}', '[', ']', ',', ':', 'a', '票', '\n', '\u3000'];
    const text = () => Array.from({ length: next() % 6 }, () => pieces[next() % pieces.length]).join('');
    const value = (depth: number): unknown => {
      switch (next() % (depth > 2 ? 4 : 6)) {
        case 0:
          return text();
        case 1:
          return (next() % 100000) / 100;
        case 2:
          return null;
        case 3:
          return next() % 2 === 0;
        case 4:
          return Array.from({ length: next() % 3 }, () => value(depth + 1));
        default:
          return Object.fromEntries(Array.from({ length: next() % 3 }, () => [text(), value(depth + 1)]));
      }
    };
    for (let n = 0; n < 3000; n++) {
      const obj: Record<string, unknown> = { invoice_number: text(), remarks: value(0), items: [value(1)] };
      const answer = JSON.stringify(obj, null, next() % 3);
      const got = parseInvoiceJson(answer);
      expect(got.invoice_number).toBe(obj.invoice_number);
      expect(got.items).toEqual(obj.items);
    }
    expect(warn).not.toHaveBeenCalled();
  });

  it('never throws on hostile input', () => {
    const hostile = [
      '{'.repeat(5000),
      '['.repeat(5000) + '"',
      `,"${' '.repeat(20000)}x`,
      `{"a":"b",${' \u3000'.repeat(10000)}"c"${' '.repeat(10000)}:${' '.repeat(10000)}`,
      '"'.repeat(10001),
      '\\',
      '\ud800',
    ];
    for (const h of hostile) expect(() => parseInvoiceJson(h)).not.toThrow();
  });
});

describe('dropDanglingName', () => {
  // The fragment as one pattern; fine as a reference on short texts.
  const reference = (t: string) => t.replace(/,[\s\u0085]*"[^"]*"?[\s\u0085]*:?[\s\u0085]*$/, '');

  it.each([
    ['{"a":"1","b', '{"a":"1"'],
    ['{"a":"1","b"', '{"a":"1"'],
    ['{"a":"1", "b" : ', '{"a":"1"'],
    ['{"a":"1","b":"', '{"a":"1","b":"'],
    ['{"a":"1","b":"x', '{"a":"1","b":"x'],
    ['["x","y"', '["x"'],
    ['["x","y', '["x"'],
    ['{"a":1,', '{"a":1,'],
    ['{"a":"1"', '{"a":"1"'],
    ['', ''],
  ])('%j → %j', (text, expected) => {
    expect(dropDanglingName(text)).toBe(expected);
    expect(reference(text)).toBe(expected);
  });

  it('agrees with the single-pattern form on many generated texts', () => {
    // A small fixed-seed generator over the characters that matter.
    let seed = 12345;
    const next = () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed;
    };
    const alphabet = [',', '"', ':', ' ', '\u3000', '\n', 'a', '{', '[', '\\'];
    for (let n = 0; n < 20000; n++) {
      let t = '';
      const len = next() % 12;
      for (let i = 0; i < len; i++) t += alphabet[next() % alphabet.length];
      expect(dropDanglingName(t), JSON.stringify(t)).toBe(reference(t));
    }
  });
});
