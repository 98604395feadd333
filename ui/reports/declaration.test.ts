import { describe, expect, it } from 'vitest';
import dayjs from 'dayjs';
import { declarationFileName, declarationLines, declarationText } from './declaration';
import { initialRange, rangeOfMonths, vatFigures } from './vatFigures';
import { makeInvoice } from './testInvoices';

const range2026 = initialRange(dayjs(new Date(2026, 11, 17)));

describe('declaration sheet', () => {
  it('writes every line with two-decimal figures and one line per rate', () => {
    const f = vatFigures(
      [
        makeInvoice({
          invoiceType: 'sale',
          invoiceDate: '2026-02-01',
          amount: '1000',
          tax: '130',
          items: [{ tax_rate: '13%' }],
        }),
        makeInvoice({
          invoiceType: 'sale',
          invoiceDate: '2026-02-01',
          amount: '100',
          tax: '6',
          items: [{ tax_rate: '6%' }],
        }),
        makeInvoice({
          invoiceType: 'purchase',
          invoiceDate: '2026-03-01',
          amount: '2000',
          tax: '260',
          items: [{ tax_rate: '13%' }],
        }),
      ],
      range2026,
      3.5,
    );
    expect(declarationText(range2026, f.totals, f.rates)).toBe(
      [
        '增值税纳税申报表',
        '',
        '期间: 2026-01-01 至 2026-12-31',
        '',
        '项目,金额',
        '一、销项情况',
        '  销售额,1100.00',
        '  销项税额,136.00',
        '',
        '二、进项情况',
        '  采购额,2000.00',
        '  进项税额,260.00',
        '',
        '三、应纳税额',
        '  应交增值税,-124.00',
        '  税负率,-11.27%',
        '',
        '四、按税率统计',
        '  13%税率: 销项130.00 - 进项260.00 = 应交-130.00',
        '  6%税率: 销项6.00 - 进项0.00 = 应交6.00',
      ].join('\n'),
    );
  });

  it('ends with the rate heading when the range holds no invoice', () => {
    const f = vatFigures([], range2026, 3.5);
    const text = declarationText(range2026, f.totals, f.rates);
    expect(text.endsWith('四、按税率统计')).toBe(true);
    expect(text).toContain('  税负率,0.00%');
    expect(declarationLines(range2026, f.totals, f.rates)).toHaveLength(18);
    expect(text).not.toMatch(/^\uFEFF/);
  });

  it('lets a rate key with a comma split its line, unprotected', () => {
    const f = vatFigures(
      [
        makeInvoice({
          invoiceType: 'sale',
          invoiceDate: '2026-05-05',
          amount: '1',
          tax: '1',
          items: [{ tax_rate: '9%,x' }],
        }),
      ],
      range2026,
      3.5,
    );
    expect(declarationLines(range2026, f.totals, f.rates).at(-1)).toBe('  9%,x税率: 销项1.00 - 进项0.00 = 应交1.00');
  });

  it.each<[Date, Date, string, string]>([
    [
      new Date(2026, 0, 1),
      new Date(2026, 11, 31),
      '增值税申报表_2026-01_2026-12.csv',
      '期间: 2026-01-01 至 2026-12-31',
    ],
    [new Date(2025, 2, 9), new Date(2026, 1, 2), '增值税申报表_2025-03_2026-02.csv', '期间: 2025-03-01 至 2026-02-28'],
    [new Date(2024, 1, 1), new Date(2024, 1, 1), '增值税申报表_2024-02_2024-02.csv', '期间: 2024-02-01 至 2024-02-29'],
  ])('range %s to %s is named %s', (from, to, name, period) => {
    const range = rangeOfMonths(dayjs(from), dayjs(to));
    expect(declarationFileName(range)).toBe(name);
    const f = vatFigures([], range, 3.5);
    expect(declarationLines(range, f.totals, f.rates)[2]).toBe(period);
  });
});
