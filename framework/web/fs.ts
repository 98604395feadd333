// File access within the permitted scope (the home folder). The native side
// resolves links and ".." before it checks a path; a path outside the scope
// rejects with "forbidden path: " + the path.
import { base64ToBytes } from './base64';
import { callService } from './bridge';

export function exists(path: string): Promise<boolean> {
  return callService<boolean>('fs', 'exists', { path });
}
export async function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  await callService<null>('fs', 'mkdir', { path, recursive: options.recursive ?? false });
}
/** Writes the text as UTF-8; a byte-order mark only when the text itself begins with U+FEFF. */
export async function writeTextFile(path: string, contents: string): Promise<void> {
  await callService<null>('fs', 'write_text_file', { path, contents });
}
export function readTextFile(path: string): Promise<string> {
  return callService<string>('fs', 'read_text_file', { path });
}
export async function readFile(path: string): Promise<Uint8Array> {
  return base64ToBytes(await callService<string>('fs', 'read_file', { path }));
}
