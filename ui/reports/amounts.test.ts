import { describe, expect, it } from 'vitest';
import { groupThousands, readAmount, roundedStatistic, sumAmounts, truncatedStatistic, twoDecimals } from './amounts';

describe('readAmount', () => {
  it.each<[unknown, number]>([
    [null, 0],
    [undefined, 0],
    ['', 0],
    ['   ', 0],
    ['abc', 0],
    ['¥12.50', 0],
    ['1,234.00', 1],
    ['  12.5元', 12.5],
    ['\t\n-3.25', -3.25],
    ['+7', 7],
    ['.5', 0.5],
    ['5.', 5],
    ['1e3', 1000],
    ['1.5E-2x', 0.015],
    ['2e', 2],
    ['2e+', 2],
    ['-', 0],
    ['.', 0],
    ['0x10', 0],
    ['Infinity', 0],
    ['-Infinity', 0],
    ['NaN', 0],
    ['1e999', 0],
    ['\u3000 8', 8],
    [42.5, 42.5],
  ])('%j reads as %d', (text, expected) => {
    expect(readAmount(text)).toBe(expected);
  });
});

describe('sumAmounts', () => {
  it('adds in list order, so the last bits follow that order', () => {
    const texts = ['0.1', '0.2', '0.3'];
    expect(sumAmounts(texts, (t) => t)).toBe(0.1 + 0.2 + 0.3);
    expect(sumAmounts([...texts].reverse(), (t) => t)).toBe(0.3 + 0.2 + 0.1);
    expect(0.1 + 0.2 + 0.3).not.toBe(0.3 + 0.2 + 0.1);
  });

  it('lets credit invoices make a negative sum and ignores unreadable texts', () => {
    expect(sumAmounts(['100', '-250.5', null, 'n/a'], (t) => t)).toBe(-150.5);
  });
});

describe('twoDecimals', () => {
  it.each<[number, string]>([
    [0, '0.00'],
    [1, '1.00'],
    [1234.567, '1234.57'],
    [1234567.891, '1234567.89'],
    // The exact doubles of these lie below the half, so they round down; a
    // Math.round(x * 100) / 100 version gets them wrong.
    [2.675, '2.67'],
    [1.045, '1.04'],
    // An exact half goes away from zero on both sides.
    [-0.125, '-0.13'],
    [0.125, '0.13'],
    [0.375, '0.38'],
    [-2.5, '-2.50'],
    [-150.5, '-150.50'],
    [0.005, '0.01'],
    [1e21, '1000000000000000000000.00'],
    [-1.5e22, '-15000000000000000000000.00'],
    // Float noise around zero is zero, not a negative amount.
    [0.3 - (0.1 + 0.2), '0.00'],
    [-0.004, '0.00'],
    [-0.005, '-0.01'],
  ])('%d -> %s', (x, expected) => {
    expect(twoDecimals(x)).toBe(expected);
  });

  it('differs from the multiply-and-round shortcut exactly where the brief says', () => {
    for (const x of [2.675, 1.045, -0.125]) {
      expect(twoDecimals(x)).not.toBe((Math.round(x * 100) / 100).toFixed(2));
    }
  });
});

describe('groupThousands', () => {
  it.each<[string, string]>([
    ['0', '0'],
    ['999', '999'],
    ['1234', '1,234'],
    ['1234.50', '1,234.50'],
    ['-1234567.89', '-1,234,567.89'],
    ['100000', '100,000'],
    ['12.3456', '12.3456'],
  ])('%s -> %s', (text, expected) => {
    expect(groupThousands(text)).toBe(expected);
  });
});

describe('truncatedStatistic', () => {
  it.each<[number, string]>([
    [1234.567, '1,234.56'],
    [1234.5, '1,234.50'],
    [1234, '1,234.00'],
    [0, '0.00'],
    [0.29, '0.29'],
    [0.999, '0.99'],
    [-1234.567, '-1,234.56'],
    [-0.004, '0.00'],
    [1e-7, '0.00'],
    [1.5e21, '1,500,000,000,000,000,000,000.00'],
    [0.1 + 0.2, '0.30'],
    [3.5, '3.50'],
    [1234567.899, '1,234,567.89'],
  ])('%d -> %s', (x, expected) => {
    expect(truncatedStatistic(x)).toBe(expected);
  });
});

describe('roundedStatistic', () => {
  it.each<[number, string]>([
    [1234.5, '1,234.50'],
    [1234.567, '1,234.57'],
    [-98765.4321, '-98,765.43'],
    [2.675, '2.67'],
  ])('%d -> %s', (x, expected) => {
    expect(roundedStatistic(x)).toBe(expected);
  });
});
