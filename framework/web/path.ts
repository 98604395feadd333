// The user's folders, resolved by the native path service.
export function desktopDir(): Promise<string> {
  throw new Error('path service not wired yet');
}
export function homeDir(): Promise<string> {
  throw new Error('path service not wired yet');
}
export function appDataDir(): Promise<string> {
  throw new Error('path service not wired yet');
}
export function join(...parts: string[]): Promise<string> {
  return Promise.resolve(parts.join('/').replace(/\/+/g, '/'));
}
