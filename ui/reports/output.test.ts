import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';

vi.mock('../../framework/web/path', () => ({ desktopDir: vi.fn() }));
vi.mock('../../framework/web/fs', () => ({ exists: vi.fn(), mkdir: vi.fn(), writeTextFile: vi.fn() }));
vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));

import { desktopDir } from '../../framework/web/path';
import { exists, mkdir, writeTextFile } from '../../framework/web/fs';
import { invokeCommand } from '../native/invokeCommand';
import { exportToOutput, getOutputDir, writeOutputFile } from './output';

const desktop = vi.mocked(desktopDir);
const existsMock = vi.mocked(exists);
const mkdirMock = vi.mocked(mkdir);
const write = vi.mocked(writeTextFile);
const invoke = vi.mocked(invokeCommand);

interface Download {
  name: string;
  href: string;
  inDocument: boolean;
}

let downloads: Download[];
let blobs: Blob[];
let revoked: string[];
let notify: { success: Mock<(text: string) => void>; error: Mock<(text: string) => void> };

beforeEach(() => {
  vi.resetAllMocks();
  desktop.mockResolvedValue('/home/user/Desktop');
  existsMock.mockResolvedValue(true);
  mkdirMock.mockResolvedValue(undefined);
  write.mockResolvedValue(undefined);
  invoke.mockResolvedValue(null);
  downloads = [];
  blobs = [];
  revoked = [];
  notify = { success: vi.fn<(text: string) => void>(), error: vi.fn<(text: string) => void>() };
  let n = 0;
  URL.createObjectURL = vi.fn((b: Blob) => {
    blobs.push(b);
    n += 1;
    return `blob:test/${n}`;
  }) as typeof URL.createObjectURL;
  URL.revokeObjectURL = vi.fn((u: string) => {
    revoked.push(u);
  });
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    downloads.push({ name: this.download, href: this.href, inDocument: document.body.contains(this) });
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('getOutputDir', () => {
  it('creates the folder one level deep when it is missing', async () => {
    existsMock.mockResolvedValue(false);
    await expect(getOutputDir()).resolves.toBe('/home/user/Desktop/Vornel-Output');
    expect(existsMock).toHaveBeenCalledWith('/home/user/Desktop/Vornel-Output');
    expect(mkdirMock).toHaveBeenCalledWith('/home/user/Desktop/Vornel-Output', { recursive: false });
  });

  it('uses an existing folder as it is', async () => {
    await expect(getOutputDir()).resolves.toBe('/home/user/Desktop/Vornel-Output');
    expect(mkdirMock).not.toHaveBeenCalled();
  });

  it.each([
    ['the lookup', () => desktop.mockRejectedValue('unknown path')],
    ['the existence test', () => existsMock.mockRejectedValue('forbidden path: /x')],
    [
      'the creation',
      () => {
        existsMock.mockResolvedValue(false);
        mkdirMock.mockRejectedValue('No such file or directory (os error 2)');
      },
    ],
  ])('rejects with the platform error when %s fails', async (_what, arrange) => {
    arrange();
    await expect(getOutputDir()).rejects.toBeTruthy();
  });
});

describe('writeOutputFile', () => {
  it('joins with "/" and resolves with the full path', async () => {
    await expect(writeOutputFile('C:\\Users\\u\\Desktop/Vornel-Output', 'a.csv', 'x')).resolves.toBe(
      'C:\\Users\\u\\Desktop/Vornel-Output/a.csv',
    );
    expect(write).toHaveBeenCalledWith('C:\\Users\\u\\Desktop/Vornel-Output/a.csv', 'x');
  });

  it('rejects with the write error', async () => {
    write.mockRejectedValue('Permission denied (os error 13)');
    await expect(writeOutputFile('/d', 'a.csv', 'x')).rejects.toBe('Permission denied (os error 13)');
  });
});

describe('export steps', () => {
  it('writes, opens the file and shows its path', async () => {
    const content = '\uFEFF"a"';
    await exportToOutput('采购发票明细表_2026-03-05.csv', content, notify);
    const path = '/home/user/Desktop/Vornel-Output/采购发票明细表_2026-03-05.csv';
    expect(write).toHaveBeenCalledWith(path, content);
    expect(invoke).toHaveBeenCalledWith('reveal_path', { path });
    expect(notify.success).toHaveBeenCalledWith('已导出到 ' + path);
    expect(notify.error).not.toHaveBeenCalled();
    expect(downloads).toEqual([]);
  });

  it.each([
    ['the desktop lookup', () => desktop.mockRejectedValue('unknown path')],
    ['the folder test', () => existsMock.mockRejectedValue('forbidden path: /mnt/d/Desktop/Vornel-Output')],
    ['the write', () => write.mockRejectedValue('forbidden path: /mnt/d/Desktop/Vornel-Output/a.csv')],
    ['the opening', () => invoke.mockRejectedValue('No application is registered as handling this file')],
  ])('falls back to a download when %s fails', async (_what, arrange) => {
    arrange();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await exportToOutput('a.csv', 'x,y\n1,2', notify);
    expect(downloads).toEqual([{ name: 'a.csv', href: 'blob:test/1', inDocument: true }]);
    expect(blobs).toHaveLength(1);
    expect(blobs[0].type).toBe('text/csv;charset=utf-8');
    expect(await blobs[0].text()).toBe('x,y\n1,2');
    expect(revoked).toEqual(['blob:test/1']);
    expect(document.querySelectorAll('a[download]')).toHaveLength(0);
    expect(notify.success).toHaveBeenCalledTimes(1);
    expect(notify.success).toHaveBeenCalledWith('CSV 导出成功');
    // The ledger's export logs nothing of its own.
    expect(errors).not.toHaveBeenCalled();
  });

  it('keeps the byte-order mark in the downloaded bytes', async () => {
    write.mockRejectedValue('forbidden path: x');
    await exportToOutput('a.csv', '\uFEFF"a"', notify);
    const bytes = new Uint8Array(await blobs[0].arrayBuffer());
    expect(Array.from(bytes.slice(0, 3))).toEqual([0xef, 0xbb, 0xbf]);
  });

  it('logs the platform failure first when asked to', async () => {
    write.mockRejectedValue('forbidden path: x');
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await exportToOutput('d.csv', 'c', notify, { logPlatformFailure: true });
    expect(errors).toHaveBeenCalledTimes(1);
    expect(errors.mock.calls[0][0]).toContain('浏览器下载');
    expect(errors.mock.calls[0][1]).toBe('forbidden path: x');
    expect(notify.success).toHaveBeenCalledWith('CSV 导出成功');
  });

  it('shows 导出失败 when the download fails too', async () => {
    write.mockRejectedValue('forbidden path: x');
    URL.createObjectURL = vi.fn(() => {
      throw new Error('no blobs here');
    }) as typeof URL.createObjectURL;
    await expect(exportToOutput('a.csv', 'c', notify)).resolves.toBeUndefined();
    expect(notify.error).toHaveBeenCalledWith('导出失败');
    expect(notify.success).not.toHaveBeenCalled();
  });
});
