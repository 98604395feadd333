import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('./invokeCommand', () => ({ invokeCommand: vi.fn() }));

import { invokeCommand } from './invokeCommand';
import {
  SUPPORTED_IMAGE_EXTENSIONS,
  getFileExtension,
  imageMimeType,
  isImageFile,
  isPdfFile,
  readImageAsBase64,
  readTextFile,
} from './fileReaders';

const invoke = vi.mocked(invokeCommand);

beforeEach(() => {
  invoke.mockReset();
});

describe('SUPPORTED_IMAGE_EXTENSIONS', () => {
  it('lists the five image extensions in order', () => {
    expect(SUPPORTED_IMAGE_EXTENSIONS).toEqual(['.jpg', '.jpeg', '.png', '.bmp', '.webp']);
  });
});

describe('getFileExtension, isImageFile, isPdfFile', () => {
  it.each([
    // path, extension, image, pdf
    ['/home/u/invoice.pdf', '.pdf', false, true],
    ['/home/u/INVOICE.PDF', '.pdf', false, true],
    ['C:\\Users\\u\\scan.JPEG', '.jpeg', true, false],
    ['/a/b.jpg', '.jpg', true, false],
    ['/a/b.png', '.png', true, false],
    ['/a/b.bmp', '.bmp', true, false],
    ['/a/b.webp', '.webp', true, false],
    ['/a/b.gif', '.gif', false, false],
    ['/a/archive.tar.gz', '.gz', false, false],
    // A dot in a folder name and none in the file name: from that dot on,
    // separators included.
    ['/home/u/my.folder/invoice', '.folder/invoice', false, false],
    ['C:\\data.v2\\scan', '.v2\\scan', false, false],
    ['/home/u/invoice.', '.', false, false],
    ['/home/u/invoice', '', false, false],
    ['', '', false, false],
    ['.pdf', '.pdf', false, true],
    ['/a/b.pdf.png', '.png', true, false],
    ['/a/b.png.pdf', '.pdf', false, true],
    ['/a/b.pdf ', '.pdf ', false, false],
  ])('%j has extension %j (image %s, pdf %s)', (path, extension, image, pdf) => {
    expect(getFileExtension(path)).toBe(extension);
    expect(isImageFile(path)).toBe(image);
    expect(isPdfFile(path)).toBe(pdf);
  });
});

describe('imageMimeType', () => {
  it.each([
    ['/a/b.jpg', 'image/jpeg'],
    ['/a/b.JPG', 'image/jpeg'],
    ['/a/b.jpeg', 'image/jpeg'],
    ['/a/b.JPEG', 'image/jpeg'],
    ['/a/b.png', 'image/png'],
    ['/a/b.bmp', 'image/bmp'],
    ['/a/b.webp', 'image/webp'],
    ['/a/b.gif', 'image/png'],
    ['/a/b.pdf', 'image/png'],
    ['/a/b', 'image/png'],
    ['/a/b.', 'image/png'],
    ['/a/my.folder/b', 'image/png'],
    // Names that are also object property names map to nothing special.
    ['/a/b.constructor', 'image/png'],
    ['/a/b.__proto__', 'image/png'],
  ])('%j is sent as %j', (path, mime) => {
    expect(imageMimeType(path)).toBe(mime);
  });
});

describe('readTextFile', () => {
  it('calls extract_pdf_text with the path alone and answers the text unchanged', async () => {
    invoke.mockResolvedValueOnce('\n\n  发票号码： 123 \n');
    await expect(readTextFile('/home/u/a.pdf')).resolves.toBe('\n\n  发票号码： 123 \n');
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('extract_pdf_text', { path: '/home/u/a.pdf' });
  });

  it('answers an empty text for a scan', async () => {
    invoke.mockResolvedValueOnce('');
    await expect(readTextFile('/home/u/scan.pdf')).resolves.toBe('');
  });

  it('rejects with the core text as it comes', async () => {
    invoke.mockRejectedValueOnce('PDF error: Incorrect password');
    await expect(readTextFile('/home/u/locked.pdf')).rejects.toBe('PDF error: Incorrect password');
  });
});

describe('readImageAsBase64', () => {
  it.each([
    ['/home/u/a.JPEG', 'image/jpeg'],
    ['/home/u/a.webp', 'image/webp'],
    ['/home/u/a.bmp', 'image/bmp'],
    ['/home/u/attachment.gif', 'image/png'],
    ['/home/u/attachment', 'image/png'],
  ])('reads %j as a %s data URL', async (path, mime) => {
    invoke.mockResolvedValueOnce('iVBORw0KGgo=');
    await expect(readImageAsBase64(path)).resolves.toBe(`data:${mime};base64,iVBORw0KGgo=`);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('read_file_base64', { path });
  });

  it('inserts and removes nothing, even for an empty file', async () => {
    invoke.mockResolvedValueOnce('');
    await expect(readImageAsBase64('/a/empty.png')).resolves.toBe('data:image/png;base64,');
  });

  it('rejects with the core text as it comes', async () => {
    invoke.mockRejectedValueOnce('No such file or directory (os error 2)');
    await expect(readImageAsBase64('/a/gone.png')).rejects.toBe('No such file or directory (os error 2)');
  });
});
