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

// Invoice and tax numbers are identifiers, not quantities, but the AI's fields
// are stored as the service gives them, and a spreadsheet program reads many
// of them as numbers or dates: 20 digits turn into 2.431E+019, 00012345 loses
// its zeros, 91310000133297E200 becomes 9.13E+213. Each clause below is a case
// LibreOffice Calc (Chinese locale) was seen to convert on import; Excel and
// WPS read the common ones alike. Where another program or locale may read
// more than Calc did, a clause reaches wider: ="…" costs an identifier nothing.
const D = String.raw`\p{Nd}`; // any script's digits: Arabic-Indic ٠١٢٣ became 123
const N = `${D}+`;
// Digits grouped by commas (Calc wants groups of three, others may not), a
// decimal point and an exponent E between digits (the one letter of a tax
// number that makes it a number), within signs, accounting parentheses,
// currency, percent or per-mille signs and spaces: "1,234", ".5", "5.",
// "1E+5", "+123", "100-", "(100)", "￥(100)", "50%", "100 %".
const NUMBER = new RegExp(
  String.raw`^[-+(\p{Sc}\s]*(?:${N}(?:,${N})*(?:\.${D}*)?|\.${N})(?:[eE][+-]?${N})?[-+)\p{Sc}%‰\s]*$`,
  'u',
);
// Dates: "2026-03-05", "2026/03/05", "2026.03.05", "1/2", "3-5", "2026年3月5日".
const DAY = String.raw`(?:${N}(?:[-/.]${N}){1,2}|(?:${N}年)?${N}月(?:${N}日)?)`;
// Times, alone or after a date: "12:30", "12:30:45.5", "12:30上午",
// "2026-03-05 12:30", "2026-03-05T12:30"; other programs and locales also
// read AM/PM before or after and 时分秒.
const CLOCK = String.raw`(?:(?:上午|下午)\s?)?${N}:${N}(?::${N}(?:\.${N})?)?(?:\s?(?:[AaPp][Mm]|上午|下午))?|${N}时(?:${N}分(?:${N}秒)?)?`;
// Dates, times, and mixed fractions: "1 1/2" became 1.5.
const DATE_OR_TIME = new RegExp(String.raw`^(?:${DAY}|(?:${DAY}[\sT])?(?:${CLOCK})|${N}\s+${N}/${N})$`, 'u');
// Truth values: TRUE and FALSE in any case became 1 and 0.
const TRUTH = /^(?:true|false)$/i;
// Chinese numerals are read as digits when a 〇 is among them (〇〇〇一二三四五
// became 12345, 二〇二六年三月五日 a date); here they always count.
const CJK_DIGITS = /[〇一二三四五六七八九]/g;
// White space at either end is dropped before reading (an ASCII space, U+00A0
// and U+202F were seen); the rest of Unicode's white space and the zero-width
// characters are taken along.
const EDGE_SPACE = /^[\s\u180e\u200b-\u200d\u2060]+|[\s\u180e\u200b-\u200d\u2060]+$/g;

/** Whether a spreadsheet program would take this cell text for a number, a date, a time or a truth value. */
export function spreadsheetReadsAsValue(text: string): boolean {
  // A cell with a line break is text to every program, and Calc shows a
  // formula holding one as written instead of its result.
  if (/[\r\n]/.test(text)) return false;
  // Full-width digits and punctuation read as their ASCII forms (０００１２３４５,
  // "１，２３４", "－１２３"), which NFKC gives; the text written is never folded.
  // Printable ASCII is its own NFKC form, and most identifiers are just that:
  // skipping the fold for them keeps a long ledger's export fast.
  const folded = /[^ -~]/.test(text)
    ? text.normalize('NFKC').replace(CJK_DIGITS, (c) => String('〇一二三四五六七八九'.indexOf(c)))
    : text;
  const read = folded.replace(EDGE_SPACE, '');
  return NUMBER.test(read) || DATE_OR_TIME.test(read) || TRUTH.test(read);
}

// An identifier a spreadsheet would read as a value is written as the formula
// ="…", a quoted string that every program shows as text: the stored text as
// it is, its quotes doubled, so nothing in it can end the string. Signed ones
// ("-0001") take this form rather than the apostrophe, which would show. A
// text with a line break never matches, so the formula is always one line;
// everything else goes through the formula guard above.
export function identifierCell(text: string): string {
  return spreadsheetReadsAsValue(text) ? `="${text.replace(/"/g, '""')}"` : inertCell(text);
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
