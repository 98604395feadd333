import { create } from 'zustand';
import { onBeforeClose } from '../../framework/web/bridge';
import { Store } from '../../framework/web/store';
import { deleteSecret, getSecret, setSecret } from '../../framework/web/secrets';

/** The user's settings; every value is a text. */
export interface Settings {
  apiKey: string;
  textModel: string;
  visionModel: string;
  buyerName: string;
  buyerTaxId: string;
  /** UTC day "YYYY-MM-DD" on which the automatic mail collection last started. */
  lastAutoFetchDate: string;
  emailType: string;
  emailAccount: string;
  emailPassword: string;
}

export type SettingsKey = keyof Settings;

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  apiKey: '',
  textModel: 'glm-4.7-flash',
  visionModel: 'glm-4.6v-flash',
  buyerName: '',
  buyerTaxId: '',
  lastAutoFetchDate: '',
  emailType: 'qq',
  emailAccount: '',
  emailPassword: '',
});

/** The order in which a load reads the keys. */
const LOAD_ORDER: readonly SettingsKey[] = [
  'apiKey',
  'textModel',
  'visionModel',
  'buyerName',
  'buyerTaxId',
  'lastAutoFetchDate',
  'emailType',
  'emailAccount',
  'emailPassword',
];

/** Kept in the protected credential storage, never in settings.json. */
const SECRET_KEYS: ReadonlySet<SettingsKey> = new Set<SettingsKey>(['apiKey', 'emailPassword']);

const SETTINGS_FILE = 'settings.json';

export interface SettingsStoreState extends Settings {
  /** False until the first loadSettings has ended (however it ended); never false again. */
  initialized: boolean;
  setApiKey: (value: string) => void;
  setTextModel: (value: string) => void;
  setVisionModel: (value: string) => void;
  setBuyerName: (value: string) => void;
  setBuyerTaxId: (value: string) => void;
  setLastAutoFetchDate: (value: string) => void;
  setEmailType: (value: string) => void;
  setEmailAccount: (value: string) => void;
  setEmailPassword: (value: string) => void;
  /** Reads every setting into memory; never rejects. */
  loadSettings: () => Promise<void>;
}

let handle: Store | null = null;
let opening: Promise<Store> | null = null;

/**
 * The one handle of settings.json for the life of the page. Concurrent first
 * callers share one open; a failed open keeps nothing, so the next call tries
 * again.
 */
export function getStoreHandle(): Promise<Store> {
  if (handle) return Promise.resolve(handle);
  if (!opening) {
    // Started from a settled promise so that a service that throws at once
    // still lands in the failure branch after `opening` has been set.
    opening = Promise.resolve()
      .then(() => Store.load(SETTINGS_FILE, { autoSave: true, defaults: {} }))
      .then(
        (store) => {
          handle = store;
          opening = null;
          return store;
        },
        (reason: unknown) => {
          opening = null;
          throw reason;
        },
      );
  }
  return opening;
}

// Writes of one key run strictly one after another in call order, so the
// value that ends up stored is the last one set even when the services
// answer out of order (the mail tab writes on every keystroke).
const writeQueues = new Map<SettingsKey, Promise<void>>();

function enqueueWrite(key: SettingsKey, write: () => Promise<void>): Promise<void> {
  const previous = writeQueues.get(key) ?? Promise.resolve();
  const result = previous.then(write);
  writeQueues.set(
    key,
    result.catch(() => {}),
  );
  return result;
}

/**
 * Settles once every write started so far has been handed to the native
 * services (which finish them before the process exits). A write queued
 * while waiting is waited for too.
 */
export async function settleWrites(): Promise<void> {
  for (;;) {
    const pending = [...writeQueues.values()];
    await Promise.all(pending);
    const now = [...writeQueues.values()];
    if (now.length === pending.length && now.every((p, i) => p === pending[i])) return;
  }
}

if (typeof window !== 'undefined') onBeforeClose(settleWrites);

// Counts the changes made through setters, so that a load that was reading
// while the user typed does not put the older stored value back.
const changeCounts = new Map<SettingsKey, number>();

function noteChange(key: SettingsKey) {
  changeCounts.set(key, (changeCounts.get(key) ?? 0) + 1);
}

async function writeFileKey(key: SettingsKey, value: string) {
  const store = await getStoreHandle();
  await store.set(key, value);
}

// The credential service's text when the desktop has no Secret Service at
// all (no session bus, or nothing that provides the service).
const KEYRING_MISSING = 'credential storage unavailable:';

function keyringMissing(reason: unknown): boolean {
  return typeof reason === 'string' && reason.startsWith(KEYRING_MISSING);
}

async function writeSecretKey(key: SettingsKey, value: string) {
  try {
    if (value === '') await deleteSecret(key);
    else await setSecret(key, value);
  } catch (reason) {
    if (!keyringMissing(reason)) throw reason;
    // Without any keyring the file keeps the secret, as earlier versions
    // did (it is written readable by the user alone); a later start that
    // finds a Secret Service moves it there.
    const store = await getStoreHandle();
    if (value === '') await store.delete(key);
    else await store.set(key, value);
    return;
  }
  const store = await getStoreHandle();
  if ((await store.get(key)) !== undefined) await store.delete(key);
}

// Only texts are settings: a value of another JSON type (a hand-edited file)
// would break the pages that treat it as text, so it counts as absent.
function textOrDefault(value: unknown, key: SettingsKey): string {
  return typeof value === 'string' ? value : DEFAULT_SETTINGS[key];
}

// A secret's read never fails the load: the other settings have nothing to
// do with the keyring.
async function readSecretKey(store: Store, key: SettingsKey, unchanged: () => boolean): Promise<string> {
  let secret: string | null;
  try {
    secret = await getSecret(key);
  } catch (reason) {
    // No keyring at all: the file is where the secret lives.
    if (keyringMissing(reason)) return textOrDefault(await store.get<unknown>(key), key);
    // A locked keyring whose unlock the user refused: this secret reads
    // empty for the session, its entry stays as it is.
    return DEFAULT_SETTINGS[key];
  }
  const clear = await store.get<unknown>(key);
  if (typeof secret === 'string') {
    // A clear copy beside the entry is stale; the file must hold no secret.
    // Failing to drop it changes nothing about what was read.
    if (clear !== undefined) {
      await enqueueWrite(key, async () => {
        await store.delete(key);
      }).catch(() => {});
    }
    return secret;
  }
  if (clear === undefined) return DEFAULT_SETTINGS[key];
  // An earlier version kept the value in clear in the file: take it, move it
  // into the credential storage and out of the file. A setter called while
  // this load was reading has already written a newer value: leave that be.
  // When the move fails, the clear copy stays for the next start to move.
  const value = textOrDefault(clear, key);
  await enqueueWrite(key, async () => {
    if (value !== '' && unchanged()) await setSecret(key, value);
    await store.delete(key);
  }).catch(() => {});
  return value;
}

export const useSettingsStore = create<SettingsStoreState>()((set) => {
  function fileSetter(key: SettingsKey) {
    return (value: string) => {
      noteChange(key);
      set({ [key]: value } as Partial<Settings>);
      void enqueueWrite(key, () => writeFileKey(key, value)).catch(() => {});
    };
  }
  function secretSetter(key: SettingsKey) {
    return (value: string) => {
      noteChange(key);
      set({ [key]: value } as Partial<Settings>);
      void enqueueWrite(key, () => writeSecretKey(key, value)).catch(() => {});
    };
  }

  return {
    ...DEFAULT_SETTINGS,
    initialized: false,

    setApiKey: secretSetter('apiKey'),
    setTextModel: fileSetter('textModel'),
    setVisionModel: fileSetter('visionModel'),
    setBuyerName: fileSetter('buyerName'),
    setBuyerTaxId: fileSetter('buyerTaxId'),
    setLastAutoFetchDate: fileSetter('lastAutoFetchDate'),
    setEmailType: fileSetter('emailType'),
    setEmailAccount: fileSetter('emailAccount'),
    setEmailPassword: secretSetter('emailPassword'),

    loadSettings: async () => {
      const countsAtStart = new Map(changeCounts);
      const unchanged = (key: SettingsKey) => changeCounts.get(key) === countsAtStart.get(key);
      try {
        const store = await getStoreHandle();
        const loaded: Partial<Settings> = {};
        for (const key of LOAD_ORDER) {
          // Let earlier writes of this key land first, so the read sees them.
          await writeQueues.get(key);
          loaded[key] = SECRET_KEYS.has(key)
            ? await readSecretKey(store, key, () => unchanged(key))
            : textOrDefault(await store.get<unknown>(key), key);
        }
        const fresh: Partial<Settings> = {};
        for (const key of LOAD_ORDER) if (unchanged(key)) fresh[key] = loaded[key];
        set({ ...fresh, initialized: true });
      } catch {
        set({ initialized: true });
      }
    },
  };
});
