// File access within the permitted scope (the home folder).
export function exists(_path: string): Promise<boolean> {
  throw new Error('fs service not wired yet');
}
export function mkdir(_path: string, _options: { recursive?: boolean } = {}): Promise<void> {
  throw new Error('fs service not wired yet');
}
export function writeTextFile(_path: string, _contents: string): Promise<void> {
  throw new Error('fs service not wired yet');
}
export function readTextFile(_path: string): Promise<string> {
  throw new Error('fs service not wired yet');
}
export function readFile(_path: string): Promise<Uint8Array> {
  throw new Error('fs service not wired yet');
}
