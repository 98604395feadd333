// Mail collection in the real window against a real Dovecot standing behind
// the QQ Mail preset's own host name on port 993, and the fake AI service
// behind its own host; both serve the test CA's certificate, which the
// namespace's system bundle trusts, so the program checks certificates and
// names exactly as it does for users. Runs only inside the private namespace
// that run-in-netns sets up (`npm test` does that); anywhere else it is
// skipped without looking any name up.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import dns from 'node:dns/promises';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { start as startFakeAi } from '../fakes/fakeAiService.mjs';
import { By, callCommand, dismissWelcome, repoRoot, startSuite, until } from './harness.mjs';
import { dovecotAvailable, startDovecot } from './mailbox.mjs';
import { startSecretService } from './secret-service.mjs';

const inNamespace = process.env.KESTRIX_IN_NETNS === '1' && !!process.env.KESTRIX_NETNS_CERTS;
const skip = !inNamespace ? 'runs only through run-in-netns' : !dovecotAvailable() ? 'dovecot is not installed' : false;

const PAGE_USER = 'page@qq.com';
const AUTO_USER = 'auto@qq.com';
// Two mailboxes of one user, whose UIDs overlap (both start at 1).
const FIRST_USER = 'first@qq.com';
const SECOND_USER = 'second@qq.com';
const PASSWORD = 'auth-code-e2e';
const AI_KEY = 'e2e-ai-key.secret';
const DAY = 86_400_000;

function pdfFixture(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-pdf-'));
  execFileSync('/usr/bin/python3', [path.join(repoRoot, 'tools', 'pdf_fixtures', 'make_fixtures.py'), dir]);
  const data = fs.readFileSync(path.join(dir, name));
  fs.rmSync(dir, { recursive: true, force: true });
  return data;
}

function invoiceMail(subject, filename, data, daysAgo) {
  return {
    subject,
    date: new Date(Date.now() - daysAgo * DAY),
    attachments: [{ filename, contentType: 'application/pdf', data }],
  };
}

function menu(driver, label) {
  return driver.findElement(By.xpath(`//li[contains(@class,'ant-menu-item')][normalize-space(.)='${label}']`)).click();
}

// Every toast the page shows, in order, caught as it appears (they fade
// after a few seconds).
function recordToasts(driver) {
  return driver.executeScript(`
    window.__toasts = [];
    const seen = new WeakSet();
    const note = () => {
      for (const el of document.querySelectorAll('.ant-message-notice-title')) {
        if (!seen.has(el)) { seen.add(el); window.__toasts.push(el.textContent); }
      }
    };
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
    note();`);
}

function toasts(driver) {
  return driver.executeScript('return window.__toasts.slice()');
}

async function waitForToast(driver, check, what) {
  let last = [];
  try {
    await driver.wait(async () => {
      last = await toasts(driver);
      return check(last);
    }, 20000);
  } catch {
    assert.fail(`no ${what}; toasts: ${JSON.stringify(last)}`);
  }
  return last;
}

async function typeInto(driver, testId, text) {
  const input = await driver.findElement(By.css(`input[data-testid="${testId}"]`));
  // Select all and replace: the store takes every keystroke.
  await input.click();
  await driver.executeScript('arguments[0].select()', input);
  await input.sendKeys(text);
}

async function tagStates(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="attachment-tag"]')].map((t) => ({
      key: t.dataset.key, handled: t.dataset.handled === 'true', text: t.textContent }));`);
}

async function clickTag(driver, key) {
  await driver.findElement(By.css(`[data-testid="attachment-tag"][data-key="${key}"]`)).click();
}

async function commandValue(driver, name, args = {}) {
  const res = await callCommand(driver, name, args);
  assert.equal(res.ok, true, JSON.stringify(res));
  return JSON.parse(res.value);
}

// How far below the bottom of the "邮箱类型" label's box the provider select
// stands, and how tall that box is, for the fields whose test ids start with
// `prefix`; rounded to a hundredth of a pixel against layout fractions.
function providerGap(driver, prefix) {
  return driver.executeScript(
    `const label = document.querySelector('[data-testid="' + arguments[0] + '-type-label"]').getBoundingClientRect();
     const select = document.querySelector('[data-testid="' + arguments[0] + '-type"]').getBoundingClientRect();
     const round = (v) => Math.round(v * 100) / 100;
     return { gap: round(select.top - label.bottom), labelHeight: round(label.height), left: round(select.left - label.left) };`,
    prefix,
  );
}

// Past the first-run guide to the mail page, toasts recorded from here on,
// once the account field shows the settings' account.
async function openMailPage(driver, account) {
  await dismissWelcome(driver);
  await recordToasts(driver);
  await menu(driver, '邮箱采集');
  await driver.wait(until.elementLocated(By.css('[data-testid="email-page"]')), 10000);
  await driver.wait(
    async () =>
      (await driver.findElement(By.css('input[data-testid="fetch-email-account"]')).getAttribute('value')) === account,
    10000,
    'the account from the settings',
  );
}

function settingsFile(env) {
  return path.join(env.XDG_DATA_HOME, 'com.kestrix.desktop', 'settings.json');
}

/** A `prepare` for newApp that starts the program with these settings. */
function seedSettings(settings) {
  return (env) => {
    fs.mkdirSync(path.dirname(settingsFile(env)), { recursive: true });
    fs.writeFileSync(settingsFile(env), JSON.stringify(settings));
  };
}

describe('mail collection against Dovecot behind imap.qq.com', { skip }, () => {
  let suite;
  let fake;
  let dovecot;
  let pdf;
  const services = [];

  before(async () => {
    // A guard against reaching the real servers by mistake.
    for (const name of ['imap.qq.com', 'open.bigmodel.cn']) {
      const { address } = await dns.lookup(name, { family: 4 });
      assert.equal(address, '127.0.0.1', name);
    }
    const dir = process.env.KESTRIX_NETNS_CERTS;
    const cert = fs.readFileSync(path.join(dir, 'server.crt'), 'utf8');
    const key = fs.readFileSync(path.join(dir, 'server.key'), 'utf8');
    pdf = pdfFixture('invoice.pdf');
    dovecot = await startDovecot({
      port: 993,
      cert,
      key,
      users: [
        {
          name: PAGE_USER,
          password: PASSWORD,
          mails: [
            invoiceMail('三月发票 A', 'inv-a.pdf', pdf, 3),
            invoiceMail('Invoice B', 'inv-b.pdf', pdf, 2),
            invoiceMail('发票 C', 'inv-c.pdf', pdf, 2),
            invoiceMail('发票 D', 'inv-d.pdf', pdf, 1),
            // No keyword anywhere: never listed.
            invoiceMail('Monthly statement', 'scan.pdf', pdf, 1),
          ],
        },
        {
          name: AUTO_USER,
          password: PASSWORD,
          mails: [invoiceMail('电子发票 X', 'fapiao-x.pdf', pdf, 5), invoiceMail('发票 Y', 'fapiao-y.pdf', pdf, 4)],
        },
        {
          name: FIRST_USER,
          password: PASSWORD,
          mails: [invoiceMail('发票 1', 'first-1.pdf', pdf, 6), invoiceMail('发票 2', 'first-2.pdf', pdf, 5)],
        },
        {
          name: SECOND_USER,
          password: PASSWORD,
          mails: [invoiceMail('发票 一', 'second-1.pdf', pdf, 4), invoiceMail('发票 二', 'second-2.pdf', pdf, 3)],
        },
      ],
    });
    fake = await startFakeAi({ cert, key, host: '127.0.0.1', port: 443, apiKey: AI_KEY });
    suite = await startSuite();
  });

  after(async () => {
    await suite?.stop();
    for (const s of services) await s.stop();
    await fake?.stop();
    await dovecot?.stop();
  });

  it('tests the connection from the mail tab, and shows a refused login', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    const secrets = await startSecretService(home);
    services.push(secrets);
    const app = await suite.newApp({ home, extraEnv: secrets.env });
    const { driver } = app;
    await dismissWelcome(driver);
    await recordToasts(driver);
    await menu(driver, '设置');
    await driver.findElement(By.xpath("//div[@role='tab'][normalize-space(.)='邮箱配置']")).click();
    await driver.wait(until.elementLocated(By.css('[data-testid="email-settings"]')), 10000);
    assert.equal(
      await driver.findElement(By.css('[data-testid="email-server"]')).getText(),
      'IMAP 服务器: imap.qq.com:993',
    );
    await typeInto(driver, 'email-account', PAGE_USER);
    await typeInto(driver, 'email-password', PASSWORD);
    await driver.findElement(By.css('[data-testid="email-test"]')).click();
    await waitForToast(driver, (t) => t.includes('邮箱连接成功！'), 'success toast');

    await typeInto(driver, 'email-password', 'wrong-code');
    await driver.findElement(By.css('[data-testid="email-test"]')).click();
    const shown = await waitForToast(driver, (t) => t.some((x) => x.startsWith('连接失败: ')), 'failure toast');
    const failure = shown.find((x) => x.startsWith('连接失败: '));
    assert.match(failure, /^连接失败: 登录失败: .*Authentication failed/);
    assert.ok(!failure.includes('wrong-code'), failure);
    // The password went to the keyring, not into settings.json.
    await driver.wait(() => secrets.lookup('emailPassword') === 'wrong-code', 10000);
    assert.ok(!fs.readFileSync(settingsFile(app.env), 'utf8').includes('wrong-code'));
    await app.quit();
  });

  it('stands the provider select 8 px below "邮箱类型" on the mail page and the mail tab, at 960 × 640 and 720 × 480', async () => {
    const app = await suite.newApp();
    const { driver } = app;
    await dismissWelcome(driver);
    for (const [width, height] of [
      [960, 640],
      [720, 480],
    ]) {
      await driver.manage().window().setRect({ width, height });
      await driver.wait(
        () => driver.executeScript('return innerWidth === arguments[0] && innerHeight === arguments[1]', width, height),
        10000,
        `the page at ${width} × ${height}`,
      );
      await menu(driver, '邮箱采集');
      await driver.wait(until.elementLocated(By.css('[data-testid="fetch-email-type"]')), 10000);
      const page = await providerGap(driver, 'fetch-email');
      await menu(driver, '设置');
      await driver.findElement(By.xpath("//div[@role='tab'][normalize-space(.)='邮箱配置']")).click();
      await driver.wait(until.elementLocated(By.css('[data-testid="email-type"]')), 10000);
      const tab = await providerGap(driver, 'email');
      // The label's box is its whole line (22 px at the 14 px type), so the
      // gap is the select's margin and nothing else.
      assert.deepEqual(page, { gap: 8, labelHeight: 22, left: 0 }, `mail page at ${width} × ${height}`);
      assert.deepEqual(tab, page, `mail tab at ${width} × ${height}`);
    }
    await app.quit();
  });

  it('lists, downloads picked attachments into the file list, and reports a download whose mail is gone', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    const secrets = await startSecretService(home);
    services.push(secrets);
    secrets.store('emailPassword', PASSWORD);
    const app = await suite.newApp({
      home,
      extraEnv: secrets.env,
      // No AI key: the daily collection stays out of this test.
      prepare: seedSettings({ emailType: 'qq', emailAccount: PAGE_USER }),
    });
    const { driver } = app;
    await openMailPage(driver, PAGE_USER);
    await driver.findElement(By.css('[data-testid="fetch-list"]')).click();
    await waitForToast(driver, (t) => t.includes('找到 4 封邮件，4 个新附件'), 'listing toast');
    let tags = await tagStates(driver);
    assert.deepEqual(
      tags.map((t) => t.text),
      ['inv-a.pdf', 'inv-b.pdf', 'inv-c.pdf', 'inv-d.pdf'].map((n) => `${n} (${Math.round(pdf.length / 1024)}KB)`),
    );
    const [a, b, c, d] = tags.map((t) => t.key);
    assert.equal(await driver.findElement(By.css('[data-testid="email-count"]')).getText(), '0 个已选');

    await clickTag(driver, a);
    await clickTag(driver, b);
    assert.equal(await driver.findElement(By.css('[data-testid="email-count"]')).getText(), '2 个已选');
    await driver.findElement(By.css('[data-testid="download-selected"]')).click();
    await waitForToast(driver, (t) => t.includes('成功下载 2 个附件'), 'download toast');
    await driver.wait(async () => (await tagStates(driver)).filter((t) => t.handled).length === 2, 10000);
    tags = await tagStates(driver);
    assert.deepEqual(
      tags.filter((t) => t.handled).map((t) => t.key),
      [a, b],
    );
    assert.match(tags[0].text, /^✓ inv-a\.pdf \(\d+KB\) 已识别$/);

    const files = await commandValue(driver, 'db_get_invoice_files');
    assert.deepEqual(files.map((f) => [f.fileName, f.status]).sort(), [
      ['inv-a.pdf', 'pending'],
      ['inv-b.pdf', 'pending'],
    ]);
    const attachments = path.join(app.env.XDG_DATA_HOME, 'com.kestrix.desktop', 'attachments');
    for (const f of files) {
      assert.equal(f.filePath, path.join(attachments, f.fileName));
      assert.equal(f.fileSize, pdf.length);
      assert.deepEqual(fs.readFileSync(f.filePath), pdf);
    }
    const handled = await commandValue(driver, 'db_get_processed', { account: PAGE_USER });
    // Recorded under the account, not among the keys of no known mailbox.
    assert.deepEqual(await commandValue(driver, 'db_get_processed'), []);
    assert.deepEqual(handled.map(([uid, index]) => `${uid}-${index}`).sort(), [a, b].sort());

    // The selection outlives a run; a new listing empties it. The mail of the
    // second pick then leaves the mailbox between listing and download.
    await driver.findElement(By.css('[data-testid="fetch-list"]')).click();
    await waitForToast(driver, (t) => t.includes('找到 4 封邮件，2 个新附件'), 'second listing toast');
    assert.equal(await driver.findElement(By.css('[data-testid="email-count"]')).getText(), '2 个新附件');
    await clickTag(driver, c);
    await clickTag(driver, d);
    dovecot.removeMail(PAGE_USER, 3);
    const before = (await toasts(driver)).length;
    await driver.findElement(By.css('[data-testid="download-selected"]')).click();
    const after = await waitForToast(
      driver,
      (t) => t.slice(before).some((x) => x.startsWith('成功下载')),
      'the end of the second run',
    );
    assert.deepEqual(after.slice(before), ['下载失败 inv-d.pdf', '成功下载 1 个附件']);
    assert.equal((await commandValue(driver, 'db_get_invoice_files')).length, 3);
    tags = await tagStates(driver);
    assert.deepEqual(
      tags.map((t) => [t.key, t.handled]),
      [
        [a, true],
        [b, true],
        [c, true],
        [d, false],
      ],
    );
    await app.quit();
  });

  it('runs the daily collection once at a start with key, account and password, and not again that UTC day', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    const secrets = await startSecretService(home);
    services.push(secrets);
    secrets.store('apiKey', AI_KEY);
    secrets.store('emailPassword', PASSWORD);
    fake.reset();
    fake.script(
      {
        content: JSON.stringify({
          invoice_number: 'E2E-AUTO-1',
          invoice_date: '2026-03-01',
          amount: '100.00',
          tax: '6.00',
          total: '106.00',
          seller_name: '广州云帆信息技术有限公司',
        }),
      },
      {
        content: JSON.stringify({
          invoice_number: 'E2E-AUTO-2',
          invoice_date: '2026-03-02',
          amount: '200.00',
          tax: '12.00',
          total: '212.00',
          seller_name: '深圳市启明星科技有限公司',
        }),
      },
    );
    const loginsBefore = dovecot.logins(AUTO_USER);
    const prepare = seedSettings({ emailType: 'qq', emailAccount: AUTO_USER });
    let app = await suite.newApp({ home, extraEnv: secrets.env, prepare });
    let { driver } = app;
    await recordToasts(driver);
    let processed = [];
    await driver.wait(
      async () => {
        processed = await commandValue(driver, 'db_get_processed', { account: AUTO_USER });
        return processed.length === 2;
      },
      30000,
      'the attachments to be recorded',
    );
    const invoices = await commandValue(driver, 'db_get_invoices');
    assert.deepEqual(invoices.map((i) => [i.invoiceNumber, i.source, i.invoiceType]).sort(), [
      ['E2E-AUTO-1', 'email', 'purchase'],
      ['E2E-AUTO-2', 'email', 'purchase'],
    ]);
    assert.equal(fake.requests.length, 2);
    assert.equal(fake.requests[0].headers.authorization, `Bearer ${AI_KEY}`);
    assert.ok(String(fake.requests[0].messages[0].content).includes('24442000000123456789'));
    // No file rows, nothing shown.
    assert.deepEqual(await commandValue(driver, 'db_get_invoice_files'), []);
    assert.deepEqual(await toasts(driver), []);
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(JSON.parse(fs.readFileSync(settingsFile(app.env), 'utf8')).lastAutoFetchDate, today);
    // One listing and two downloads, each its own session.
    assert.equal(dovecot.logins(AUTO_USER) - loginsBefore, 3);

    await dismissWelcome(driver);
    await menu(driver, '采购发票明细表');
    await driver.wait(until.elementLocated(By.xpath("//td[normalize-space(.)='E2E-AUTO-2']")), 10000);
    await driver.findElement(By.xpath("//td[normalize-space(.)='E2E-AUTO-1']"));
    await app.quit();

    // A second start on the same UTC day: no listing at all.
    app = await suite.newApp({ home, extraEnv: secrets.env });
    driver = app.driver;
    await driver.wait(
      () => driver.executeScript('return window.__kestrixTest?.useSettingsStore?.getState().initialized === true'),
      15000,
      'the settings to load',
    );
    assert.equal(
      await driver.executeScript('return window.__kestrixTest.useSettingsStore.getState().lastAutoFetchDate'),
      today,
    );
    // The start checks end at once; a run that went on would have logged in
    // over loopback long before this.
    await new Promise((r) => setTimeout(r, 3000));
    assert.equal(dovecot.logins(AUTO_USER) - loginsBefore, 3);
    assert.equal(fake.requests.length, 2);
    await app.quit();
  });

  it('keeps each mailbox its own handled attachments: a second account with the same UIDs is collected the next day', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    const secrets = await startSecretService(home);
    services.push(secrets);
    secrets.store('apiKey', AI_KEY);
    secrets.store('emailPassword', PASSWORD);
    fake.reset();
    const reading = (n, seller) => ({
      content: JSON.stringify({
        invoice_number: n,
        invoice_date: '2026-03-01',
        amount: '10.00',
        tax: '0.60',
        total: '10.60',
        seller_name: seller,
      }),
    });
    fake.script(reading('E2E-FIRST-1', '第一商店'), reading('E2E-FIRST-2', '第一商店'));
    const secondLoginsBefore = dovecot.logins(SECOND_USER);
    let app = await suite.newApp({
      home,
      extraEnv: secrets.env,
      prepare: seedSettings({ emailType: 'qq', emailAccount: FIRST_USER }),
    });
    let { driver } = app;
    // The first day: the daily run handles the first mailbox.
    await driver.wait(
      async () => (await commandValue(driver, 'db_get_processed', { account: FIRST_USER })).length === 2,
      30000,
      "the first mailbox's attachments to be recorded",
    );
    const firstKeys = (await commandValue(driver, 'db_get_processed', { account: FIRST_USER }))
      .map(([uid, index]) => `${uid}-${index}`)
      .sort();
    assert.deepEqual((await commandValue(driver, 'db_get_invoices')).map((i) => i.invoiceNumber).sort(), [
      'E2E-FIRST-1',
      'E2E-FIRST-2',
    ]);

    // The mail page lists the first mailbox as handled; after the switch to
    // the second, whose mails carry the same UIDs, everything there is new.
    await openMailPage(driver, FIRST_USER);
    await driver.findElement(By.css('[data-testid="fetch-list"]')).click();
    await waitForToast(driver, (t) => t.includes('找到 2 封邮件，0 个新附件'), 'the listing of the first mailbox');
    let tags = await tagStates(driver);
    assert.deepEqual(
      tags.map((t) => [t.key, t.handled]),
      firstKeys.map((k) => [k, true]),
    );

    await typeInto(driver, 'fetch-email-account', SECOND_USER);
    await driver.findElement(By.css('[data-testid="fetch-list"]')).click();
    await waitForToast(driver, (t) => t.includes('找到 2 封邮件，2 个新附件'), 'the listing of the second mailbox');
    tags = await tagStates(driver);
    assert.deepEqual(
      tags.map((t) => [t.key, t.handled]),
      firstKeys.map((k) => [k, false]),
      'the same keys, all new',
    );
    assert.deepEqual(
      tags.map((t) => t.text),
      ['second-1.pdf', 'second-2.pdf'].map((n) => `${n} (${Math.round(pdf.length / 1024)}KB)`),
    );
    await driver.wait(
      () => JSON.parse(fs.readFileSync(settingsFile(app.env), 'utf8')).emailAccount === SECOND_USER,
      10000,
      'the new account in settings.json',
    );
    await app.quit();

    // The next day (the run's day moved back by one): the daily run lists
    // the second mailbox and collects its invoices.
    const settings = JSON.parse(fs.readFileSync(settingsFile(app.env), 'utf8'));
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(settings.lastAutoFetchDate, today);
    settings.lastAutoFetchDate = new Date(Date.now() - DAY).toISOString().slice(0, 10);
    fs.writeFileSync(settingsFile(app.env), JSON.stringify(settings));
    fake.script(reading('E2E-SECOND-1', '第二商店'), reading('E2E-SECOND-2', '第二商店'));
    app = await suite.newApp({ home, extraEnv: secrets.env });
    driver = app.driver;
    await driver.wait(
      async () => (await commandValue(driver, 'db_get_processed', { account: SECOND_USER })).length === 2,
      30000,
      "the second mailbox's attachments to be recorded",
    );
    assert.deepEqual((await commandValue(driver, 'db_get_invoices')).map((i) => i.invoiceNumber).sort(), [
      'E2E-FIRST-1',
      'E2E-FIRST-2',
      'E2E-SECOND-1',
      'E2E-SECOND-2',
    ]);
    assert.equal(fake.requests.length, 4);
    // The page's listing, then the run's listing and its two downloads.
    assert.equal(dovecot.logins(SECOND_USER) - secondLoginsBefore, 4);
    const keysOf = async (account) =>
      (await commandValue(driver, 'db_get_processed', { account })).map(([uid, index]) => `${uid}-${index}`).sort();
    assert.deepEqual(await keysOf(SECOND_USER), firstKeys);
    assert.deepEqual(await keysOf(FIRST_USER), firstKeys);
    assert.deepEqual(await keysOf('third@qq.com'), []);
    assert.equal(JSON.parse(fs.readFileSync(settingsFile(app.env), 'utf8')).lastAutoFetchDate, today);
    await app.quit();
  });
});
