import { describe, expect, it } from 'vitest';
import { fileColumnLayout, fileNameOf, formatFileSize } from './fileDisplay';

describe('formatFileSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [1_048_575, '1024.00 KB'],
    [1_048_576, '1.00 MB'],
    [2_621_440, '2.50 MB'],
  ])('%i bytes show as %s', (bytes, shown) => {
    expect(formatFileSize(bytes)).toBe(shown);
  });
});

describe('fileNameOf', () => {
  it.each([
    ['/home/u/发票/a.pdf', 'a.pdf'],
    ['C:\\Users\\u\\发票\\b.PNG', 'b.PNG'],
    ['/mixed\\dir/c.jpg', 'c.jpg'],
    ['plain.pdf', 'plain.pdf'],
    ['/home/u/folder/', '/home/u/folder/'],
  ])('%s is named %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});

describe('fileColumnLayout', () => {
  const full = { fileName: 250, fileSize: 100, status: 100, errorMessage: 200, createdAt: 150, action: 150 };
  const least = { fileName: 120, fileSize: 88, status: 84, errorMessage: 100, createdAt: 114, action: 98 };
  const sum = (w: Record<string, number>) => Object.values(w).reduce((a, b) => a + b, 0);

  it.each([
    ['not measured yet', 0, full, undefined],
    ['with room to spare', 1232, full, undefined],
    ['just wide enough', 982, full, undefined],
    ['just wide enough for the least widths', 636, least, undefined],
    ['one pixel short of the least widths', 635, least, 636],
    ['at the smallest window', 512, least, 636],
  ])('%s (%i px)', (_, width, widths, scrollX) => {
    expect(fileColumnLayout(width, 32)).toEqual(scrollX === undefined ? { widths } : { widths, scrollX });
  });

  it.each([981, 900, 752, 700, 637])('between, every column gives way and the table fits %i px', (width) => {
    const { widths, scrollX } = fileColumnLayout(width, 32);
    expect(scrollX).toBeUndefined();
    expect(sum(widths)).toBeLessThanOrEqual(width - 32);
    expect(sum(widths)).toBeGreaterThan(width - 32 - 6);
    for (const key of Object.keys(full) as (keyof typeof full)[]) {
      expect(widths[key]).toBeGreaterThanOrEqual(least[key]);
      expect(widths[key]).toBeLessThanOrEqual(full[key]);
    }
  });
});
