import { invoke } from '../../framework/web/bridge';

/**
 * The user interface's one way to call a command of the native core: resolves
 * with the command's JSON answer, rejects with the core's error text (a plain
 * string).
 */
export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(cmd, args);
}
