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
