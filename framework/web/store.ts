// Key/value store files in app_data_dir, saved automatically after changes.
export class Store {
  private constructor(readonly path: string) {}
  static load(_path: string): Promise<Store> {
    throw new Error('store service not wired yet');
  }
  get<T>(_key: string): Promise<T | undefined> {
    throw new Error('store service not wired yet');
  }
  set(_key: string, _value: unknown): Promise<void> {
    throw new Error('store service not wired yet');
  }
  delete(_key: string): Promise<boolean> {
    throw new Error('store service not wired yet');
  }
  save(): Promise<void> {
    throw new Error('store service not wired yet');
  }
}
