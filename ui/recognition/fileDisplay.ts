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

// The action column with its two buttons side by side: two small buttons of
// 66 px, the 8 px between them and the cell padding make 172; the few pixels
// more keep a rounding of the table's stretch from wrapping the second. It is
// wider than the column's own 150, which a wide table stretches past it.
const ACTION_ONE_LINE_WIDTH = 176;

const COLUMN_KEYS = Object.keys(FILE_COLUMN_WIDTHS) as FileColumnKey[];
const DATA_KEYS = COLUMN_KEYS.filter((key) => key !== 'action');

function total(widths: Readonly<Record<FileColumnKey, number>>, keys: readonly FileColumnKey[] = COLUMN_KEYS): number {
  return keys.reduce((sum, key) => sum + widths[key], 0);
}

export interface FileColumnLayout {
  widths: Record<FileColumnKey, number>;
  /** The table's own content width when it must scroll inside itself; absent when it fits. */
  scrollX?: number;
}

// The columns other than the actions, sharing `room`: above their full widths
// each grows in proportion to its full width; below, each gives way in
// proportion to what it can spare above its least width, the name and the
// error text most.
function shareOut(room: number): Record<FileColumnKey, number> {
  const full = total(FILE_COLUMN_WIDTHS, DATA_KEYS);
  const least = total(LEAST_COLUMN_WIDTHS, DATA_KEYS);
  const widths = { ...FILE_COLUMN_WIDTHS };
  const share = (full - room) / (full - least);
  for (const key of DATA_KEYS) {
    widths[key] = Math.floor(
      room >= full
        ? (FILE_COLUMN_WIDTHS[key] * room) / full
        : FILE_COLUMN_WIDTHS[key] - share * (FILE_COLUMN_WIDTHS[key] - LEAST_COLUMN_WIDTHS[key]),
    );
  }
  return widths;
}

/**
 * The file table's column widths for a table `tableWidth` wide whose
 * checkbox column takes `selectionWidth`. While the width is not known yet
 * (0), and where the table is wide enough that stretching the full widths to
 * fill it (as a table does, the checkbox column included) leaves the row
 * buttons side by side, the full widths are kept. With less room the action
 * column keeps the width of its buttons side by side and the other columns
 * fill the rest, giving way down to their least widths; only below those do
 * the buttons stand one above the other, their column at its least width and
 * the others sharing the rest. With less than the least widths need, the
 * columns keep those and the table scrolls inside itself.
 */
export function fileColumnLayout(tableWidth: number, selectionWidth: number): FileColumnLayout {
  const room = tableWidth - selectionWidth;
  const full = total(FILE_COLUMN_WIDTHS);
  const least = total(LEAST_COLUMN_WIDTHS);
  const stretchedAction = (FILE_COLUMN_WIDTHS.action * tableWidth) / (selectionWidth + full);
  if (tableWidth <= 0 || stretchedAction >= ACTION_ONE_LINE_WIDTH) return { widths: { ...FILE_COLUMN_WIDTHS } };
  if (room < least) return { widths: { ...LEAST_COLUMN_WIDTHS }, scrollX: selectionWidth + least };
  const action =
    room - ACTION_ONE_LINE_WIDTH >= total(LEAST_COLUMN_WIDTHS, DATA_KEYS)
      ? ACTION_ONE_LINE_WIDTH
      : LEAST_COLUMN_WIDTHS.action;
  return { widths: { ...shareOut(room - action), action } };
}
