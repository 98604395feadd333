// Turns the AI service's free-text answer into one recognised invoice. The
// parser never fails: it strips code fences, reads the JSON, repairs an object
// cut off at its end (answers stop at the token limit), and as a last resort
// picks quoted values out of the text. Whatever the answer, a record comes out.

import type { InvoiceItem } from '../store/invoiceStore';
import { isUnicodeWhiteSpace, trimUnicode } from '../native/unicodeText';

/** The answer after parsing; null means the answer gave no usable value. */
export interface RecognizedInvoice {
  invoice_number: string | null;
  invoice_date: string | null;
  amount: string | null;
  tax: string | null;
  total: string | null;
  seller_name: string | null;
  seller_tax_id: string | null;
  buyer_name: string | null;
  buyer_tax_id: string | null;
  items: InvoiceItem[];
  remarks: string | null;
}

type TextField = Exclude<keyof RecognizedInvoice, 'items'>;

/** The ten text fields, in record order (`items` sits between the last two). */
const TEXT_FIELDS: readonly TextField[] = [
  'invoice_number',
  'invoice_date',
  'amount',
  'tax',
  'total',
  'seller_name',
  'seller_tax_id',
  'buyer_name',
  'buyer_tax_id',
  'remarks',
];

const REPAIR_WARNING = '[JSON修复] 原始解析失败，尝试修复截断 JSON...';

// The parser's white space is Unicode's plus the byte-order mark: a mark in
// front of an answer or between its members is a blank to the parser, never a
// character of a value.
function isAnswerWhite(ch: string): boolean {
  return ch === '\ufeff' || isUnicodeWhiteSpace(ch);
}

// "name" : "run of non-quotes" — the run is taken as written, escapes and all.
const WS = '[\\s\\u0085]*';
const QUOTED_FIELD: Readonly<Record<TextField, RegExp>> = Object.fromEntries(
  TEXT_FIELDS.map((f) => [f, new RegExp(`"${f}"${WS}:${WS}"([^"]*)"`)]),
) as Record<TextField, RegExp>;

function record(fields: Partial<Record<TextField, string | null>>, items: InvoiceItem[]): RecognizedInvoice {
  return {
    invoice_number: fields.invoice_number ?? null,
    invoice_date: fields.invoice_date ?? null,
    amount: fields.amount ?? null,
    tax: fields.tax ?? null,
    total: fields.total ?? null,
    seller_name: fields.seller_name ?? null,
    seller_tax_id: fields.seller_tax_id ?? null,
    buyer_name: fields.buyer_name ?? null,
    buyer_tax_id: fields.buyer_tax_id ?? null,
    items,
    remarks: fields.remarks ?? null,
  };
}

// False when `text` certainly is not JSON: it ends inside a quoted text, or
// its brackets outside quoted texts do not pair up. True only means "worth
// reading". A cut-off answer fails here in one linear pass instead of paying
// for a full reading that throws, three times over on the repair road.
function mayBeJson(text: string): boolean {
  const open: number[] = [];
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (quoted) {
      if (c === 0x5c) i++;
      else if (c === 0x22) quoted = false;
    } else if (c === 0x22) quoted = true;
    else if (c === 0x7b || c === 0x5b) open.push(c);
    else if (c === 0x7d && open.pop() !== 0x7b) return false;
    else if (c === 0x5d && open.pop() !== 0x5b) return false;
  }
  return !quoted && open.length === 0;
}

function tryParse(text: string): { ok: true; value: unknown } | { ok: false } {
  if (!mayBeJson(text)) return { ok: false };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function removeFences(answer: string): string {
  return trimUnicode(answer.replace(/```json\n?/g, '').replace(/```\n?/g, ''), isAnswerWhite);
}

function skipWhiteBackward(text: string, from: number): number {
  let i = from;
  while (i >= 0 && isAnswerWhite(text[i])) i--;
  return i;
}

// A dangling member at the end: `,` ws `"` non-quotes [`"`] ws [`:`] ws, up to
// the end of the text, from the earliest comma that starts such a fragment.
// The fragment holds at most two quotes, so its opening quote is the last or
// the second-to-last quote of the text; checking those two directly keeps this
// linear where a backtracking pattern could take quadratic time.
export function dropDanglingName(text: string): string {
  const last = text.lastIndexOf('"');
  if (last < 0) return text;
  const prev = last > 0 ? text.lastIndexOf('"', last - 1) : -1;

  const commaBefore = (quote: number): number => {
    const i = skipWhiteBackward(text, quote - 1);
    return i >= 0 && text[i] === ',' ? i : -1;
  };

  // Opening quote second to last: the last quote closes the name, and only
  // white space and one optional colon may follow it.
  if (prev >= 0) {
    const comma = commaBefore(prev);
    if (comma >= 0 && isNameTail(text, last + 1)) return text.slice(0, comma);
  }
  // Opening quote last: the name was cut off inside itself.
  const comma = commaBefore(last);
  return comma >= 0 ? text.slice(0, comma) : text;
}

function isNameTail(text: string, from: number): boolean {
  let i = from;
  while (i < text.length && isAnswerWhite(text[i])) i++;
  if (i < text.length && text[i] === ':') i++;
  while (i < text.length && isAnswerWhite(text[i])) i++;
  return i === text.length;
}

function openCount(text: string): number {
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x7b || c === 0x5b) depth++;
    else if (c === 0x7d || c === 0x5d) depth--;
  }
  return depth;
}

// Index just past the JSON string starting at `i` (a quote) in valid JSON.
function skipString(text: string, i: number): number {
  let j = i + 1;
  while (j < text.length && text[j] !== '"') j += text[j] === '\\' ? 2 : 1;
  return j + 1;
}

// Index just past the JSON value starting at `i` in valid JSON.
function skipValue(text: string, i: number): number {
  const c = text[i];
  if (c === '"') return skipString(text, i);
  if (c === '{' || c === '[') {
    let depth = 0;
    let j = i;
    do {
      const d = text[j];
      if (d === '"') {
        j = skipString(text, j);
        continue;
      }
      if (d === '{' || d === '[') depth++;
      else if (d === '}' || d === ']') depth--;
      j++;
    } while (depth > 0 && j < text.length);
    return j;
  }
  let j = i;
  while (j < text.length && !/[\s,}\]]/.test(text[j])) j++;
  return j;
}

const JSON_WS = /[ \t\n\r]/;

function skipJsonWhite(text: string, i: number): number {
  while (i < text.length && JSON_WS.test(text[i])) i++;
  return i;
}

// The source text of each top-level member of a valid JSON object (the last
// one where a name repeats, as the reader counts it).
function topLevelSources(text: string): Map<string, string> {
  const sources = new Map<string, string>();
  let i = skipJsonWhite(text, 0);
  if (text[i] !== '{') return sources;
  i = skipJsonWhite(text, i + 1);
  while (text[i] === '"') {
    const nameEnd = skipString(text, i);
    const name = JSON.parse(text.slice(i, nameEnd)) as string;
    i = skipJsonWhite(text, nameEnd);
    i = skipJsonWhite(text, i + 1); // past the colon
    const valueEnd = skipValue(text, i);
    sources.set(name, text.slice(i, valueEnd));
    i = skipJsonWhite(text, valueEnd);
    if (text[i] !== ',') break;
    i = skipJsonWhite(text, i + 1);
  }
  return sources;
}

// Invoice numbers run to 20 digits, more than a double holds: an integer
// written without quotes keeps its digits as written once it leaves the safe
// range. Every other number becomes its shortest decimal text (100.00 → 100).
function numberText(value: number, source: () => string | undefined): string {
  if (Number.isInteger(value) && !Number.isSafeInteger(value)) {
    const written = source();
    if (written !== undefined && /^-?[0-9]+$/.test(written)) return written;
  }
  return String(value);
}

function fieldText(value: unknown, source: () => string | undefined): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return numberText(value, source);
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  // Absent, null, or an object or list where a text belongs: nothing usable.
  return null;
}

function normalise(value: unknown, text: string): RecognizedInvoice {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return record({}, []);
  const obj = value as Record<string, unknown>;
  let sources: Map<string, string> | undefined;
  const sourceOf = (name: string) => () => (sources ??= topLevelSources(text)).get(name);
  const fields: Partial<Record<TextField, string | null>> = {};
  for (const f of TEXT_FIELDS) {
    fields[f] = Object.hasOwn(obj, f) ? fieldText(obj[f], sourceOf(f)) : null;
  }
  const items = Object.hasOwn(obj, 'items') && Array.isArray(obj.items) ? (obj.items as InvoiceItem[]) : [];
  return record(fields, items);
}

function pickQuotedFields(text: string): RecognizedInvoice {
  const fields: Partial<Record<TextField, string | null>> = {};
  for (const f of TEXT_FIELDS) {
    const m = QUOTED_FIELD[f].exec(text);
    fields[f] = m ? m[1] : null;
  }
  return record(fields, []);
}

/** The recognised invoice in `answer`; never throws. */
export function parseInvoiceJson(answer: string): RecognizedInvoice {
  let text = removeFences(typeof answer === 'string' ? answer : String(answer ?? ''));

  const read = tryParse(text);
  if (read.ok && read.value !== null) return normalise(read.value, text);

  console.warn(REPAIR_WARNING);

  text = dropDanglingName(text);

  const open = openCount(text);
  if (open > 0) text += '}'.repeat(open);
  const closed = tryParse(text);
  if (closed.ok) return normalise(closed.value, text);

  text += text.lastIndexOf('{') > text.lastIndexOf('[') ? ']}' : '}]';
  const paired = tryParse(text);
  if (paired.ok) return normalise(paired.value, text);

  return pickQuotedFields(text);
}
