import { after, afterEach, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { dismissWelcome, startSuite } from './harness.mjs';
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
  await driver.wait(() => {
    try {
      const s = readSettings(env);
      return s !== null && check(s);
    } catch {
      return false; // caught between writes
    }
  }, 10000, what);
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
      windowState: { left: 1 },
    };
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
      (s) => !('apiKey' in s) && !('emailPassword' in s),
      'the clear secrets to leave settings.json',
    );
    const after = readSettings(first.env);
    assert.deepEqual(after, {
      textModel: 'glm-4-plus',
      emailAccount: 'me@example.com',
      windowState: { left: 1 },
    });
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
});
