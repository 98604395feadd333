// Number rules shared by the ledgers, the VAT page and the declaration sheet.
// Invoice amounts are kept as the text the recogniser produced; they become
// numbers only here, and only for figures.

// An optional sign, digits with an optional fraction (or a bare fraction), and
// an optional complete exponent: the longest such prefix after leading white
// space is the number. Written out rather than left to parseFloat, which would
// also accept "Infinity".
const LEADING_NUMBER = /^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)/;

/**
 * The number at the start of an amount text; 0 for null, empty or unreadable
 * text. "1,234.00" reads as 1 and "¥12" as 0. A reading that overflows a
 * double (such as "1e999") also counts as 0, so one absurd invoice cannot turn
 * every total into Infinity or NaN.
 */
export function readAmount(text: unknown): number {
  if (typeof text === 'number') return Number.isFinite(text) ? text : 0;
  if (typeof text !== 'string' || text === '') return 0;
  const m = LEADING_NUMBER.exec(text);
  if (!m) return 0;
  const n = Number(m[1]);
  return Number.isFinite(n) ? n : 0;
}

/** Double-precision sum in list order (the order matters for the last bits). */
export function sumAmounts<T>(items: readonly T[], pick: (item: T) => unknown): number {
  let sum = 0;
  for (const item of items) sum += readAmount(pick(item));
  return sum;
}

/**
 * Exactly two decimals, rounded to the nearest hundredth of the exact double
 * value with halves away from zero, no separators: 2.675 gives 2.67 (its double
 * lies below the half), -0.125 gives -0.13. toFixed does exactly this below
 * 1e21; above it toFixed switches to exponent notation, so the integer digits
 * are written out instead.
 *
 * A value that rounds to zero is written "0.00", never "-0.00": float noise
 * such as 0.3 - (0.1 + 0.2) must not show as a negative tax.
 */
export function twoDecimals(x: number): string {
  if (!Number.isFinite(x)) return String(x);
  let text: string;
  if (Math.abs(x) < 1e21) {
    text = x.toFixed(2);
  } else {
    // Doubles this large are whole numbers, so BigInt holds them exactly.
    text = BigInt(x).toString() + '.00';
  }
  return text === '-0.00' ? '0.00' : text;
}

/** Digits before the decimal point grouped by "," in threes; the rest is kept. */
export function groupThousands(text: string): string {
  const m = /^(-?)(\d+)(.*)$/s.exec(text);
  if (!m) return text;
  return m[1] + m[2].replace(/\B(?=(\d{3})+(?!\d))/g, ',') + m[3];
}

// The shortest decimal form of a finite number written without an exponent:
// 1e-7 -> "0.0000001", 1.5e21 -> "1500000000000000000000".
function plainDecimal(x: number): string {
  const s = String(Math.abs(x));
  const m = /^(\d+)(?:\.(\d+))?e([+-]\d+)$/.exec(s);
  if (!m) return s;
  const digits = m[1] + (m[2] ?? '');
  const point = m[1].length + Number(m[3]);
  if (point <= 0) return '0.' + '0'.repeat(-point) + digits;
  if (point >= digits.length) return digits + '0'.repeat(point - digits.length);
  return digits.slice(0, point) + '.' + digits.slice(point);
}

/**
 * The VAT page's statistic cards: the number's shortest decimal form cut after
 * two decimals (no rounding, a missing decimal padded with 0) and grouped in
 * threes: 1234.567 shows as 1,234.56. Cutting the shortest form rather than the
 * exact double keeps 0.29 from showing as 0.28.
 */
export function truncatedStatistic(x: number): string {
  if (!Number.isFinite(x)) return String(x);
  const plain = plainDecimal(x);
  const [int, frac = ''] = plain.split('.');
  const cut = (frac + '00').slice(0, 2);
  const negative = x < 0 && /[1-9]/.test(int + cut);
  return groupThousands((negative ? '-' : '') + int + '.' + cut);
}

/** The ledger's statistic cards: the two-decimal text, grouped in threes. */
export function roundedStatistic(x: number): string {
  return groupThousands(twoDecimals(x));
}
