import { describe, expect, it } from 'vitest';
import { fileNameOf, formatFileSize } from './fileDisplay';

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
