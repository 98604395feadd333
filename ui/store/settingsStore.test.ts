import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// A settings file and a credential storage in memory, with a journal of the
// calls so tests can check what was read and written, and in which order.
const fake = vi.hoisted(() => {
  const state = {
    file: new Map<string, unknown>(),
    secrets: new Map<string, string>(),
    journal: [] as string[],
    loadCalls: [] as string[],
    loadOptions: [] as unknown[],
    failLoad: null as unknown,
    failSecrets: null as unknown,
    failSet: null as unknown,
    inFlight: 0,
    maxInFlight: 0,
    // Per-call delay hook for file writes (ms), to answer out of order.
    setDelay: (_key: string, _value: unknown) => 0,
  };
  async function track<T>(label: string, work: () => T, delay = 0): Promise<T> {
    state.inFlight += 1;
    state.maxInFlight = Math.max(state.maxInFlight, state.inFlight);
    try {
      await new Promise((r) => setTimeout(r, delay));
      state.journal.push(label);
      return work();
    } finally {
      state.inFlight -= 1;
    }
  }
  class FakeStore {
    constructor(readonly path: string) {}
    static async load(path: string, options?: unknown) {
      state.loadCalls.push(path);
      state.loadOptions.push(options);
      if (state.failLoad !== null) throw state.failLoad;
      return new FakeStore(path);
    }
    get(key: string) {
      return track(`get ${key}`, () => (state.file.has(key) ? state.file.get(key) : undefined));
    }
    set(key: string, value: unknown) {
      return track(
        `set ${key}=${JSON.stringify(value)}`,
        () => {
          if (state.failSet !== null) throw state.failSet;
          state.file.set(key, value);
        },
        state.setDelay(key, value),
      );
    }
    delete(key: string) {
      return track(`delete ${key}`, () => state.file.delete(key));
    }
    async save() {}
  }
  const secretCall = <T>(label: string, work: () => T) =>
    track(label, () => {
      if (state.failSecrets !== null) throw state.failSecrets;
      return work();
    });
  return {
    state,
    FakeStore,
    getSecret: (key: string) =>
      secretCall(`getSecret ${key}`, () => (state.secrets.has(key) ? state.secrets.get(key)! : null)),
    setSecret: (key: string, value: string) => secretCall(`setSecret ${key}`, () => void state.secrets.set(key, value)),
    deleteSecret: (key: string) => secretCall(`deleteSecret ${key}`, () => void state.secrets.delete(key)),
  };
});

vi.mock('../../framework/web/store', () => ({ Store: fake.FakeStore }));
vi.mock('../../framework/web/secrets', () => ({
  getSecret: fake.getSecret,
  setSecret: fake.setSecret,
  deleteSecret: fake.deleteSecret,
}));

type Module = typeof import('./settingsStore');
let mod: Module;
const S = fake.state;

beforeEach(async () => {
  S.file.clear();
  S.secrets.clear();
  S.journal.length = 0;
  S.loadCalls.length = 0;
  S.loadOptions.length = 0;
  S.failLoad = null;
  S.failSecrets = null;
  S.failSet = null;
  S.inFlight = 0;
  S.maxInFlight = 0;
  S.setDelay = () => 0;
  // A fresh module per test: the store handle lives for the life of a page.
  vi.resetModules();
  mod = await import('./settingsStore');
});

afterEach(() => vi.restoreAllMocks());

const store = () => mod.useSettingsStore.getState();

function settingsOf(state: ReturnType<typeof store>) {
  const {
    apiKey,
    textModel,
    visionModel,
    buyerName,
    buyerTaxId,
    lastAutoFetchDate,
    emailType,
    emailAccount,
    emailPassword,
  } = state;
  return {
    apiKey,
    textModel,
    visionModel,
    buyerName,
    buyerTaxId,
    lastAutoFetchDate,
    emailType,
    emailAccount,
    emailPassword,
  };
}

/** Lets every queued write finish. */
async function settle() {
  await vi.waitFor(() => expect(S.inFlight).toBe(0));
  await new Promise((r) => setTimeout(r, 5));
  await vi.waitFor(() => expect(S.inFlight).toBe(0));
}

const DEFAULTS = {
  apiKey: '',
  textModel: 'glm-4.7-flash',
  visionModel: 'glm-4.6v-flash',
  buyerName: '',
  buyerTaxId: '',
  lastAutoFetchDate: '',
  emailType: 'qq',
  emailAccount: '',
  emailPassword: '',
};

describe('loadSettings', () => {
  it('starts with the defaults and not initialized', () => {
    expect(settingsOf(store())).toEqual(DEFAULTS);
    expect(mod.DEFAULT_SETTINGS).toEqual(DEFAULTS);
    expect(store().initialized).toBe(false);
  });

  it('gives the defaults on a first start without settings.json and sets initialized', async () => {
    await store().loadSettings();
    expect(settingsOf(store())).toEqual(DEFAULTS);
    expect(store().initialized).toBe(true);
    expect(S.loadCalls).toEqual(['settings.json']);
    expect(S.loadOptions).toEqual([{ autoSave: true, defaults: {} }]);
    expect(S.file.size).toBe(0);
  });

  it('reads the nine keys one after another in their order, the secrets from the credential storage', async () => {
    S.secrets.set('apiKey', 'sk-1');
    S.secrets.set('emailPassword', 'pw');
    await store().loadSettings();
    expect(S.maxInFlight).toBe(1);
    expect(S.journal).toEqual([
      'getSecret apiKey',
      'get apiKey',
      'get textModel',
      'get visionModel',
      'get buyerName',
      'get buyerTaxId',
      'get lastAutoFetchDate',
      'get emailType',
      'get emailAccount',
      'getSecret emailPassword',
      'get emailPassword',
    ]);
    expect(store().apiKey).toBe('sk-1');
    expect(store().emailPassword).toBe('pw');
  });

  it.each<[string, string, unknown, string]>([
    ['a text', 'textModel', 'glm-4-plus', 'glm-4-plus'],
    ['an empty text stays empty', 'textModel', '', ''],
    ['null gives the default', 'textModel', null, 'glm-4.7-flash'],
    ['null gives the default', 'visionModel', null, 'glm-4.6v-flash'],
    ['null gives the default', 'emailType', null, 'qq'],
    ['an empty text stays empty', 'emailType', '', ''],
    ['a number gives the default', 'textModel', 5, 'glm-4.7-flash'],
    ['an object gives the default', 'buyerName', { a: 1 }, ''],
    ['a boolean gives the default', 'emailType', true, 'qq'],
    ['a text', 'buyerName', 'XX科技有限公司', 'XX科技有限公司'],
    ['a text', 'buyerTaxId', '91310000MA1', '91310000MA1'],
    ['a text', 'lastAutoFetchDate', '2024-05-01', '2024-05-01'],
    ['a text', 'emailAccount', 'me@qq.com', 'me@qq.com'],
  ])('takes %s for %s', async (_label, key, stored, expected) => {
    S.file.set(key, stored);
    await store().loadSettings();
    expect(store()[key as keyof typeof DEFAULTS]).toBe(expected);
    // Every other key keeps its default.
    const others = { ...settingsOf(store()) } as Record<string, string>;
    delete others[key];
    const defaults = { ...DEFAULTS } as Record<string, string>;
    delete defaults[key];
    expect(others).toEqual(defaults);
    // Loading leaves the file as it was.
    expect(S.file.get(key)).toEqual(stored);
  });

  it('keeps members that are no setting untouched', async () => {
    S.file.set('windowWidth', 1280);
    await store().loadSettings();
    expect(S.file.get('windowWidth')).toBe(1280);
  });

  it('moves clear secrets of an earlier version into the credential storage and out of the file', async () => {
    S.file.set('apiKey', 'sk-clear');
    S.file.set('emailPassword', 'auth-code');
    S.file.set('emailAccount', 'me@qq.com');
    await store().loadSettings();
    expect(store().apiKey).toBe('sk-clear');
    expect(store().emailPassword).toBe('auth-code');
    expect(S.secrets.get('apiKey')).toBe('sk-clear');
    expect(S.secrets.get('emailPassword')).toBe('auth-code');
    expect(S.file.has('apiKey')).toBe(false);
    expect(S.file.has('emailPassword')).toBe(false);
    expect(S.file.get('emailAccount')).toBe('me@qq.com');
    // The entry is written before the clear copy goes.
    expect(S.journal.indexOf('setSecret apiKey')).toBeLessThan(S.journal.indexOf('delete apiKey'));
  });

  it('prefers the credential entry and drops a stale clear copy from the file', async () => {
    S.secrets.set('apiKey', 'sk-entry');
    S.file.set('apiKey', 'sk-old');
    await store().loadSettings();
    expect(store().apiKey).toBe('sk-entry');
    expect(S.secrets.get('apiKey')).toBe('sk-entry');
    expect(S.file.has('apiKey')).toBe(false);
  });

  it.each<[string, unknown]>([
    ['an empty text', ''],
    ['null', null],
    ['a number', 42],
  ])('loads %s left under a secret key as empty, writes no entry and clears the file', async (_l, v) => {
    S.file.set('emailPassword', v);
    await store().loadSettings();
    expect(store().emailPassword).toBe('');
    expect(S.secrets.has('emailPassword')).toBe(false);
    expect(S.file.has('emailPassword')).toBe(false);
  });

  it.each([['the file cannot be opened', () => (S.failLoad = 'permission denied')]])(
    'keeps what memory held and sets initialized when %s',
    async (_l, arrange) => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      S.file.set('textModel', 'glm-4-plus');
      mod.useSettingsStore.setState({ buyerName: 'Before' });
      arrange();
      await expect(store().loadSettings()).resolves.toBeUndefined();
      expect(store().initialized).toBe(true);
      expect(store().textModel).toBe('glm-4.7-flash');
      expect(store().buyerName).toBe('Before');
      expect(error).not.toHaveBeenCalled();
      expect(warn).not.toHaveBeenCalled();
    },
  );

  it('loads the ordinary settings from the file and leaves a secret empty when its read fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    S.file.set('textModel', 'glm-4-plus');
    S.file.set('buyerName', 'Own Co');
    S.secrets.set('apiKey', 'sk-entry');
    S.failSecrets = 'credential storage is locked: unlock the keyring to use the entry apiKey';
    await store().loadSettings();
    expect(store().initialized).toBe(true);
    expect(settingsOf(store())).toEqual({ ...DEFAULTS, textModel: 'glm-4-plus', buyerName: 'Own Co' });
    await settle();
    // The refused entry stays; nothing was written anywhere.
    expect(S.secrets.get('apiKey')).toBe('sk-entry');
    expect(S.journal.filter((l) => !l.startsWith('get'))).toEqual([]);
    expect(error).not.toHaveBeenCalled();
  });

  it('without any Secret Service keeps the secrets in settings.json and loads them from there', async () => {
    S.failSecrets = 'credential storage unavailable: no Secret Service is reachable (no bus)';
    S.file.set('apiKey', 'sk-file');
    S.file.set('emailPassword', 'code-file');
    S.file.set('emailAccount', 'me@example.com');
    await store().loadSettings();
    expect(settingsOf(store())).toEqual({
      ...DEFAULTS,
      apiKey: 'sk-file',
      emailPassword: 'code-file',
      emailAccount: 'me@example.com',
    });
    await settle();
    expect(S.file.get('apiKey')).toBe('sk-file');
    store().setApiKey('sk-new');
    store().setEmailPassword('');
    await settle();
    expect(S.file.get('apiKey')).toBe('sk-new');
    expect(S.file.has('emailPassword')).toBe(false);

    // A later start with a keyring moves them there.
    S.failSecrets = null;
    await store().loadSettings();
    await settle();
    expect(S.secrets.get('apiKey')).toBe('sk-new');
    expect(S.file.has('apiKey')).toBe(false);
  });

  it('still loads when a stale clear copy beside an entry cannot be removed', async () => {
    S.secrets.set('apiKey', 'sk-entry');
    S.file.set('apiKey', 'sk-old');
    S.file.set('buyerName', 'Own Co');
    const realDelete = fake.FakeStore.prototype.delete;
    vi.spyOn(fake.FakeStore.prototype, 'delete').mockImplementation(function (this: unknown, key: string) {
      return key === 'apiKey' ? Promise.reject('disk full') : realDelete.call(this, key);
    });
    await store().loadSettings();
    expect(store().apiKey).toBe('sk-entry');
    expect(store().buyerName).toBe('Own Co');
  });

  it('settleWrites ends once every write started so far has been handed over', async () => {
    S.setDelay = () => 20;
    for (const v of ['a', 'ab', 'abc']) store().setEmailAccount(v);
    store().setApiKey('sk-x');
    await mod.settleWrites();
    expect(S.file.get('emailAccount')).toBe('abc');
    expect(S.secrets.get('apiKey')).toBe('sk-x');
    expect(window.__kestrixBeforeClose).toBeTypeOf('function');
  });

  it('a second load overwrites memory with what storage holds and initialized stays true', async () => {
    await store().loadSettings();
    S.file.set('textModel', 'glm-4-air');
    S.secrets.set('apiKey', 'sk-2');
    await store().loadSettings();
    expect(store().textModel).toBe('glm-4-air');
    expect(store().apiKey).toBe('sk-2');
    expect(store().initialized).toBe(true);
  });

  it('does not put back an older stored value over a change made while it was reading', async () => {
    S.file.set('emailAccount', 'old@qq.com');
    const loading = store().loadSettings();
    store().setEmailAccount('new@qq.com');
    await loading;
    await settle();
    expect(store().emailAccount).toBe('new@qq.com');
    expect(S.file.get('emailAccount')).toBe('new@qq.com');
  });

  it('reads a value written by a setter called just before', async () => {
    store().setTextModel('glm-4-plus');
    await store().loadSettings();
    expect(store().textModel).toBe('glm-4-plus');
  });
});

describe('getStoreHandle', () => {
  it('opens settings.json once and hands out the same handle', async () => {
    const [a, b] = await Promise.all([mod.getStoreHandle(), mod.getStoreHandle()]);
    const c = await mod.getStoreHandle();
    store().setBuyerName('x');
    await store().loadSettings();
    expect(a).toBe(b);
    expect(a).toBe(c);
    expect(S.loadCalls).toEqual(['settings.json']);
  });

  it('keeps nothing after a failed open, so the next call tries again', async () => {
    S.failLoad = 'EACCES';
    await expect(mod.getStoreHandle()).rejects.toBe('EACCES');
    S.failLoad = null;
    await expect(mod.getStoreHandle()).resolves.toBeInstanceOf(fake.FakeStore);
    expect(S.loadCalls).toEqual(['settings.json', 'settings.json']);
  });

  it('recovers from a service that throws at once', async () => {
    const spy = vi.spyOn(fake.FakeStore, 'load').mockImplementationOnce(() => {
      throw new Error('not wired');
    });
    await expect(mod.getStoreHandle()).rejects.toThrow('not wired');
    spy.mockRestore();
    await expect(mod.getStoreHandle()).resolves.toBeInstanceOf(fake.FakeStore);
  });
});

describe('setters', () => {
  it.each<[string, string]>([
    ['setTextModel', 'textModel'],
    ['setVisionModel', 'visionModel'],
    ['setBuyerName', 'buyerName'],
    ['setBuyerTaxId', 'buyerTaxId'],
    ['setLastAutoFetchDate', 'lastAutoFetchDate'],
    ['setEmailType', 'emailType'],
    ['setEmailAccount', 'emailAccount'],
  ])('%s changes memory at once and writes %s to settings.json without waiting', async (setter, key) => {
    const fn = store()[setter as 'setTextModel'];
    expect(fn(' value ')).toBeUndefined();
    expect(store()[key as 'textModel']).toBe(' value ');
    expect(S.file.has(key)).toBe(false);
    await settle();
    expect(S.file.get(key)).toBe(' value ');
    expect(S.secrets.size).toBe(0);
  });

  it.each<[string, string]>([
    ['setApiKey', 'apiKey'],
    ['setEmailPassword', 'emailPassword'],
  ])('%s keeps %s only in the credential storage', async (setter, key) => {
    const fn = store()[setter as 'setApiKey'];
    fn('s3cret');
    expect(store()[key as 'apiKey']).toBe('s3cret');
    await settle();
    expect(S.secrets.get(key)).toBe('s3cret');
    expect(S.file.has(key)).toBe(false);
    expect(S.journal.some((l) => l.startsWith('set '))).toBe(false);
  });

  it.each<[string, string]>([
    ['setApiKey', 'apiKey'],
    ['setEmailPassword', 'emailPassword'],
  ])('%s with an empty value deletes the entry; the next load gives the empty text', async (setter, key) => {
    S.secrets.set(key, 'old');
    store()[setter as 'setApiKey']('');
    await settle();
    expect(S.secrets.has(key)).toBe(false);
    expect(S.journal).toContain(`deleteSecret ${key}`);
    await store().loadSettings();
    expect(store()[key as 'apiKey']).toBe('');
  });

  it('a secret setter also removes a clear copy still in the file', async () => {
    S.file.set('apiKey', 'sk-clear');
    store().setApiKey('sk-new');
    await settle();
    expect(S.secrets.get('apiKey')).toBe('sk-new');
    expect(S.file.has('apiKey')).toBe(false);
  });

  it('keeps the writes of one key in call order, so the last value set is stored', async () => {
    // The first keystrokes' writes would answer last if they were sent together.
    S.setDelay = (_k, v) => (v === 'a' ? 30 : v === 'ab' ? 15 : 0);
    store().setEmailAccount('a');
    store().setEmailAccount('ab');
    store().setEmailAccount('abc');
    await settle();
    expect(S.file.get('emailAccount')).toBe('abc');
    expect(S.journal.filter((l) => l.startsWith('set '))).toEqual([
      'set emailAccount="a"',
      'set emailAccount="ab"',
      'set emailAccount="abc"',
    ]);
  });

  it('keeps the credential writes of one key in call order', async () => {
    store().setEmailPassword('x');
    store().setEmailPassword('');
    store().setEmailPassword('xyz');
    await settle();
    expect(S.secrets.get('emailPassword')).toBe('xyz');
    expect(S.journal.filter((l) => l.includes('Secret'))).toEqual([
      'setSecret emailPassword',
      'deleteSecret emailPassword',
      'setSecret emailPassword',
    ]);
  });

  it('a failed write keeps the new value in memory and reports nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    S.failSet = 'disk full';
    store().setBuyerName('New');
    await settle();
    expect(store().buyerName).toBe('New');
    expect(S.file.has('buyerName')).toBe(false);
    expect(error).not.toHaveBeenCalled();
    // Later writes of the same key still go out.
    S.failSet = null;
    store().setBuyerName('Newer');
    await settle();
    expect(S.file.get('buyerName')).toBe('Newer');
  });

  it('when the file cannot be opened, setters change memory only and every write tries to open again', async () => {
    S.failLoad = 'EACCES';
    await store().loadSettings();
    store().setTextModel('m1');
    store().setTextModel('m2');
    await settle();
    expect(store().textModel).toBe('m2');
    expect(S.loadCalls).toHaveLength(3);
  });
});
