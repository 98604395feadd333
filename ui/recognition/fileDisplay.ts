// How the recognition pages name and size a file. Plain functions, no React.

/**
 * The last component of a path, after its last "/" or "\"; the whole path
 * when nothing follows the last separator.
 */
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const name = path.slice(cut + 1);
  return name === '' ? path : name;
}

const KB = 1024;
const MB = 1024 * 1024;

/** "1023 B", "1.50 KB", "1024.00 KB", "1.00 MB". */
export function formatFileSize(bytes: number): string {
  if (bytes < KB) return `${bytes} B`;
  if (bytes < MB) return `${(bytes / KB).toFixed(2)} KB`;
  return `${(bytes / MB).toFixed(2)} MB`;
}

export type FileColumnKey = 'fileName' | 'fileSize' | 'status' | 'errorMessage' | 'createdAt' | 'action';

/** The file table's column widths when the table has room for all of them. */
export const FILE_COLUMN_WIDTHS: Readonly<Record<FileColumnKey, number>> = {
  fileName: 250,
  fileSize: 100,
  status: 100,
  errorMessage: 200,
  createdAt: 150,
  action: 150,
};

// The least width at which each column still shows what it holds, its cell
// padding of 16 on either side included: a name of about ten letters before
// the ellipsis, "1024.00" with its unit on the next line, the widest status
// tag, a short error text, the date with its time on the next line, and the
// two row buttons one above the other.
const LEAST_COLUMN_WIDTHS: Readonly<Record<FileColumnKey, number>> = {
  fileName: 120,
  fileSize: 88,
  status: 84,
  errorMessage: 100,
  createdAt: 114,
  action: 98,
};

const COLUMN_KEYS = Object.keys(FILE_COLUMN_WIDTHS) as FileColumnKey[];

function total(widths: Readonly<Record<FileColumnKey, number>>): number {
  return COLUMN_KEYS.reduce((sum, key) => sum + widths[key], 0);
}

export interface FileColumnLayout {
  widths: Record<FileColumnKey, number>;
  /** The table's own content width when it must scroll inside itself; absent when it fits. */
  scrollX?: number;
}

/**
 * The file table's column widths for a table `tableWidth` wide whose
 * checkbox column takes `selectionWidth`. With room for the full widths (or
 * while the width is not known yet, 0) those are kept. With less, every
 * column gives way in proportion to what it can spare above its least width,
 * the name and the error text most; with less than the least widths need, the
 * columns keep those and the table scrolls inside itself.
 */
export function fileColumnLayout(tableWidth: number, selectionWidth: number): FileColumnLayout {
  const room = tableWidth - selectionWidth;
  const full = total(FILE_COLUMN_WIDTHS);
  const least = total(LEAST_COLUMN_WIDTHS);
  if (tableWidth <= 0 || room >= full) return { widths: { ...FILE_COLUMN_WIDTHS } };
  if (room < least) return { widths: { ...LEAST_COLUMN_WIDTHS }, scrollX: selectionWidth + least };
  const share = (full - room) / (full - least);
  const widths = { ...FILE_COLUMN_WIDTHS };
  for (const key of COLUMN_KEYS) {
    widths[key] = Math.floor(FILE_COLUMN_WIDTHS[key] - share * (FILE_COLUMN_WIDTHS[key] - LEAST_COLUMN_WIDTHS[key]));
  }
  return { widths };
}
