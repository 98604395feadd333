// The user's folders, resolved by the native path service.
import { callService } from './bridge';

export function desktopDir(): Promise<string> {
  return callService<string>('path', 'desktop_dir');
}
export function homeDir(): Promise<string> {
  return callService<string>('path', 'home_dir');
}
export function appDataDir(): Promise<string> {
  return callService<string>('path', 'app_data_dir');
}
export function join(...parts: string[]): Promise<string> {
  return Promise.resolve(parts.join('/').replace(/\/+/g, '/'));
}
