import { describe, expect, it } from 'vitest';
import { isUnicodeWhiteSpace, trimUnicode } from './unicodeText';

const hex = (ch: string) => `U+${ch.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`;

// Every character with Unicode's White_Space property.
const WHITE_SPACE = [
  '\u0009',
  '\u000a',
  '\u000b',
  '\u000c',
  '\u000d',
  '\u0020',
  '\u0085',
  '\u00a0',
  '\u1680',
  '\u2000',
  '\u2001',
  '\u2002',
  '\u2003',
  '\u2004',
  '\u2005',
  '\u2006',
  '\u2007',
  '\u2008',
  '\u2009',
  '\u200a',
  '\u2028',
  '\u2029',
  '\u202f',
  '\u205f',
  '\u3000',
];

// Blank to the eye or to JavaScript's \s, but not white space to Unicode.
const NOT_WHITE_SPACE = [
  '\ufeff', // byte-order mark (ZERO WIDTH NO-BREAK SPACE)
  '\u200b', // ZERO WIDTH SPACE
  '\u180e', // MONGOLIAN VOWEL SEPARATOR, white space in Unicode before 6.3
  '\u200c',
  '\u200d',
  '\u2060',
  '\u001c',
  '\u001f',
  'a',
  '票',
];

describe('trimUnicode', () => {
  it.each(WHITE_SPACE.map((ch) => [hex(ch), ch]))('removes %s at both ends', (_name, ch) => {
    expect(isUnicodeWhiteSpace(ch)).toBe(true);
    expect(trimUnicode(`${ch}${ch}发票 a${ch}b${ch}`)).toBe(`发票 a${ch}b`);
    expect(trimUnicode(ch.repeat(3))).toBe('');
  });

  it.each(NOT_WHITE_SPACE.map((ch) => [hex(ch), ch]))('keeps %s at either end', (_name, ch) => {
    expect(isUnicodeWhiteSpace(ch)).toBe(false);
    expect(trimUnicode(` ${ch}发票${ch}\u3000`)).toBe(`${ch}发票${ch}`);
  });

  it('counts a byte-order mark and nine characters as ten', () => {
    expect(trimUnicode('\ufeff一二三四五六七八九\n')).toHaveLength(10);
    expect(trimUnicode('\u3000\ufeff\u200b\u3000')).toBe('\ufeff\u200b');
  });

  it('answers the same text when there is nothing to remove, and the empty text for the empty text', () => {
    const text = '一二三';
    expect(trimUnicode(text)).toBe(text);
    expect(trimUnicode('')).toBe('');
  });

  it('trims by another test when given one', () => {
    const isMark = (ch: string) => ch === '\ufeff' || isUnicodeWhiteSpace(ch);
    expect(trimUnicode('\ufeff\u3000abc \ufeff', isMark)).toBe('abc');
  });

  it('stays linear on long runs of white space inside the text', () => {
    const text = `a${' \u3000'.repeat(200_000)}b`;
    expect(trimUnicode(text)).toBe(text);
  });
});
