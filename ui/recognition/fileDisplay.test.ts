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
  // Two small buttons of 66 px, 8 px apart, in a cell padded 16 on either side.
  const oneLine = 66 + 8 + 66 + 32;
  const sum = (w: Record<string, number>) => Object.values(w).reduce((a, b) => a + b, 0);
  const others = ['fileName', 'fileSize', 'status', 'errorMessage', 'createdAt'] as const;

  it.each([
    ['not measured yet', 0, full, undefined],
    ['with room to spare (1440 x 900)', 1232, full, undefined],
    ['just wide enough for the full widths, stretched, to hold both buttons on a line', 1153, full, undefined],
    [
      'one pixel short of that: the actions keep their line, the rest grows',
      1152,
      { fileName: 295, fileSize: 118, status: 118, errorMessage: 236, createdAt: 177, action: 176 },
      undefined,
    ],
    ['wide enough for the full widths beside the buttons on a line', 1008, { ...full, action: 176 }, undefined],
    [
      'the default window (960 x 640)',
      752,
      { fileName: 136, fileSize: 89, status: 86, errorMessage: 112, createdAt: 118, action: 176 },
      undefined,
    ],
    ['just wide enough for the least widths beside the buttons on a line', 714, { ...least, action: 176 }, undefined],
    [
      'one pixel short of that: the buttons stack, the rest takes their room',
      713,
      { fileName: 154, fileSize: 91, status: 88, errorMessage: 126, createdAt: 123, action: 98 },
      undefined,
    ],
    ['just wide enough for the least widths', 636, least, undefined],
    ['one pixel short of the least widths', 635, least, 636],
    ['at the smallest window', 512, least, 636],
  ])('%s (%i px)', (_, width, widths, scrollX) => {
    expect(fileColumnLayout(width, 32)).toEqual(scrollX === undefined ? { widths } : { widths, scrollX });
  });

  it.each([1232, 1153])('a table %i px wide stretches the full widths to both buttons on a line', (width) => {
    expect((full.action * width) / (32 + sum(full))).toBeGreaterThanOrEqual(oneLine);
  });

  it.each([1152, 1072, 1008, 1007, 981, 900, 752, 714])(
    'with the buttons on a line, the table fits %i px and only the other columns give way',
    (width) => {
      const { widths, scrollX } = fileColumnLayout(width, 32);
      expect(scrollX).toBeUndefined();
      expect(widths.action).toBeGreaterThanOrEqual(oneLine);
      expect(sum(widths)).toBeLessThanOrEqual(width - 32);
      expect(sum(widths)).toBeGreaterThan(width - 32 - 6);
      for (const key of others) {
        expect(widths[key]).toBeGreaterThanOrEqual(least[key]);
        // Every other column gives way alike: none is at its full width while another is below its own.
        expect(widths[key] >= full[key]).toBe(widths.fileName >= full.fileName);
      }
    },
  );

  it.each([713, 700, 637])(
    'with the buttons stacked, every other column gives way and the table fits %i px',
    (width) => {
      const { widths, scrollX } = fileColumnLayout(width, 32);
      expect(scrollX).toBeUndefined();
      expect(widths.action).toBe(least.action);
      expect(sum(widths)).toBeLessThanOrEqual(width - 32);
      expect(sum(widths)).toBeGreaterThan(width - 32 - 6);
      for (const key of Object.keys(full) as (keyof typeof full)[]) {
        expect(widths[key]).toBeGreaterThanOrEqual(least[key]);
        expect(widths[key]).toBeLessThanOrEqual(full[key]);
      }
    },
  );
});
