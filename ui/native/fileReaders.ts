/**
 * The file readers of the recognition road. They never touch the file system
 * themselves: the native core reads the files (`extract_pdf_text`,
 * `read_file_base64`). The road is chosen from the name alone: a path whose
 * extension is ".pdf" goes the text road, every other path the image road.
 */
import { invokeCommand } from './invokeCommand';

/** Extensions that count as invoice images, lower case with the dot. */
export const SUPPORTED_IMAGE_EXTENSIONS: readonly string[] = ['.jpg', '.jpeg', '.png', '.bmp', '.webp'];

/** MIME type of an image by its lower-case extension. */
export const IMAGE_MIME_TYPES: ReadonlyMap<string, string> = new Map([
  ['.jpg', 'image/jpeg'],
  ['.jpeg', 'image/jpeg'],
  ['.png', 'image/png'],
  ['.bmp', 'image/bmp'],
  ['.webp', 'image/webp'],
]);

/** What any other extension, or none, is sent as. */
export const DEFAULT_IMAGE_MIME_TYPE = 'image/png';

const PDF_EXTENSION = '.pdf';

/**
 * The path from its last "." to the end, lower-cased, dot included; "" when
 * the path has no ".". The dot is sought in the whole path, so a dot in a
 * folder name counts when the file name has none.
 */
export function getFileExtension(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot === -1 ? '' : path.slice(dot).toLowerCase();
}

export function isImageFile(path: string): boolean {
  return SUPPORTED_IMAGE_EXTENSIONS.includes(getFileExtension(path));
}

export function isPdfFile(path: string): boolean {
  return getFileExtension(path) === PDF_EXTENSION;
}

/** The MIME type for a path, from its name alone ("image/png" by default). */
export function imageMimeType(path: string): string {
  return IMAGE_MIME_TYPES.get(getFileExtension(path)) ?? DEFAULT_IMAGE_MIME_TYPE;
}

/** The PDF's text exactly as the core extracts it (untrimmed, maybe empty). */
export function readTextFile(path: string): Promise<string> {
  return invokeCommand<string>('extract_pdf_text', { path });
}

/** The file as a data URL: "data:" + MIME type + ";base64," + the core's base64 text. */
export async function readImageAsBase64(path: string): Promise<string> {
  const mimeType = imageMimeType(path);
  const base64 = await invokeCommand<string>('read_file_base64', { path });
  return `data:${mimeType};base64,${base64}`;
}
