// Figures and the CSV text of the purchase and sales ledgers. Everything is
// recomputed from the store's list on every draw; nothing here keeps state.

import type { Invoice, InvoiceItem, InvoiceType } from '../store/invoiceStore';
import { readAmount, sumAmounts } from './amounts';

export const UNKNOWN_KEY = '未知';

export function ledgerTitle(type: InvoiceType): string {
  return type === 'purchase' ? '采购发票明细表' : '销售发票明细表';
}

/** The invoices of one type, in the store's order. */
export function ledgerList(invoices: readonly Invoice[], type: InvoiceType): Invoice[] {
  return invoices.filter((i) => i.invoiceType === type);
}

export interface LedgerSummary {
  count: number;
  amount: number;
  tax: number;
  total: number;
}

export function ledgerSummary(list: readonly Invoice[]): LedgerSummary {
  return {
    count: list.length,
    amount: sumAmounts(list, (i) => i.amount),
    tax: sumAmounts(list, (i) => i.tax),
    total: sumAmounts(list, (i) => i.total),
  };
}

export interface CounterpartyRow {
  name: string;
  count: number;
  total: number;
}

export interface MonthRow {
  month: string;
  count: number;
  total: number;
}

function isBlank(v: unknown): boolean {
  return v === null || v === undefined || v === '';
}

// Count and total per key; a Map keeps the order in which keys first appear.
function tally(list: readonly Invoice[], keyOf: (i: Invoice) => string) {
  const rows = new Map<string, { count: number; total: number }>();
  for (const inv of list) {
    const key = keyOf(inv);
    let row = rows.get(key);
    if (!row) {
      row = { count: 0, total: 0 };
      rows.set(key, row);
    }
    row.count += 1;
    row.total += readAmount(inv.total);
  }
  return rows;
}

/** The counterparty of an invoice: the seller on the purchase ledger, the buyer on the sales ledger. */
export function counterpartyKey(inv: Invoice, type: InvoiceType): string {
  const name = type === 'purchase' ? inv.sellerName : inv.buyerName;
  return isBlank(name) ? UNKNOWN_KEY : String(name);
}

/** The five counterparties with the largest totals; ties keep their first-seen order. */
export function topCounterparties(list: readonly Invoice[], type: InvoiceType, limit = 5): CounterpartyRow[] {
  const rows = [...tally(list, (i) => counterpartyKey(i, type))].map(([name, r]) => ({
    name,
    count: r.count,
    total: r.total,
  }));
  // Array.prototype.sort is stable, which is what keeps ties in first-seen order.
  rows.sort((a, b) => b.total - a.total);
  return rows.slice(0, limit);
}

/** "YYYY-MM" of a date in the prompt's format; a shorter text whole; "未知" when missing. */
export function monthKey(date: string | null | undefined): string {
  if (isBlank(date)) return UNKNOWN_KEY;
  return String(date).slice(0, 7);
}

/** One row per month present, in locale-aware text order ("未知" after the dated months). */
export function monthRows(list: readonly Invoice[]): MonthRow[] {
  const rows = [...tally(list, (i) => monthKey(i.invoiceDate))].map(([month, r]) => ({
    month,
    count: r.count,
    total: r.total,
  }));
  rows.sort((a, b) => a.month.localeCompare(b.month));
  return rows;
}

export interface LedgerFigures {
  list: Invoice[];
  summary: LedgerSummary;
  counterparties: CounterpartyRow[];
  months: MonthRow[];
}

function rowsOf<K extends 'name' | 'month'>(
  key: K,
  groups: Map<string, { count: number; total: number }>,
): ({ count: number; total: number } & Record<K, string>)[] {
  return [...groups].map(
    ([k, r]) => ({ [key]: k, count: r.count, total: r.total }) as { count: number; total: number } & Record<K, string>,
  );
}

/**
 * Everything the ledger page shows, from one walk over the store's list: the
 * same figures as ledgerList, ledgerSummary, topCounterparties and monthRows,
 * with each amount text read once.
 */
export function computeLedgerFigures(invoices: readonly Invoice[], type: InvoiceType): LedgerFigures {
  const list: Invoice[] = [];
  let amount = 0;
  let tax = 0;
  let total = 0;
  const parties = new Map<string, { count: number; total: number }>();
  const months = new Map<string, { count: number; total: number }>();
  const bump = (groups: typeof parties, key: string, t: number) => {
    const row = groups.get(key);
    if (row) {
      row.count += 1;
      row.total += t;
    } else {
      groups.set(key, { count: 1, total: t });
    }
  };
  for (const inv of invoices) {
    if (inv.invoiceType !== type) continue;
    list.push(inv);
    amount += readAmount(inv.amount);
    tax += readAmount(inv.tax);
    const t = readAmount(inv.total);
    total += t;
    bump(parties, counterpartyKey(inv, type), t);
    bump(months, monthKey(inv.invoiceDate), t);
  }
  const counterparties = rowsOf('name', parties);
  counterparties.sort((a, b) => b.total - a.total);
  const monthList = rowsOf('month', months);
  monthList.sort((a, b) => a.month.localeCompare(b.month));
  return {
    list,
    summary: { count: list.length, amount, tax, total },
    counterparties: counterparties.slice(0, 5),
    months: monthList,
  };
}

// The page is mounted afresh on every visit, while the store hands out a new
// list only when the invoices change: keyed by the list itself, a revisit
// costs nothing however many invoices there are.
const ledgerCache = new WeakMap<readonly Invoice[], Partial<Record<InvoiceType, LedgerFigures>>>();

export function ledgerFigures(invoices: readonly Invoice[], type: InvoiceType): LedgerFigures {
  let byType = ledgerCache.get(invoices);
  if (!byType) {
    byType = {};
    ledgerCache.set(invoices, byType);
  }
  return (byType[type] ??= computeLedgerFigures(invoices, type));
}

export const CSV_HEADER = [
  '发票号码',
  '开票日期',
  '金额',
  '税额',
  '价税合计',
  '销方名称',
  '销方税号',
  '购方名称',
  '购方税号',
  '商品明细',
  '备注',
  '来源',
] as const;

export function sourceLabel(source: unknown): string {
  return source === 'email' ? '邮箱' : '上传';
}

// A piece of an item inside the CSV's items cell: absent, empty and 0 leave
// the piece empty; numbers in their shortest decimal form.
function itemPiece(v: unknown): string {
  if (v === null || v === undefined || v === '' || v === 0) return '';
  return String(v);
}

export function itemsCell(items: readonly (InvoiceItem | null | undefined)[] | null | undefined): string {
  if (!Array.isArray(items)) return '';
  return items
    .map((item) => {
      const it = item ?? {};
      return `${itemPiece(it.name)}x${itemPiece(it.quantity)}(${itemPiece(it.amount)})`;
    })
    .join('; ');
}

function cellText(v: unknown): string {
  return v === null || v === undefined ? '' : String(v);
}

function quoteCell(text: string): string {
  return '"' + (text.includes('"') ? text.replace(/"/g, '""') : text) + '"';
}

// Cell texts come from the AI's reading of documents anyone can mail in. A
// spreadsheet program takes a cell that begins with one of these for a
// formula, so such a text gets a leading single quote, which it shows as
// text (OWASP's advice against CSV injection). Plain numbers in the amount
// columns ("-12.50") are left as they are.
const FORMULA_START = /^[=+\-@\t\r]/;
const PLAIN_NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

export function inertCell(text: string, amount = false): string {
  if (!FORMULA_START.test(text)) return text;
  if (amount && PLAIN_NUMBER.test(text)) return text;
  return "'" + text;
}

// Invoice and tax numbers are identifiers, not quantities, but a spreadsheet
// program reads an all-digit one as a number: 20 digits turn into 2.431E+019
// and 00012345 loses its zeros. Written as the formula ="…", Excel, WPS and
// LibreOffice all show the digits as text. Only all-digit texts are wrapped,
// so the one formula this ever writes is a string of digits; anything else
// goes through the formula guard above.
const ALL_DIGITS = /^[0-9]+$/;

export function identifierCell(text: string): string {
  return ALL_DIGITS.test(text) ? `="${text}"` : inertCell(text);
}

export function ledgerCsvRows(list: readonly Invoice[]): string[][] {
  const rows: string[][] = [[...CSV_HEADER]];
  const text = (v: unknown) => inertCell(cellText(v));
  const amount = (v: unknown) => inertCell(cellText(v), true);
  const identifier = (v: unknown) => identifierCell(cellText(v));
  for (const inv of list) {
    rows.push([
      identifier(inv.invoiceNumber),
      text(inv.invoiceDate),
      amount(inv.amount),
      amount(inv.tax),
      amount(inv.total),
      text(inv.sellerName),
      identifier(inv.sellerTaxId),
      text(inv.buyerName),
      identifier(inv.buyerTaxId),
      inertCell(itemsCell(inv.items)),
      text(inv.remarks),
      sourceLabel(inv.source),
    ]);
  }
  return rows;
}

/**
 * The ledger CSV: a byte-order mark (so spreadsheet programs read it as
 * UTF-8), every cell quoted with quotes doubled (so an identifier's ="00012345"
 * is written "=""00012345"""), "," between cells, LF between rows and nothing
 * after the last one.
 */
export function ledgerCsv(list: readonly Invoice[]): string {
  return (
    '\uFEFF' +
    ledgerCsvRows(list)
      .map((r) => r.map(quoteCell).join(','))
      .join('\n')
  );
}

function pad(n: number, width: number): string {
  return String(n).padStart(width, '0');
}

/** "YYYY-MM-DD" of the UTC day of `now`. */
export function utcDay(now: Date): string {
  return `${pad(now.getUTCFullYear(), 4)}-${pad(now.getUTCMonth() + 1, 2)}-${pad(now.getUTCDate(), 2)}`;
}

/** 采购发票明细表_2026-03-05.csv: the title and the UTC day of the export. */
export function ledgerFileName(type: InvoiceType, now: Date = new Date()): string {
  return `${ledgerTitle(type)}_${utcDay(now)}.csv`;
}
