// Figures of the VAT dashboard: the range of whole local months, the monthly
// and per-rate rows, the totals, the tax-burden band and its colours. Plain
// functions of (invoices, range, reference) so the page only draws them.

import dayjs, { type Dayjs } from 'dayjs';
import type { Invoice } from '../store/invoiceStore';
import { readAmount, twoDecimals } from './amounts';
import { UNKNOWN_KEY } from './ledgerFigures';

export const COLORS = {
  green: '#52c41a',
  orange: '#faad14',
  red: '#ff4d4f',
  blue: '#1677ff',
  redOrange: '#ff7a45',
} as const;

export const REFERENCE_OPTIONS = [3, 3.5, 4, 5, 6].map((value) => ({
  label: `行业税负率 ${value}%`,
  value,
}));

export const DEFAULT_REFERENCE = 3.5;

/** From the first instant of the start month to the last instant of the end month, local time. */
export interface VatRange {
  start: Dayjs;
  end: Dayjs;
}

/** Twelve calendar months ending with the current one. */
export function initialRange(now: Dayjs = dayjs()): VatRange {
  return { start: now.subtract(11, 'month').startOf('month'), end: now.endOf('month') };
}

/** The range covering the months of the two picked ends, whatever day they carry. */
export function rangeOfMonths(startMonth: Dayjs, endMonth: Dayjs): VatRange {
  return { start: startMonth.startOf('month'), end: endMonth.endOf('month') };
}

// A four-digit year, month and day separated by "-", "/" or nothing, with an
// optional time of day. Such a text is a local date; anything else is left to
// the platform's general reading.
// Without separators the month and day take two digits each, so that
// "2024-12" is never read as 2024-1-2.
const LOCAL_DATE =
  /^(\d{4})(?:[-/](\d{1,2})[-/](\d{1,2})|(\d{2})(\d{2}))(?:[Tt\s]+(\d{1,2})(?::(\d{1,2})(?::(\d{1,2})(?:[.:](\d+))?)?)?)?$/;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

/** Milliseconds since the epoch of an invoice date, or null when it cannot be read. */
export function invoiceTime(date: string | null | undefined): number | null {
  if (date === null || date === undefined) return null;
  const text = String(date);
  const m = LOCAL_DATE.exec(text);
  if (m) {
    const year = Number(m[1]);
    const month = Number(m[2] ?? m[4]);
    const day = Number(m[3] ?? m[5]);
    const hour = m[6] === undefined ? 0 : Number(m[6]);
    const minute = m[7] === undefined ? 0 : Number(m[7]);
    const second = m[8] === undefined ? 0 : Number(m[8]);
    const ms = m[9] === undefined ? 0 : Number(m[9].padEnd(3, '0').slice(0, 3));
    // Only a real calendar date counts. 2026-02-31 must not roll over into
    // March: its month key says February, so it would show as a February row
    // in a range that does not hold February.
    const lastDay = daysInMonth(year, month);
    const valid = month >= 1 && month <= 12 && day >= 1 && day <= lastDay && hour < 24 && minute < 60 && second < 60;
    if (!valid) return null;
    const d = new Date(year, month - 1, day, hour, minute, second, ms);
    // Years below 100 would otherwise be taken as 19xx.
    if (year < 100) d.setFullYear(year);
    return d.getTime();
  }
  const t = new Date(text).getTime();
  return Number.isNaN(t) ? null : t;
}

export function invoicesInRange(invoices: readonly Invoice[], range: VatRange): Invoice[] {
  const from = range.start.valueOf();
  const to = range.end.valueOf();
  // Thousands of invoices share a few hundred dates: read each text once.
  const seen = new Map<string, boolean>();
  return invoices.filter((inv) => {
    const date = inv.invoiceDate;
    if (date === null || date === undefined) return false;
    const key = String(date);
    let inside = seen.get(key);
    if (inside === undefined) {
      const t = invoiceTime(key);
      inside = t !== null && t >= from && t <= to;
      seen.set(key, inside);
    }
    return inside;
  });
}

export interface MonthlyRow {
  period: string;
  salesAmount: number;
  salesTax: number;
  purchaseAmount: number;
  purchaseTax: number;
  payableVat: number;
  vatRate: number;
}

export interface RateRow {
  rate: string;
  salesAmount: number;
  salesTax: number;
  purchaseAmount: number;
  purchaseTax: number;
  payableTax: number;
}

export interface VatTotals {
  totalSales: number;
  totalSalesTax: number;
  totalPurchase: number;
  totalPurchaseTax: number;
  totalPayable: number;
  avgVatRate: number;
}

interface Sums {
  salesAmount: number;
  salesTax: number;
  purchaseAmount: number;
  purchaseTax: number;
}

function emptySums(): Sums {
  return { salesAmount: 0, salesTax: 0, purchaseAmount: 0, purchaseTax: 0 };
}

// Anything that is not a sale counts as a purchase.
function addTo(g: Sums, isSale: boolean, amount: number, tax: number): void {
  if (isSale) {
    g.salesAmount += amount;
    g.salesTax += tax;
  } else {
    g.purchaseAmount += amount;
    g.purchaseTax += tax;
  }
}

function groupFor(groups: Map<string, Sums>, key: string): Sums {
  let g = groups.get(key);
  if (!g) {
    g = emptySums();
    groups.set(key, g);
  }
  return g;
}

const monthOf = (inv: Invoice) => String(inv.invoiceDate).slice(0, 7);

// One walk fills both groupings, so each amount text is read once; within a
// group the additions still happen in the list's order.
function groupBoth(inRange: readonly Invoice[], byMonth: boolean, byRate: boolean) {
  const months = new Map<string, Sums>();
  const rates = new Map<string, Sums>();
  for (const inv of inRange) {
    const isSale = inv.invoiceType === 'sale';
    const amount = readAmount(inv.amount);
    const tax = readAmount(inv.tax);
    if (byMonth) addTo(groupFor(months, monthOf(inv)), isSale, amount, tax);
    if (byRate) addTo(groupFor(rates, rateKey(inv)), isSale, amount, tax);
  }
  return { months, rates };
}

/** Rate of payable to sales in percent; 0 without sales. */
function burdenRate(payable: number, sales: number): number {
  return sales > 0 ? (payable / sales) * 100 : 0;
}

function toMonthlyRows(groups: Map<string, Sums>): MonthlyRow[] {
  const rows = [...groups].map(([period, s]) => {
    const payableVat = s.salesTax - s.purchaseTax;
    return { period, ...s, payableVat, vatRate: burdenRate(payableVat, s.salesAmount) };
  });
  rows.sort((a, b) => a.period.localeCompare(b.period));
  return rows;
}

function toRateRows(groups: Map<string, Sums>): RateRow[] {
  const rows = [...groups].map(([rate, s]) => ({ rate, ...s, payableTax: s.salesTax - s.purchaseTax }));
  rows.sort((a, b) => a.rate.localeCompare(b.rate));
  return rows;
}

export function monthlyRows(inRange: readonly Invoice[]): MonthlyRow[] {
  return toMonthlyRows(groupBoth(inRange, true, false).months);
}

export function totalsOf(rows: readonly MonthlyRow[]): VatTotals {
  let totalSales = 0;
  let totalSalesTax = 0;
  let totalPurchase = 0;
  let totalPurchaseTax = 0;
  let totalPayable = 0;
  for (const r of rows) {
    totalSales += r.salesAmount;
    totalSalesTax += r.salesTax;
    totalPurchase += r.purchaseAmount;
    totalPurchaseTax += r.purchaseTax;
    totalPayable += r.payableVat;
  }
  // The ratio of the sums, not the mean of the monthly rates.
  const avgVatRate = burdenRate(totalPayable, totalSales);
  return { totalSales, totalSalesTax, totalPurchase, totalPurchaseTax, totalPayable, avgVatRate };
}

/** The tax rate of an invoice's first item as text; "未知" when there is none. */
export function rateKey(inv: Invoice): string {
  const items: unknown = inv.items;
  const first: unknown = Array.isArray(items) ? items[0] : undefined;
  const rate = first !== null && typeof first === 'object' ? (first as { tax_rate?: unknown }).tax_rate : undefined;
  if (rate === null || rate === undefined || rate === '' || rate === 0) return UNKNOWN_KEY;
  return String(rate);
}

export function rateRows(inRange: readonly Invoice[]): RateRow[] {
  return toRateRows(groupBoth(inRange, false, true).rates);
}

export type Band = 'healthy' | 'warning' | 'danger';

/** Relative deviation from the reference; a value equal to a threshold takes the better band. */
export function deviationBand(rate: number, reference: number): Band {
  const q = Math.abs(rate - reference) / reference;
  if (q <= 0.2) return 'healthy';
  if (q <= 0.5) return 'warning';
  return 'danger';
}

export const BAND_COLOR: Record<Band, string> = {
  healthy: COLORS.green,
  warning: COLORS.orange,
  danger: COLORS.red,
};

export const BAND_STATUS: Record<Band, 'success' | 'warning' | 'error'> = {
  healthy: 'success',
  warning: 'warning',
  danger: 'error',
};

export const BAND_TEXT: Record<Band, string> = {
  healthy: '正常',
  warning: '偏高/偏低',
  danger: '异常',
};

/** A month's own rate: blue within a fifth of the reference, then orange, then red. */
export function monthRateColor(vatRate: number, reference: number): string {
  const band = deviationBand(vatRate, reference);
  return band === 'danger' ? COLORS.red : band === 'warning' ? COLORS.orange : COLORS.blue;
}

/**
 * Payable tax: green at 0 or more, red below. Judged on the figure as shown,
 * so float noise that shows as 0.00 is not painted as a debt.
 */
export function payableColor(value: number): string {
  return twoDecimals(value).startsWith('-') ? COLORS.red : COLORS.green;
}

/** The progress bar's share of the reference, never above 100. */
export function progressPercent(avgVatRate: number, reference: number): number {
  return Math.min(100, (avgVatRate / reference) * 100);
}

/** The reference written in its shortest form: 3.5 as "3.5", 3 as "3". */
export function referenceText(reference: number): string {
  return String(reference);
}

export interface VatFigures {
  inRange: Invoice[];
  monthly: MonthlyRow[];
  rates: RateRow[];
  totals: VatTotals;
  band: Band;
  percent: number;
}

// Keyed by the store's list, then by range and reference: revisiting the page
// with unchanged invoices reuses the figures of the last visit.
const vatCache = new WeakMap<readonly Invoice[], { key: string; figures: VatFigures }>();

export function vatFigures(invoices: readonly Invoice[], range: VatRange, reference: number): VatFigures {
  const key = `${range.start.valueOf()}|${range.end.valueOf()}|${reference}`;
  const hit = vatCache.get(invoices);
  if (hit && hit.key === key) return hit.figures;
  const figures = computeVatFigures(invoices, range, reference);
  vatCache.set(invoices, { key, figures });
  return figures;
}

export function computeVatFigures(invoices: readonly Invoice[], range: VatRange, reference: number): VatFigures {
  const inRange = invoicesInRange(invoices, range);
  const groups = groupBoth(inRange, true, true);
  const monthly = toMonthlyRows(groups.months);
  const totals = totalsOf(monthly);
  return {
    inRange,
    monthly,
    rates: toRateRows(groups.rates),
    totals,
    band: deviationBand(totals.avgVatRate, reference),
    percent: progressPercent(totals.avgVatRate, reference),
  };
}
