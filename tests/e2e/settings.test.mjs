import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { callCommand, dismissWelcome, startSuite } from './harness.mjs';
import { startSecretService } from './secret-service.mjs';

function settingsFile(env) {
  return path.join(env.XDG_DATA_HOME, 'com.kestrix.desktop', 'settings.json');
}

function readSettings(env) {
  const file = settingsFile(env);
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

/** The store saves a moment after a change; wait for the file to say what we expect. */
async function waitForFile(driver, env, check, what) {
  await driver.wait(
    () => {
      try {
        const s = readSettings(env);
        return s !== null && check(s);
      } catch {
        return false; // caught between writes
      }
    },
    10000,
    what,
  );
}

/** Waits for the test hooks, then until the store's first load has ended. */
async function waitForStore(driver) {
  await driver.wait(
    () => driver.executeScript('return !!window.__kestrixTest?.useSettingsStore'),
    15000,
    'the test hooks',
  );
  await driver.wait(
    () => driver.executeScript('return window.__kestrixTest.useSettingsStore.getState().initialized === true'),
    15000,
    'the settings to load',
  );
}

describe('settings storage', () => {
  let suite;
  let secrets;
  before(async () => {
    suite = await startSuite();
  });
  afterEach(async () => {
    await secrets?.stop();
    secrets = undefined;
  });
  after(async () => {
    await suite?.stop();
  });

  it('moves clear secrets of an earlier settings.json into the credential storage on the first start', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    secrets = await startSecretService(home);
    const earlier = {
      apiKey: 'sk-e2e-clear-key',
      textModel: 'glm-4-plus',
      emailAccount: 'me@example.com',
      emailPassword: 'auth-code-e2e',
      // Key, account and password are all set, so the daily mail collection
      // starts: a provider without a preset keeps it from any server.
      emailType: 'e2e-no-preset',
      windowState: { left: 1 },
    };
    const dayBefore = new Date().toISOString().slice(0, 10);
    const first = await suite.newApp({
      home,
      extraEnv: secrets.env,
      prepare(env) {
        fs.mkdirSync(path.dirname(settingsFile(env)), { recursive: true });
        fs.writeFileSync(settingsFile(env), JSON.stringify(earlier, null, 2));
      },
    });
    await waitForFile(
      first.driver,
      first.env,
      (s) => !('apiKey' in s) && !('emailPassword' in s) && 'lastAutoFetchDate' in s,
      'the clear secrets to leave settings.json and the collection to note its day',
    );
    const after = readSettings(first.env);
    const { lastAutoFetchDate, ...rest } = after;
    assert.deepEqual(rest, {
      textModel: 'glm-4-plus',
      emailAccount: 'me@example.com',
      emailType: 'e2e-no-preset',
      windowState: { left: 1 },
    });
    assert.ok([dayBefore, new Date().toISOString().slice(0, 10)].includes(lastAutoFetchDate), lastAutoFetchDate);
    assert.equal(secrets.lookup('apiKey'), 'sk-e2e-clear-key');
    assert.equal(secrets.lookup('emailPassword'), 'auth-code-e2e');
    await first.quit();

    // The next start finds the entries and leaves the file as it is.
    const second = await suite.newApp({ home, extraEnv: secrets.env });
    await dismissWelcome(second.driver);
    assert.deepEqual(readSettings(second.env), after);
    assert.equal(secrets.lookup('apiKey'), 'sk-e2e-clear-key');
    await second.quit();
  });

  it('a first start without settings.json writes no file and no entry', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    secrets = await startSecretService(home);
    const app = await suite.newApp({ home, extraEnv: secrets.env });
    await dismissWelcome(app.driver);
    assert.equal(readSettings(app.env), null);
    assert.equal(secrets.lookup('apiKey'), null);
    assert.equal(secrets.lookup('emailPassword'), null);
    await app.quit();
  });

  it('a setting changed through the store survives a restart, and after a load settings.json holds neither apiKey nor emailPassword', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    secrets = await startSecretService(home);
    const buyerName = '杭州示例科技有限公司 e2e';
    const apiKey = 'sk-e2e-store-key';

    const first = await suite.newApp({ home, extraEnv: secrets.env });
    await waitForStore(first.driver);
    await first.driver.executeAsyncScript(
      `const [name, key, done] = arguments;
       const state = window.__kestrixTest.useSettingsStore.getState();
       state.setBuyerName(name);
       state.setApiKey(key);
       done();`,
      buyerName,
      apiKey,
    );
    await waitForFile(first.driver, first.env, (s) => s.buyerName === buyerName, 'buyerName to reach settings.json');
    // The secret's write ends with its entry stored; wait for it before quitting.
    await first.driver.wait(() => secrets.lookup('apiKey') === apiKey, 10000, 'apiKey to reach the keyring');
    await first.quit();

    const second = await suite.newApp({ home, extraEnv: secrets.env });
    await waitForStore(second.driver);
    const loaded = await second.driver.executeScript(
      `const s = window.__kestrixTest.useSettingsStore.getState();
       return { buyerName: s.buyerName, apiKey: s.apiKey };`,
    );
    assert.deepEqual(loaded, { buyerName, apiKey });
    const file = readSettings(second.env);
    assert.equal(file.buyerName, buyerName);
    assert.ok(!('apiKey' in file), 'settings.json holds apiKey');
    assert.ok(!('emailPassword' in file), 'settings.json holds emailPassword');
    assert.ok(!fs.readFileSync(settingsFile(second.env), 'utf8').includes(apiKey), 'the key is in settings.json');
    assert.equal(secrets.lookup('apiKey'), apiKey);
    await second.quit();
  });
  it('changes made right before the window closes survive the restart, ten closes in a row', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    secrets = await startSecretService(home);
    const rounds = 10;
    let expected = null;
    for (let round = 0; round <= rounds; round++) {
      const app = await suite.newApp({ home, extraEnv: secrets.env });
      await waitForStore(app.driver);
      if (expected) {
        const loaded = await app.driver.executeScript(
          `const s = window.__kestrixTest.useSettingsStore.getState();
           return { buyerName: s.buyerName, emailAccount: s.emailAccount, apiKey: s.apiKey };`,
        );
        assert.deepEqual(loaded, expected, `after close ${round}`);
      }
      if (round === rounds) {
        await app.quit();
        break;
      }
      expected = {
        buyerName: `公司 ${round}`,
        emailAccount: `user${round}@example.com`,
        apiKey: `sk-close-${round}`,
      };
      // Typed as a user would (one write a keystroke), then the window
      // closes in the same moment, before any save delay has passed. The
      // script's answer may be lost with the window: that is not a failure.
      await app.driver
        .executeScript(
          `const [v] = arguments;
         const s = window.__kestrixTest.useSettingsStore.getState();
         for (let i = 1; i <= v.emailAccount.length; i++) s.setEmailAccount(v.emailAccount.slice(0, i));
         s.setBuyerName(v.buyerName);
         s.setApiKey(v.apiKey);
         window.close();`,
          expected,
        )
        .catch(() => {});
      assert.equal(await app.waitExitStatus(), 0);
      await app.quit();
    }
  });
  it('changes made right before SIGTERM survive the restart', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    secrets = await startSecretService(home);
    const expected = { buyerName: '信号公司', apiKey: 'sk-term' };
    const first = await suite.newApp({ home, extraEnv: secrets.env });
    await waitForStore(first.driver);
    await first.driver.executeScript(
      `const [v] = arguments;
       const s = window.__kestrixTest.useSettingsStore.getState();
       s.setBuyerName(v.buyerName);
       s.setApiKey(v.apiKey);`,
      expected,
    );
    process.kill(first.pid(), 'SIGTERM');
    // Ended by the signal, after the pending writes.
    assert.equal(await first.waitExitStatus(), 128 + os.constants.signals.SIGTERM);
    await first.quit();

    const second = await suite.newApp({ home, extraEnv: secrets.env });
    await waitForStore(second.driver);
    const loaded = await second.driver.executeScript(
      `const s = window.__kestrixTest.useSettingsStore.getState();
       return { buyerName: s.buyerName, apiKey: s.apiKey };`,
    );
    assert.deepEqual(loaded, expected);
    await second.quit();
  });
  it('without any Secret Service the settings load, the secrets stay in settings.json, and a later keyring takes them', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    // A session bus address where nothing listens: no Secret Service at all.
    const noKeyring = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(home, 'no-bus')}` };
    const ordinary = { textModel: 'glm-4-plus', buyerName: '无钥匙公司', emailAccount: 'me@example.com' };
    const read = (driver) =>
      driver.executeScript(
        `const s = window.__kestrixTest.useSettingsStore.getState();
         return { textModel: s.textModel, buyerName: s.buyerName, emailAccount: s.emailAccount,
                  apiKey: s.apiKey, emailPassword: s.emailPassword };`,
      );

    const first = await suite.newApp({
      home,
      extraEnv: noKeyring,
      prepare(env) {
        fs.mkdirSync(path.dirname(settingsFile(env)), { recursive: true });
        fs.writeFileSync(settingsFile(env), JSON.stringify(ordinary));
      },
    });
    await waitForStore(first.driver);
    assert.deepEqual(await read(first.driver), { ...ordinary, apiKey: '', emailPassword: '' });
    await first.driver.executeScript(
      `const s = window.__kestrixTest.useSettingsStore.getState();
       s.setApiKey('sk-no-keyring');
       s.setEmailPassword('code-no-keyring');`,
    );
    await waitForFile(
      first.driver,
      first.env,
      (s) => s.apiKey === 'sk-no-keyring' && s.emailPassword === 'code-no-keyring',
      'the secrets to reach settings.json',
    );
    assert.equal(fs.statSync(settingsFile(first.env)).mode & 0o777, 0o600);
    await first.quit();

    const second = await suite.newApp({ home, extraEnv: noKeyring });
    await waitForStore(second.driver);
    const withSecrets = { ...ordinary, apiKey: 'sk-no-keyring', emailPassword: 'code-no-keyring' };
    assert.deepEqual(await read(second.driver), withSecrets);
    await second.quit();

    secrets = await startSecretService(home);
    const third = await suite.newApp({ home, extraEnv: secrets.env });
    await waitForStore(third.driver);
    assert.deepEqual(await read(third.driver), withSecrets);
    await waitForFile(
      third.driver,
      third.env,
      (s) => !('apiKey' in s) && !('emailPassword' in s),
      'the secrets to move into the keyring',
    );
    assert.equal(secrets.lookup('apiKey'), 'sk-no-keyring');
    assert.equal(secrets.lookup('emailPassword'), 'code-no-keyring');
    await third.quit();
  });
  it("two windows open at once keep each other's settings", async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    secrets = await startSecretService(home);
    // A driver holds one session: the second window comes from a second one.
    const other = await startSuite();
    try {
      const a = await suite.newApp({ home, extraEnv: secrets.env });
      await waitForStore(a.driver);
      const b = await other.newApp({ home, extraEnv: secrets.env });
      await waitForStore(b.driver);
      const expected = {};
      const turns = [
        [a, 'setBuyerName', 'buyerName', '甲公司 e2e'],
        [b, 'setLastAutoFetchDate', 'lastAutoFetchDate', '2026-12-17'],
        [a, 'setTextModel', 'textModel', 'glm-4-plus'],
        [b, 'setEmailAccount', 'emailAccount', 'b@example.com'],
      ];
      for (const [app, setter, key, value] of turns) {
        await app.driver.executeScript(
          `const [setter, value] = arguments;
           window.__kestrixTest.useSettingsStore.getState()[setter](value);`,
          setter,
          value,
        );
        expected[key] = value;
        await waitForFile(
          app.driver,
          app.env,
          (s) => Object.entries(expected).every(([k, v]) => s[k] === v),
          `settings.json to hold ${JSON.stringify(expected)}`,
        );
      }
      for (const app of [a, b]) {
        await app.driver.executeScript('window.close()').catch(() => {});
        assert.equal(await app.waitExitStatus(), 0);
        await app.quit();
      }
      assert.deepEqual(readSettings(a.env), expected);

      const third = await suite.newApp({ home, extraEnv: secrets.env });
      await waitForStore(third.driver);
      const loaded = await third.driver.executeScript(
        `const s = window.__kestrixTest.useSettingsStore.getState();
         return { buyerName: s.buyerName, lastAutoFetchDate: s.lastAutoFetchDate, textModel: s.textModel,
                  emailAccount: s.emailAccount };`,
      );
      assert.deepEqual(loaded, expected);
      await third.quit();
    } finally {
      await other.stop();
    }
  });
  it('JSON nested too deep is refused with a clear text, over the bridge and in settings.json, and the window lives on', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    secrets = await startSecretService(home);
    const depth = 100000;
    const deepFile = `{"buyerName":"kept","deep":${'['.repeat(depth)}${']'.repeat(depth)}}`;
    const app = await suite.newApp({
      home,
      extraEnv: secrets.env,
      prepare(env) {
        fs.mkdirSync(path.dirname(settingsFile(env)), { recursive: true });
        fs.writeFileSync(settingsFile(env), deepFile);
      },
    });
    await waitForStore(app.driver);
    // The file reads as unreadable: defaults, and a change is not written over it.
    assert.equal(
      await app.driver.executeScript('return window.__kestrixTest.useSettingsStore.getState().buyerName'),
      '',
    );
    await app.driver.executeScript("window.__kestrixTest.useSettingsStore.getState().setBuyerName('changed')");

    const deep = await app.driver.executeAsyncScript(
      `const done = arguments[0];
       const n = 300000;
       const text = '{"kind":"command","name":"db_get_invoices","args":{"a":' + '['.repeat(n) + ']'.repeat(n) + '}}';
       window.webkit.messageHandlers.kestrix.postMessage(text).then(
         () => done({ ok: true }),
         (e) => { let m = e.message; try { m = JSON.parse(m); } catch {} done({ ok: false, error: m }); });`,
    );
    assert.deepEqual(deep, { ok: false, error: 'invalid bridge message: JSON nested deeper than 512 levels' });
    assert.deepEqual(await callCommand(app.driver, 'db_get_invoices'), { ok: true, value: '[]' });

    await app.driver.executeScript('window.close()').catch(() => {});
    assert.equal(await app.waitExitStatus(), 0);
    assert.equal(fs.readFileSync(settingsFile(app.env), 'utf8'), deepFile);
    await app.quit();
  });
});
