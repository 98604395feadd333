import { describe, expect, it } from 'vitest';
import dayjs from 'dayjs';
import {
  COLORS,
  computeVatFigures,
  deviationBand,
  initialRange,
  invoiceTime,
  invoicesInRange,
  monthRateColor,
  monthlyRows,
  payableColor,
  progressPercent,
  rangeOfMonths,
  rateKey,
  rateRows,
  referenceText,
  totalsOf,
  vatFigures,
} from './vatFigures';
import { truncatedStatistic, twoDecimals } from './amounts';
import { makeInvoice } from './testInvoices';
import type { Invoice } from '../store/invoiceStore';

const sale = (invoiceDate: string | null, amount: string | null, tax: string | null, extra: Partial<Invoice> = {}) =>
  makeInvoice({ invoiceType: 'sale', invoiceDate, amount, tax, ...extra });
const purchase = (
  invoiceDate: string | null,
  amount: string | null,
  tax: string | null,
  extra: Partial<Invoice> = {},
) => makeInvoice({ invoiceType: 'purchase', invoiceDate, amount, tax, ...extra });

const year2026 = rangeOfMonths(dayjs(new Date(2026, 0, 1)), dayjs(new Date(2026, 11, 1)));

describe('range', () => {
  it('starts with twelve whole local months ending with the current one', () => {
    const r = initialRange(dayjs(new Date(2026, 11, 17, 9, 30)));
    expect(r.start.toDate()).toEqual(new Date(2026, 0, 1, 0, 0, 0, 0));
    expect(r.end.toDate()).toEqual(new Date(2026, 11, 31, 23, 59, 59, 999));
    const march = initialRange(dayjs(new Date(2026, 2, 5)));
    expect(march.start.toDate()).toEqual(new Date(2025, 3, 1));
    expect(march.end.toDate()).toEqual(new Date(2026, 2, 31, 23, 59, 59, 999));
  });

  it('covers whole months whatever days the picker hands over', () => {
    const r = rangeOfMonths(dayjs(new Date(2025, 2, 20)), dayjs(new Date(2026, 1, 3)));
    expect(r.start.toDate()).toEqual(new Date(2025, 2, 1));
    expect(r.end.toDate()).toEqual(new Date(2026, 1, 28, 23, 59, 59, 999));
  });
});

describe('invoiceTime', () => {
  it.each<[string | null, Date | null]>([
    ['2026-03-15', new Date(2026, 2, 15)],
    ['2026/3/5', new Date(2026, 2, 5)],
    ['20260315', new Date(2026, 2, 15)],
    ['2026-03-15 10:30', new Date(2026, 2, 15, 10, 30)],
    ['2026-03-15T10:30:15.5', new Date(2026, 2, 15, 10, 30, 15, 500)],
    ['2024-02-29', new Date(2024, 1, 29)],
    ['2026-03-15T00:00:00Z', new Date(Date.UTC(2026, 2, 15))],
    ['2026-13-01', null],
    ['2026-02-31', null],
    ['2026-04-31 10:00', null],
    ['2026-03-15 24:00', null],
    ['发票日期', null],
    ['', null],
    [null, null],
  ])('%j', (text, expected) => {
    expect(invoiceTime(text)).toBe(expected === null ? null : expected.getTime());
  });

  it('never reads a year and month as a compact day', () => {
    expect(invoiceTime('2024-12')).not.toBe(new Date(2024, 0, 2).getTime());
    expect(invoiceTime('2024/3/15 8:05:09')).toBe(new Date(2024, 2, 15, 8, 5, 9).getTime());
    expect(invoiceTime('2024-3-1')).toBe(new Date(2024, 2, 1).getTime());
  });
});

describe('invoices in range', () => {
  it('counts the last day of the end month and not the first day after it', () => {
    const inside = [sale('2026-01-01', '1', '1'), sale('2026-12-31', '1', '1'), sale('2026-12-31 23:59:59', '1', '1')];
    const outside = [
      sale('2025-12-31 23:59:59', '1', '1'),
      sale('2027-01-01', '1', '1'),
      sale(null, '1', '1'),
      sale('soon', '1', '1'),
    ];
    expect(invoicesInRange([...outside, ...inside], year2026)).toEqual(inside);
  });
});

describe('monthly rows and totals', () => {
  it('splits sales from everything else, one row per month with invoices, sorted', () => {
    const odd = makeInvoice({ invoiceType: 'refund' as never, invoiceDate: '2026-02-10', amount: '50', tax: '5' });
    const list = [
      sale('2026-03-01', '1000', '130'),
      purchase('2026-03-09', '200', '26'),
      odd,
      sale('2026-03-31', '500.5', '65'),
      purchase('2026-01-20', '80', '10.4'),
    ];
    const rows = monthlyRows(invoicesInRange(list, year2026));
    expect(rows.map((r) => r.period)).toEqual(['2026-01', '2026-02', '2026-03']);
    expect(rows[0]).toEqual({
      period: '2026-01',
      salesAmount: 0,
      salesTax: 0,
      purchaseAmount: 80,
      purchaseTax: 10.4,
      payableVat: -10.4,
      vatRate: 0,
    });
    expect(rows[1].purchaseAmount).toBe(50);
    expect(rows[1].purchaseTax).toBe(5);
    expect(rows[2]).toMatchObject({ salesAmount: 1500.5, salesTax: 195, purchaseAmount: 200, purchaseTax: 26 });
    expect(rows[2].payableVat).toBe(169);
    expect(rows[2].vatRate).toBe((169 / 1500.5) * 100);
  });

  it('takes avgVatRate as the ratio of the sums, not the mean of monthly rates', () => {
    const rows = monthlyRows([sale('2026-01-05', '100', '10'), sale('2026-02-05', '900', '18')]);
    const t = totalsOf(rows);
    expect(rows.map((r) => r.vatRate)).toEqual([10, 2]);
    expect(t.avgVatRate).toBeCloseTo(2.8, 12);
    expect(t).toMatchObject({ totalSales: 1000, totalSalesTax: 28, totalPurchase: 0, totalPayable: 28 });
  });

  it('with purchases only has a negative payable shown in red and the rate 0', () => {
    const f = vatFigures([purchase('2026-05-05', '100', '13'), purchase('2026-06-05', '50', '6.5')], year2026, 3.5);
    expect(f.totals.totalSales).toBe(0);
    expect(f.totals.totalPayable).toBe(-19.5);
    expect(f.totals.avgVatRate).toBe(0);
    expect(f.band).toBe('danger');
    expect(payableColor(f.totals.totalPayable)).toBe(COLORS.red);
    expect(f.monthly.every((r) => r.vatRate === 0)).toBe(true);
  });

  it('with no invoices is all zero, danger, rate 0.00% and deviation 3.50%', () => {
    const f = vatFigures([], year2026, 3.5);
    expect(f.monthly).toEqual([]);
    expect(f.rates).toEqual([]);
    expect(f.totals).toEqual({
      totalSales: 0,
      totalSalesTax: 0,
      totalPurchase: 0,
      totalPurchaseTax: 0,
      totalPayable: 0,
      avgVatRate: 0,
    });
    expect(f.band).toBe('danger');
    expect(f.percent).toBe(0);
    expect(twoDecimals(f.totals.avgVatRate)).toBe('0.00');
    expect(twoDecimals(Math.abs(f.totals.avgVatRate - 3.5))).toBe('3.50');
  });

  it('shows 1234.567 cut on a card and rounded in a table', () => {
    const f = vatFigures([sale('2026-04-01', '1234.567', '0')], year2026, 3.5);
    expect(truncatedStatistic(f.totals.totalSales)).toBe('1,234.56');
    expect(twoDecimals(f.monthly[0].salesAmount)).toBe('1234.57');
  });
});

describe('per-rate rows', () => {
  it.each<[Partial<Invoice>, string]>([
    [{ items: [] }, '未知'],
    [{ items: [{ name: 'a' }] }, '未知'],
    [{ items: [{ tax_rate: '' }] }, '未知'],
    [{ items: [{ tax_rate: 0 }] }, '未知'],
    [{ items: [{ tax_rate: '13%' }, { tax_rate: '6%' }] }, '13%'],
    [{ items: [{ tax_rate: 0.06 }] }, '0.06'],
    [{ items: null as never }, '未知'],
    [{ items: [null as never] }, '未知'],
  ])('%j -> %s', (fields, key) => {
    expect(rateKey(makeInvoice(fields))).toBe(key);
  });

  it('groups whole invoices by the first item, sorted as texts', () => {
    const rows = rateRows([
      sale('2026-01-01', '100', '6', { items: [{ tax_rate: '6%', amount: '1' }] }),
      sale('2026-01-02', '1000', '130', { items: [{ tax_rate: '13%' }, { tax_rate: '6%' }] }),
      purchase('2026-01-03', '50', '6.5', { items: [{ tax_rate: '13%' }] }),
      purchase('2026-01-04', '10', '1', { items: [] }),
    ]);
    expect(rows).toEqual([
      { rate: '13%', salesAmount: 1000, salesTax: 130, purchaseAmount: 50, purchaseTax: 6.5, payableTax: 123.5 },
      { rate: '6%', salesAmount: 100, salesTax: 6, purchaseAmount: 0, purchaseTax: 0, payableTax: 6 },
      { rate: '未知', salesAmount: 0, salesTax: 0, purchaseAmount: 10, purchaseTax: 1, payableTax: -1 },
    ]);
  });
});

describe('bands and colours', () => {
  it.each<[number, number, string]>([
    [6, 5, 'healthy'],
    [4, 5, 'healthy'],
    [7.5, 5, 'warning'],
    [2.5, 5, 'warning'],
    [7.51, 5, 'danger'],
    [2.49, 5, 'danger'],
    [3.5, 3.5, 'healthy'],
    [0, 3.5, 'danger'],
    [-1, 3, 'danger'],
  ])('rate %d against %d is %s', (rate, ref, band) => {
    expect(deviationBand(rate, ref)).toBe(band);
  });

  it('reaches the bands from invoices with the reference 5', () => {
    const band = (tax: string) => vatFigures([sale('2026-06-01', '100', tax)], year2026, 5).band;
    expect(band('6')).toBe('healthy');
    expect(band('7.5')).toBe('warning');
    expect(band('7.51')).toBe('danger');
  });

  it.each<[number, number, string]>([
    [3.5, 3.5, COLORS.blue],
    [4.1, 3.5, COLORS.blue],
    // (4.2 - 3.5) / 3.5 lies just above 0.2 in doubles.
    [4.2, 3.5, COLORS.orange],
    [5, 3.5, COLORS.orange],
    [0, 3.5, COLORS.red],
  ])('month rate %d against %d is %s', (rate, ref, colour) => {
    expect(monthRateColor(rate, ref)).toBe(colour);
  });

  it.each<[number, string]>([
    [0, COLORS.green],
    [12, COLORS.green],
    [-0.01, COLORS.red],
    [0.3 - (0.1 + 0.2), COLORS.green],
  ])('payable %d is %s', (value, colour) => {
    expect(payableColor(value)).toBe(colour);
  });

  it.each<[number, number, number]>([
    [0, 3.5, 0],
    [1.75, 3.5, 50],
    [7, 3.5, 100],
    [-1, 4, -25],
  ])('progress of %d against %d is %d', (rate, ref, percent) => {
    expect(progressPercent(rate, ref)).toBe(percent);
  });

  it('writes the reference in its shortest form', () => {
    expect([3, 3.5, 4, 5, 6].map(referenceText)).toEqual(['3', '3.5', '4', '5', '6']);
  });
});

describe('vatFigures cache', () => {
  it('reuses the figures for the same list, range and reference only', () => {
    const list = [sale('2026-03-01', '100', '3.5'), purchase('2026-04-01', '10', '1')];
    const first = vatFigures(list, year2026, 3.5);
    expect(first).toEqual(computeVatFigures(list, year2026, 3.5));
    const sameRange = rangeOfMonths(dayjs(new Date(2026, 0, 9)), dayjs(new Date(2026, 11, 2)));
    expect(vatFigures(list, sameRange, 3.5)).toBe(first);
    expect(vatFigures(list, year2026, 5).band).toBe('warning');
    expect(vatFigures(list, year2026, 3.5)).not.toBe(first);
    expect(vatFigures(list, year2026, 3.5)).toEqual(first);
    const fewer = vatFigures(list.slice(1), year2026, 3.5);
    expect(fewer.totals.totalSales).toBe(0);
  });
});
