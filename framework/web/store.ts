// Key/value store files in app_data_dir, saved automatically after changes.
// The native store keeps the values in memory and writes the file itself a
// moment after the last change; changes apply in the order of the calls.
// Opening a file that cannot be read fails (and the file is left alone).
import { callService } from './bridge';

export interface StoreOptions {
  /** true (the default): save after changes; a number: after that many quiet milliseconds; false: only save(). */
  autoSave?: boolean | number;
  /** Values for keys the file does not hold. */
  defaults?: Record<string, unknown>;
}

export class Store {
  private constructor(readonly path: string) {}

  static async load(path: string, options: StoreOptions = {}): Promise<Store> {
    await callService<null>('store', 'load', {
      path,
      autoSave: options.autoSave ?? true,
      defaults: options.defaults ?? {},
    });
    return new Store(path);
  }

  /** The stored value, or undefined when the key is absent (a stored null stays null). */
  async get<T>(key: string): Promise<T | undefined> {
    const answer = await callService<{ exists: boolean; value: T }>('store', 'get', { path: this.path, key });
    return answer.exists ? answer.value : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    // JSON has no undefined: such a value is stored as null.
    await callService<null>('store', 'set', { path: this.path, key, value: value === undefined ? null : value });
  }

  /** Answers whether the key was there. */
  delete(key: string): Promise<boolean> {
    return callService<boolean>('store', 'delete', { path: this.path, key });
  }

  async save(): Promise<void> {
    await callService<null>('store', 'save', { path: this.path });
  }
}
