// The output folder on the desktop and the export steps shared by the ledger
// CSV and the declaration sheet. Every platform call here must be granted by
// the permission manifest (file access under the home folder); a refusal
// takes the same road as any other failure: the in-page download.

import { desktopDir } from '../../framework/web/path';
import { exists, mkdir, writeTextFile } from '../../framework/web/fs';
import { invokeCommand } from '../native/invokeCommand';

export const OUTPUT_FOLDER = 'Vornel-Output';

/** The desktop's "Vornel-Output" folder, created (one level only) when missing. */
export async function getOutputDir(): Promise<string> {
  const desktop = await desktopDir();
  // Joined with a plain "/" on purpose: the path is shown to the user as
  // written, and the file-system service accepts either separator.
  const dir = desktop + '/' + OUTPUT_FOLDER;
  if (!(await exists(dir))) {
    await mkdir(dir, { recursive: false });
  }
  return dir;
}

/** Writes `content` as UTF-8 into `dir`, replacing a file of that name; resolves with its path. */
export async function writeOutputFile(dir: string, name: string, content: string): Promise<string> {
  const path = dir + '/' + name;
  await writeTextFile(path, content);
  return path;
}

/** The toast kinds the export steps use (antd's message API fits). */
export interface ExportNotifier {
  success(text: string): unknown;
  error(text: string): unknown;
}

export interface ExportOptions {
  /** Log the platform failure before the fallback (the VAT page does, the ledger does not). */
  logPlatformFailure?: boolean;
}

/** Hands the content to the web view as a download under `fileName`. */
export function downloadFallback(fileName: string, content: string): void {
  const blob = new Blob([content], { type: 'text/csv;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    document.body.appendChild(link);
    try {
      link.click();
    } finally {
      link.remove();
    }
  } finally {
    URL.revokeObjectURL(url);
  }
}

/**
 * Writes the export into the output folder and opens it; when any of that
 * fails, offers the same content as a download. Never rejects: the outcome is
 * told by a toast.
 */
export async function exportToOutput(
  fileName: string,
  content: string,
  notify: ExportNotifier,
  options: ExportOptions = {},
): Promise<void> {
  try {
    const dir = await getOutputDir();
    const path = await writeOutputFile(dir, fileName, content);
    await invokeCommand<null>('reveal_path', { path });
    notify.success('已导出到 ' + path);
    return;
  } catch (err) {
    if (options.logPlatformFailure) {
      console.error('通过平台导出失败，尝试浏览器下载:', err);
    }
  }
  try {
    downloadFallback(fileName, content);
    notify.success('CSV 导出成功');
  } catch {
    notify.error('导出失败');
  }
}
