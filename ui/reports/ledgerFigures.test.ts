import { describe, expect, it } from 'vitest';
import {
  computeLedgerFigures,
  itemsCell,
  ledgerFigures,
  ledgerCsv,
  identifierCell,
  inertCell,
  ledgerCsvRows,
  ledgerFileName,
  ledgerList,
  ledgerSummary,
  monthKey,
  monthRows,
  spreadsheetReadsAsValue,
  topCounterparties,
  utcDay,
} from './ledgerFigures';
import { makeInvoice } from './testInvoices';
import type { InvoiceItem } from '../store/invoiceStore';

describe('ledgerList and ledgerSummary', () => {
  it('keeps the invoices of the type in store order and sums their texts', () => {
    const a = makeInvoice({ amount: '100', tax: '13', total: '113' });
    const s = makeInvoice({ invoiceType: 'sale' });
    const b = makeInvoice({ amount: '-20.5', tax: null, total: null });
    const c = makeInvoice({ amount: '1,000', tax: '¥6', total: ' 0.1' });
    const list = ledgerList([a, s, b, c], 'purchase');
    expect(list.map((i) => i.id)).toEqual([a.id, b.id, c.id]);
    expect(ledgerSummary(list)).toEqual({ count: 3, amount: 80.5, tax: 13, total: 113.1 });
    expect(ledgerList([a, s, b, c], 'sale')).toEqual([s]);
  });
});

describe('topCounterparties', () => {
  it('ranks by total, ties in first-seen order, five at most', () => {
    const inv = (sellerName: string | null, total: string | null) => makeInvoice({ sellerName, total });
    const list = [
      inv('A', '10'),
      inv('B', '30'),
      inv('C', '20'),
      inv('D', '20'),
      inv('A', '10'),
      inv('E', '5'),
      inv('F', '1'),
      inv(null, '20'),
      inv('', '0.5'),
    ];
    expect(topCounterparties(list, 'purchase')).toEqual([
      { name: 'B', count: 1, total: 30 },
      { name: '未知', count: 2, total: 20.5 },
      { name: 'A', count: 2, total: 20 },
      { name: 'C', count: 1, total: 20 },
      { name: 'D', count: 1, total: 20 },
    ]);
  });

  it('takes the buyer on the sales ledger and counts a null total as 0', () => {
    const list = [
      makeInvoice({ invoiceType: 'sale', sellerName: 'me', buyerName: '客户甲', total: null }),
      makeInvoice({ invoiceType: 'sale', sellerName: 'me', buyerName: '客户乙', total: '-5' }),
      makeInvoice({ invoiceType: 'sale', sellerName: 'me', buyerName: '客户甲', total: '3' }),
    ];
    expect(topCounterparties(list, 'sale')).toEqual([
      { name: '客户甲', count: 2, total: 3 },
      { name: '客户乙', count: 1, total: -5 },
    ]);
  });

  it('leaves a sixth counterparty with an equal total out', () => {
    const list = ['P', 'Q', 'R', 'S', 'T', 'U'].map((n) => makeInvoice({ sellerName: n, total: '1' }));
    expect(topCounterparties(list, 'purchase').map((r) => r.name)).toEqual(['P', 'Q', 'R', 'S', 'T']);
  });
});

describe('months', () => {
  it.each<[string | null, string]>([
    ['2026-03-15', '2026-03'],
    ['2024/03/15', '2024/03'],
    ['2026', '2026'],
    ['', '未知'],
    [null, '未知'],
  ])('month key of %j is %s', (date, key) => {
    expect(monthKey(date)).toBe(key);
  });

  it('orders the months by locale comparison with 未知 last and sums totals', () => {
    const inv = (invoiceDate: string | null, total: string) => makeInvoice({ invoiceDate, total });
    const rows = monthRows([
      inv('2026-03-02', '10'),
      inv(null, '1'),
      inv('2025-12-31', '5'),
      inv('2024/03/15', '2'),
      inv('2026-03-20', '0.5'),
      inv('2024-03-01', '7'),
      inv('2026-01-09', '-3'),
    ]);
    // A slash-dated invoice forms a month of its own, apart from 2024-03.
    expect(rows).toEqual([
      { month: '2024-03', count: 1, total: 7 },
      { month: '2024/03', count: 1, total: 2 },
      { month: '2025-12', count: 1, total: 5 },
      { month: '2026-01', count: 1, total: -3 },
      { month: '2026-03', count: 2, total: 10.5 },
      { month: '未知', count: 1, total: 1 },
    ]);
  });
});

describe('itemsCell', () => {
  it.each<[InvoiceItem[] | null | undefined, string]>([
    [[], ''],
    [null, ''],
    [undefined, ''],
    [[{ name: '办公用品', quantity: 2, amount: '50.00' }], '办公用品x2(50.00)'],
    [
      [
        { name: '纸', quantity: '10', amount: 30.5 },
        { name: '笔', quantity: 0, amount: '' },
      ],
      '纸x10(30.5); 笔x()',
    ],
    [[{ quantity: 1e21, amount: 0.1 }], 'x1e+21(0.1)'],
    [[{}], 'x()'],
  ])('%j -> %s', (items, expected) => {
    expect(itemsCell(items)).toBe(expected);
  });
});

describe('ledger CSV', () => {
  it('writes the header and rows, every cell quoted, quotes doubled, BOM first, no trailing LF', () => {
    const inv = makeInvoice({
      invoiceNumber: '0001',
      invoiceDate: '2026-03-05',
      amount: '1,000.00',
      tax: null,
      total: '1130',
      sellerName: 'He said "hi", then\nleft',
      sellerTaxId: null,
      buyerName: 'B',
      buyerTaxId: '',
      items: [{ name: 'x"y', quantity: 1, amount: '1' }],
      remarks: 'a,b',
      source: 'email',
    });
    const other = makeInvoice({
      invoiceNumber: null,
      invoiceDate: null,
      amount: null,
      total: null,
      sellerName: null,
      buyerName: null,
      sellerTaxId: null,
      buyerTaxId: null,
      tax: null,
      items: [],
      remarks: null,
      source: 'upload',
    });
    const text = ledgerCsv([inv, other]);
    expect(text).toBe(
      '\uFEFF' +
        '"发票号码","开票日期","金额","税额","价税合计","销方名称","销方税号","购方名称","购方税号","商品明细","备注","来源"\n' +
        '"=""0001""","2026-03-05","1,000.00","","1130","He said ""hi"", then\nleft","","B","","x""yx1(1)","a,b","邮箱"\n' +
        '"","","","","","","","","","","","上传"',
    );
    expect(Array.from(new TextEncoder().encode(text).slice(0, 3))).toEqual([0xef, 0xbb, 0xbf]);
  });

  it.each<[string, unknown, string]>([
    ['a formula in a name', '=HYPERLINK("http://x","y")', '\'=HYPERLINK("http://x","y")'],
    ['a plus', '+1+1', "'+1+1"],
    ['a minus before text', '-cmd', "'-cmd"],
    ['an at sign', '@SUM(A1)', "'@SUM(A1)"],
    ['a tab', '\t=1', "'\t=1"],
    ['a carriage return', '\r=1', "'\r=1"],
    ['a sign later in the text', 'a=1', 'a=1'],
  ])('neutralises %s in every text cell', (_l, value, cell) => {
    const inv = makeInvoice({
      sellerName: value as string,
      remarks: value as string,
      invoiceNumber: value as string,
      items: [{ name: value as string, quantity: 1, amount: 1 }],
    });
    const [, row] = ledgerCsvRows([inv]);
    expect(row[5]).toBe(cell);
    expect(row[10]).toBe(cell);
    expect(row[0]).toBe(cell);
    expect(row[9].startsWith("'")).toBe(cell.startsWith("'"));
  });

  it('leaves plain numbers in the amount columns and neutralises anything else there', () => {
    const [, row] = ledgerCsvRows([makeInvoice({ amount: '-12.50', tax: '+1.3', total: '=1+2' })]);
    expect(row.slice(2, 5)).toEqual(['-12.50', '+1.3', "'=1+2"]);
    const [, minus] = ledgerCsvRows([makeInvoice({ amount: '-1e3', tax: '-', total: '-12.50abc' })]);
    expect(minus.slice(2, 5)).toEqual(['-1e3', "'-", "'-12.50abc"]);
  });

  // What LibreOffice Calc (Chinese locale) turned into a number, a date, a
  // time or a truth value when it opened such a cell, and what it kept as text.
  it.each<[string, string, boolean]>([
    ['digits', '00012345', true],
    ['20 digits', '24310000000000000000', true],
    ['a space before', ' 00012345', true],
    ['a space after', '00012345 ', true],
    ['a no-break space before', '\u00a000012345', true],
    ['a no-break space after', '00012345\u00a0', true],
    ['a narrow no-break space', '\u202f00012345', true],
    ['full-width digits', '０００１２３４５', true],
    ['half and full-width digits', '0001２３４５', true],
    ['a full-width 15-digit tax number', '１１０１０８１２３４５６７８９', true],
    ['Arabic-Indic digits', '٠١٢٣', true],
    ['Chinese numerals with 〇', '〇〇〇一二三四五', true],
    ['an E between digits', '91310000133297E200', true],
    ['a lower-case e between digits', '91310000133297e200', true],
    ['an exponent with a sign', '1E-5', true],
    ['a full-width digit before the exponent', '１e5', true],
    ['a plus', '+123', true],
    ['a minus', '-0001', true],
    ['a full-width minus', '－１２３', true],
    ['a trailing minus', '100-', true],
    ['a decimal point', '1.5', true],
    ['a leading decimal point', '.5', true],
    ['a trailing decimal point', '5.', true],
    ['a full-width decimal point', '１．５', true],
    ['thousands separators', '12,345,678', true],
    ['full-width thousands separators', '１，２３４', true],
    ['a percent sign', '50%', true],
    ['a percent sign after a space', '100 %', true],
    ['a full-width yen sign', '￥100', true],
    ['a yen sign after a minus', '-￥100', true],
    ['accounting parentheses', '(1,234.50)', true],
    ['a yen sign before parentheses', '￥(100)', true],
    ['a date', '2026-03-05', true],
    ['a date with slashes', '2026/03/05', true],
    ['a date with dots', '1.2.3', true],
    ['a day and month', '3-5', true],
    ['a fraction', '1/2', true],
    ['a full-width fraction', '１／２', true],
    ['a mixed fraction', '1 1/2', true],
    ['a Chinese date', '2026年3月5日', true],
    ['a Chinese date in numerals', '二〇二六年三月五日', true],
    ['a time', '12:30', true],
    ['a time with seconds', '12:30:45.5', true],
    ['a time with 上午', '12:30上午', true],
    ['a date and time', '2026-03-05 12:30', true],
    ['a date and time with T', '2026-03-05T12:30', true],
    ['a truth value', 'TRUE', true],
    ['a truth value in lower case', 'false', true],
    ['a truth value and a space', 'TRUE ', true],
    // Calc keeps these as text; other programs or locales may not.
    ['an ideographic space', '\u300000012345', true],
    ['a tab after', '00012345\t', true],
    ['a dollar sign', '$100', true],
    ['a time with PM', '12:30 PM', true],
    ['a year and month', '2026年3月', true],
    ['an impossible date', '2026-13-45', true],
    ['a zero-width space', '\u200b00012345', true],
    // Text to Calc as well, and left as it is.
    ['a tax number with letters', '91310000MA1FL8XX0X', false],
    ['a tax number with an E among letters', '91310000MA1E00001X', false],
    ['a tax number ending in a letter after E', '9131000013329E720X', false],
    ['a D between digits', '9131000013329D7200', false],
    ['empty', '', false],
    ['white space only', ' \u00a0', false],
    ['digits with a space between', '0001 2345', false],
    ['digits and a line break', '0001\n', false],
    ['a line break before digits', '\r\n0001', false],
    ['a formula', '=0001', false],
    ['an at sign', '@0001', false],
    ['an apostrophe', "'0001", false],
    ['a quote between digits', '1"2', false],
    ['an E at the end', '00012345E', false],
    ['an E at the start', 'E1', false],
    ['two exponents', '1E5E5', false],
    ['a decimal exponent', '12E3.5', false],
    ['two decimal points', '1..2', false],
    ['a sum', '1+1', false],
    ['four date parts', '1-2-3-4', false],
    ['four time parts', '1:2:3:4', false],
    ['a number with a word', 'No.123', false],
    ['a truth value with a digit', 'TRUE1', false],
  ])('%s: %j is read as a value: %s', (_l, text, value) => {
    expect(spreadsheetReadsAsValue(text)).toBe(value);
  });

  // The invoice number and both tax numbers: what a spreadsheet would read as
  // a value becomes ="…", the stored text exactly, which it keeps as text;
  // everything else is guarded as in the other cells.
  it.each<[string, string, string]>([
    ['a 20-digit invoice number', '24310000000000000000', '="24310000000000000000"'],
    ['leading zeros', '00012345', '="00012345"'],
    ['an all-digit tax number', '913100001332972000', '="913100001332972000"'],
    ['a single digit', '0', '="0"'],
    ['a space before', ' 00012345', '=" 00012345"'],
    ['a space after', '00012345 ', '="00012345 "'],
    ['a no-break space', '\u00a000012345', '="\u00a000012345"'],
    ['full-width digits', '０００１', '="０００１"'],
    ['a full-width tax number', '１１０１０８１２３４５６７８９', '="１１０１０８１２３４５６７８９"'],
    ['an E between digits', '91310000133297E200', '="91310000133297E200"'],
    ['a date-like text', '2026/03/05', '="2026/03/05"'],
    ['a tax number with letters', '91310000MA1K00001X', '91310000MA1K00001X'],
    ['digits with a space', '0001 2345', '0001 2345'],
    ['digits and a line break', '0001\n', '0001\n'],
    ['empty', '', ''],
    ['a formula', '=1+1', "'=1+1"],
    ['a link formula', '=HYPERLINK("http://x","y")', '\'=HYPERLINK("http://x","y")'],
    ['a formula giving digits', '="0001"', '\'="0001"'],
    ['a plus before digits', '+0001', '="+0001"'],
    ['a minus before digits', '-0001', '="-0001"'],
    ['a minus before text', '-0001x', "'-0001x"],
    ['an at sign', '@0001', "'@0001"],
    ['a tab before digits', '\t0001', '="\t0001"'],
    ['a tab before a formula', '\t=1', "'\t=1"],
    ['a carriage return before digits', '\r0001', "'\r0001"],
  ])('writes %s as %j in every identifier column', (_l, value, cell) => {
    expect(identifierCell(value)).toBe(cell);
    const [, row] = ledgerCsvRows([makeInvoice({ invoiceNumber: value, sellerTaxId: value, buyerTaxId: value })]);
    expect([row[0], row[6], row[8]]).toEqual([cell, cell, cell]);
  });

  it('writes the form with its quotes doubled again in the file', () => {
    const inv = makeInvoice({ invoiceNumber: ' 00012345', sellerTaxId: '91310000133297E200', buyerTaxId: null });
    expect(ledgerCsv([inv]).split('\n')[1]).toBe(
      '"="" 00012345""","2026-03-15","100.00","13.00","113.00","卖方甲","=""91310000133297E200""","买方乙","","","","上传"',
    );
  });

  // Identifiers come from documents anyone can mail in. Whatever their text,
  // the cell is either the guarded text or ="…" holding exactly that text as
  // one string, on one line, which no spreadsheet can end early. The texts:
  // values a spreadsheet reads, with characters slipped in, and random ones.
  it('never writes anything but a string formula for a crafted identifier', () => {
    const values = ['00012345', ' 1,234.5 ', '91310000133297E200', '2026-03-05 12:30', '(￥100)', '-1E+5%', 'TRUE'];
    const alphabet = Array.from('019９Ee.,-+()%￥:/ \u00a0\t\r\n"\'=@A年月');
    let seed = 12345;
    const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
    const pick = <T>(list: readonly T[]) => list[next() % list.length];
    let forms = 0;
    for (let n = 0; n < 20000; n++) {
      let text = n % 2 ? pick(values) : '';
      for (let extra = n % 2 ? next() % 3 : next() % 9; extra > 0; extra--) {
        const at = next() % (text.length + 1);
        text = text.slice(0, at) + pick(alphabet) + text.slice(at);
      }
      const cell = identifierCell(text);
      if (cell === inertCell(text)) continue;
      forms++;
      const m = /^="((?:[^"\r\n]|"")*)"$/.exec(cell);
      expect(m, JSON.stringify(text)).not.toBeNull();
      expect(m![1].replace(/""/g, '"')).toBe(text);
    }
    expect(forms).toBeGreaterThan(3000);
  });

  it('leaves digits alone in the date, amount and other text columns', () => {
    const inv = makeInvoice({
      invoiceNumber: null,
      invoiceDate: '20260305',
      amount: '00100',
      tax: '13',
      total: '113',
      sellerName: '00012345',
      buyerName: '123',
      remarks: '24310000000000000000',
    });
    const [, row] = ledgerCsvRows([inv]);
    expect(row[0]).toBe('');
    expect(row.slice(1, 6)).toEqual(['20260305', '00100', '13', '113', '00012345']);
    expect(row[7]).toBe('123');
    expect(row[10]).toBe('24310000000000000000');
    expect(ledgerCsv([inv]).split('\n')[1]).toMatch(/^"","20260305","00100","13","113","00012345",/);
  });

  it('has only the header for an empty list and twelve cells per row', () => {
    expect(ledgerCsv([])).toBe(
      '\uFEFF"发票号码","开票日期","金额","税额","价税合计","销方名称","销方税号","购方名称","购方税号","商品明细","备注","来源"',
    );
    expect(ledgerCsvRows([makeInvoice()]).every((r) => r.length === 12)).toBe(true);
  });
});

describe('ledger file name', () => {
  it.each<[string, 'purchase' | 'sale', string]>([
    ['2026-03-05T12:00:00Z', 'purchase', '采购发票明细表_2026-03-05.csv'],
    // 07:30 in China Standard Time is still the previous UTC day.
    ['2026-03-05T07:30:00+08:00', 'purchase', '采购发票明细表_2026-03-04.csv'],
    ['2026-12-31T23:59:59.999Z', 'sale', '销售发票明细表_2026-12-31.csv'],
  ])('%s %s -> %s', (iso, type, name) => {
    expect(ledgerFileName(type, new Date(iso))).toBe(name);
  });

  it('pads the UTC day', () => {
    expect(utcDay(new Date(Date.UTC(2026, 0, 2)))).toBe('2026-01-02');
  });
});

describe('ledgerFigures', () => {
  const names = ['甲', '乙', '丙', '丁', '戊', '己', '庚', null, ''];
  const dates = ['2026-01-05', '2025-12-31', '2026/01/02', null, '', '2026-02-28'];
  const texts = ['100', '-3.5', '0.1', '1,000', null, '', 'x', '2.675', '1e3'];
  const list = Array.from({ length: 300 }, (_, i) =>
    makeInvoice({
      invoiceType: i % 3 === 0 ? 'sale' : 'purchase',
      sellerName: names[i % names.length],
      buyerName: names[(i * 7) % names.length],
      invoiceDate: dates[(i * 5) % dates.length],
      amount: texts[i % texts.length],
      tax: texts[(i * 2) % texts.length],
      total: texts[(i * 3) % texts.length],
    }),
  );

  it.each(['purchase', 'sale'] as const)('gives in one walk what the separate figures give (%s)', (type) => {
    const own = ledgerList(list, type);
    expect(computeLedgerFigures(list, type)).toEqual({
      list: own,
      summary: ledgerSummary(own),
      counterparties: topCounterparties(own, type),
      months: monthRows(own),
    });
  });

  it('reuses the figures of an unchanged list and recomputes for a new one', () => {
    const first = ledgerFigures(list, 'purchase');
    expect(ledgerFigures(list, 'purchase')).toBe(first);
    expect(ledgerFigures(list, 'sale')).not.toBe(first);
    const changed = [...list, makeInvoice({ total: '5' })];
    expect(ledgerFigures(changed, 'purchase').summary.count).toBe(first.summary.count + 1);
  });
});
