// The user's first day in the real window: the AI key tested, the company
// entered, invoices picked through the dialog and dropped natively,
// recognised by the fake AI service under the real limiter, landing on the
// ledgers and the VAT page, a scan and a failing request, a retry from the
// file list, a restart, and a pick with a name that is not UTF-8. The AI
// service's real name must resolve to the fake, so this file runs only
// inside run-in-netns's private namespace.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import dns from 'node:dns/promises';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { start } from '../fakes/fakeAiService.mjs';
import { startSecretService } from './secret-service.mjs';
import {
  By,
  Key,
  anyInLayout,
  callCommand,
  dismissWelcome,
  dragUrisOntoWindow,
  middleOf,
  repoRoot,
  startSuite,
} from './harness.mjs';

const inNamespace = process.env.KESTRIX_IN_NETNS === '1' && !!process.env.KESTRIX_NETNS_CERTS;
const KEY = 'journey-key.7f3a';
const COMPANY = '深圳市启明星科技有限公司';
const COMPANY_TAX = '91440300MA5G8K2X7Q';
const INTERVAL_MS = 3000; // both default models are free: rate 1

function today() {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

function answer(fields) {
  return JSON.stringify({ invoice_date: today(), remarks: null, ...fields });
}

// A: the company buys; B: the company is the seller (the AI put it there);
// C (the image): the company buys; D: recognised on the retry.
const A = {
  invoice_number: '24442000000000000001',
  amount: '1070.00',
  tax: '64.20',
  total: '1134.20',
  seller_name: '广州云帆信息技术有限公司',
  seller_tax_id: '91440101MA9W3L6P2R',
  buyer_name: COMPANY,
  buyer_tax_id: COMPANY_TAX,
};
const B = {
  invoice_number: '24442000000000000002',
  amount: '2000.00',
  tax: '260.00',
  total: '2260.00',
  seller_name: COMPANY,
  seller_tax_id: COMPANY_TAX,
  buyer_name: '杭州客户有限公司',
  buyer_tax_id: '91330100MA2B000001',
};
const C = {
  invoice_number: '24442000000000000003',
  amount: '100.00',
  tax: '13.00',
  total: '113.00',
  seller_name: '北京文具店',
  seller_tax_id: '92110000MA00000003',
  buyer_name: COMPANY,
  buyer_tax_id: COMPANY_TAX,
};
const D = {
  invoice_number: '24442000000000000004',
  amount: '50.00',
  tax: '3.00',
  total: '53.00',
  seller_name: '上海咨询有限公司',
  seller_tax_id: '91310000MA00000004',
  buyer_name: COMPANY,
  buyer_tax_id: null,
};

function makeFiles(dir) {
  const maker = path.join(repoRoot, 'tools', 'pdf_fixtures');
  execFileSync('/usr/bin/python3', [
    '-c',
    `import sys; sys.path.insert(0, sys.argv[1]); import make_fixtures as m
open(sys.argv[2], 'wb').write(m.invoice()); open(sys.argv[3], 'wb').write(m.png())`,
    maker,
    path.join(dir, 'invoice.pdf'),
    path.join(dir, 'c.png'),
  ]);
  execFileSync('img2pdf', ['--output', path.join(dir, 'scan.pdf'), path.join(dir, 'c.png')]);
  for (const n of ['a.pdf', 'b.pdf', 'd.pdf']) fs.copyFileSync(path.join(dir, 'invoice.pdf'), path.join(dir, n));
  return Object.fromEntries(['a.pdf', 'b.pdf', 'c.png', 'scan.pdf', 'd.pdf'].map((n) => [n, path.join(dir, n)]));
}

async function waitUntil(driver, check, what, timeout = 30000) {
  return driver.wait(
    async () => {
      try {
        return await check();
      } catch {
        return false;
      }
    },
    timeout,
    `timed out waiting for ${what}`,
  );
}

// Every toast shown, in order, also those gone by the time we look.
function recordToasts(driver) {
  return driver.executeScript(`
    window.__toasts = [];
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) {
        if (n.nodeType !== 1) continue;
        const notices = n.matches('.ant-message-notice') ? [n] : [...n.querySelectorAll('.ant-message-notice')];
        for (const el of notices) window.__toasts.push(el.textContent);
      }
    }).observe(document.body, { childList: true, subtree: true });`);
}

const toasts = (driver) => driver.executeScript('return window.__toasts');

function waitToast(driver, text, timeout = 30000) {
  return waitUntil(driver, async () => (await toasts(driver)).includes(text), `the toast "${text}"`, timeout);
}

function state(driver) {
  return driver.executeScript(`
    const t = window.__kestrixTest;
    return {
      files: t.useInvoiceFileStore.getState().files.map((f) => ({ name: f.fileName, status: f.status, error: f.errorMessage })),
      invoices: t.useInvoiceStore.getState().invoices.map((i) => ({ n: i.invoiceNumber, type: i.invoiceType, source: i.source, buyer: i.buyerName, seller: i.sellerName })),
      apiKey: t.useSettingsStore.getState().apiKey,
      settingsLoaded: t.useSettingsStore.getState().initialized,
    };`);
}

async function menu(driver, label) {
  await driver.findElement(By.xpath(`//li[contains(@class,'ant-menu-item')][normalize-space(.)='${label}']`)).click();
}

async function tab(driver, label) {
  await driver.findElement(By.xpath(`//div[@role='tab'][normalize-space(.)='${label}']`)).click();
}

async function typeInto(driver, css, text) {
  const el = await driver.findElement(By.css(css));
  await el.click();
  await el.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text !== '') await el.sendKeys(text);
  return el;
}

const text = async (driver, css) => driver.findElement(By.css(css)).getText();

function chips(driver) {
  return driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="chip"]')].map((c) => c.textContent);`,
  );
}

function statisticValue(driver, title) {
  return driver.executeScript(
    `const t = [...document.querySelectorAll('.ant-statistic-title')].find((e) => e.textContent === arguments[0]);
     return t.closest('.ant-statistic').querySelector('.ant-statistic-content').textContent;`,
    title,
  );
}

// Where a slow or stuck run was, in the runner's output.
const began = Date.now();
function step(what) {
  process.stderr.write(`[recognition.test] +${((Date.now() - began) / 1000).toFixed(1)}s ${what}\n`);
}

const number = (shown) => Number(String(shown).replace(/[^0-9.-]/g, ''));

describe(
  'recognition journey in the real window',
  { skip: inNamespace ? false : 'runs only through run-in-netns' },
  () => {
    let suite;
    let fake;
    let home;
    let files;
    let answerFile;
    let secrets;
    let finished = false;

    before(
      async () => {
        step('set-up');
        const { address } = await dns.lookup('open.bigmodel.cn', { family: 4 });
        assert.equal(address, '127.0.0.1');
        const dir = process.env.KESTRIX_NETNS_CERTS;
        fake = await start({
          cert: fs.readFileSync(path.join(dir, 'server.crt'), 'utf8'),
          key: fs.readFileSync(path.join(dir, 'server.key'), 'utf8'),
          host: '127.0.0.1',
          port: 443,
          apiKey: KEY,
        });
        suite = await startSuite();
        home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
        // The key goes to the credential storage: a private one, so that no
        // session's own keyring is asked (or prompts) for it.
        secrets = await startSecretService(home);
        const inbox = path.join(home, '发票');
        fs.mkdirSync(inbox);
        files = makeFiles(inbox);
        answerFile = path.join(home, 'dialog-answer.json');
      },
      { timeout: 120000 },
    );

    after(async () => {
      // The program's own output of a run that did not finish, to tell why.
      if (!finished && suite)
        process.stderr.write(`[recognition.test] driver log:\n${suite.driverLog.join('').slice(-6000)}\n`);
      await suite?.stop();
      await secrets?.stop();
      await fake?.stop();
    });

    async function launch() {
      const app = await suite.newApp({ home, extraEnv: { ...secrets.env, KESTRIX_TEST_DIALOG_ANSWER: answerFile } });
      const { driver } = app;
      step('launched');
      await waitUntil(
        driver,
        () => driver.executeScript('return !!window.__kestrixTest?.useInvoiceFileStore'),
        'the test hooks',
      );
      await dismissWelcome(driver);
      await recordToasts(driver);
      step('ready');
      return app;
    }

    async function pick(driver, paths) {
      fs.writeFileSync(answerFile, JSON.stringify(paths));
      const before = (await chips(driver)).length;
      await driver.findElement(By.css('[data-testid="drop-zone"]')).click();
      await waitUntil(driver, async () => (await chips(driver)).length === before + paths.length, 'the picked files');
    }

    it('from a fresh start to stored invoices, a retry and a restart', { timeout: 120000 }, async () => {
      step('start');
      let app = await launch();
      let { driver } = app;
      assert.equal(
        await driver.findElement(By.css('[data-testid="page-content"]')).getAttribute('data-page'),
        'invoice',
      );
      assert.equal(await text(driver, '[data-testid="start-recognition"]'), '开始识别 (0 个文件)');

      step('the key');
      // The key: a wrong one is refused and stored nowhere, the right one tested.
      await menu(driver, '设置');
      const keyField = 'input[placeholder="请输入智谱 API Key"]';
      await typeInto(driver, keyField, 'wrong-key');
      await driver.findElement(By.css('[data-testid="test-connection"]')).click();
      await waitUntil(
        driver,
        async () => (await text(driver, '[data-testid="test-error"]')) === 'API Key 无效或已过期，请检查后重试',
        'the 401 message',
      );
      assert.equal((await state(driver)).apiKey, '');
      assert.equal(secrets.lookup('apiKey'), null);
      assert.equal(fake.requests.at(-1).headers.authorization, 'Bearer wrong-key');

      fake.script({ content: '你好' });
      const field = await typeInto(driver, keyField, `  ${KEY} `);
      await field.sendKeys(Key.ENTER);
      await waitUntil(driver, async () => await anyInLayout(driver, '[data-testid="test-result"]'), 'the model panel');
      assert.match(await text(driver, '[data-testid="test-result"]'), /glm-4\.7-flash[\s\S]*\d+ms/);
      assert.ok((await driver.findElement(By.css('[data-testid="api-key-settings"]')).getText()).includes('连接成功'));
      assert.equal((await state(driver)).apiKey, KEY);
      await driver.wait(() => secrets.lookup('apiKey') === KEY, 10000, 'the key to reach the keyring');

      step('the company');
      await tab(driver, '公司信息');
      await typeInto(driver, 'input[placeholder="XX科技有限公司"]', COMPANY);
      await typeInto(driver, 'input[placeholder="纳税人识别号"]', COMPANY_TAX);
      await driver.findElement(By.css('[data-testid="save-company"]')).click();
      await waitToast(driver, '公司信息已保存');

      step('picking and dropping');
      // Two PDFs through the dialog, one PNG dropped on the side menu, which
      // takes nothing, then on the drop zone. Drops reach the page in order, so
      // a PNG taken from the menu would stand twice once the zone's is shown.
      await menu(driver, '上传发票');
      await pick(driver, [files['a.pdf'], files['b.pdf']]);
      await driver.executeScript(
        `window.__drops = 0; window.addEventListener('kestrix:file-drop', () => { window.__drops += 1; });`,
      );
      const png = ['file://' + encodeURI(files['c.png'])];
      await dragUrisOntoWindow(suite, driver, png, await middleOf(driver, '[data-testid="side-menu"]'));
      await waitUntil(
        driver,
        async () => (await driver.executeScript('return window.__drops')) === 1,
        'the drop on the menu',
      );
      assert.deepEqual(await chips(driver), ['a.pdf', 'b.pdf']);
      await dragUrisOntoWindow(suite, driver, png, await middleOf(driver, '[data-testid="drop-zone"]'));
      await waitUntil(driver, async () => (await chips(driver)).length === 3, 'the dropped file');
      assert.deepEqual(await chips(driver), ['a.pdf', 'b.pdf', 'c.png']);
      assert.equal(await text(driver, '[data-testid="start-recognition"]'), '开始识别 (3 个文件)');

      step('the first run');
      fake.reset();
      fake.script({ content: answer(A), gate: 'first' }, { content: answer(B) }, { content: answer(C) });
      // The limiter's releases, recorded where it makes them: the moments the
      // service sees also hold each file's reading and the request's way there,
      // which a loaded machine stretches for one file and not for the next.
      const interval = await driver.executeScript(`
      const t = window.__kestrixTest;
      const s = t.useSettingsStore.getState();
      const limiter = t.getGlobalLimiter(t.limiterRateFor(s.textModel, s.visionModel));
      let last = limiter.lastRequestTime;
      window.__releases = [];
      Object.defineProperty(limiter, 'lastRequestTime', {
        get: () => last,
        set: (v) => { last = v; window.__releases.push(v); },
        configurable: true,
      });
      return limiter.minInterval;`);
      assert.equal(interval, INTERVAL_MS);
      await driver.findElement(By.css('[data-testid="start-recognition"]')).click();
      // The rows are on the file list before any answer; only the first has had its turn.
      await waitUntil(driver, async () => (await state(driver)).files.length === 3, 'three rows');
      const early = (await state(driver)).files;
      assert.deepEqual(
        early.map((f) => f.name),
        ['a.pdf', 'b.pdf', 'c.png'],
      );
      assert.deepEqual(
        early.slice(1).map((f) => f.status),
        ['pending', 'pending'],
      );
      const stored = await callCommand(driver, 'db_get_invoice_files');
      assert.equal(JSON.parse(stored.value).length, 3);
      fake.release('first');

      await waitToast(driver, '成功识别 3 张，跳过重复 0 张', 60000);
      assert.equal(fake.requests.length, 3);
      const releases = await driver.executeScript('return window.__releases');
      assert.equal(releases.length, 3);
      const gaps = [releases[1] - releases[0], releases[2] - releases[1]];
      for (const gap of gaps) assert.ok(gap >= INTERVAL_MS, `releases ${gaps.join(' ms, ')} ms apart`);
      // Each request goes out after its own release, never ahead of it.
      fake.requests.forEach((r, i) => assert.ok(r.at >= releases[i], `request ${i + 1} before its release`));
      assert.ok(fake.requests[0].messages[0].content.includes('电子发票（增值税专用发票）'));
      assert.equal(fake.requests[2].model, 'glm-4.6v-flash');
      assert.match(fake.requests[2].messages[0].content[0].image_url.url, /^data:image\/png;base64,iVBOR/);
      for (const f of ['a.pdf', 'b.pdf', 'c.png']) assert.ok((await toasts(driver)).includes(`${f} 识别成功`), f);

      const cards = await driver.findElements(By.css('[data-testid="result-card"]'));
      const cardTexts = await Promise.all(cards.map((c) => c.getText()));
      assert.deepEqual(
        cardTexts.map((t) => /24442\d+/.exec(t)?.[0]),
        [A.invoice_number, B.invoice_number, C.invoice_number],
      );
      let s = await state(driver);
      assert.deepEqual(
        s.files.map((f) => f.status),
        ['success', 'success', 'success'],
      );
      assert.deepEqual(
        s.invoices.map((i) => [i.n, i.type, i.source]),
        [
          [A.invoice_number, 'purchase', 'upload'],
          [B.invoice_number, 'sale', 'upload'],
          [C.invoice_number, 'purchase', 'upload'],
        ],
      );
      // The sale: the other party as seller, the company as buyer.
      assert.deepEqual([s.invoices[1].seller, s.invoices[1].buyer], ['杭州客户有限公司', COMPANY]);

      step('the ledgers and the VAT page');
      await menu(driver, '销售发票明细表');
      const sales = await text(driver, '[data-testid="ledger-page"]');
      assert.ok(
        sales.includes(B.invoice_number) && !sales.includes(A.invoice_number) && !sales.includes(C.invoice_number),
      );
      await menu(driver, '采购发票明细表');
      const purchases = await text(driver, '[data-testid="ledger-page"]');
      assert.ok(
        purchases.includes(A.invoice_number) &&
          purchases.includes(C.invoice_number) &&
          !purchases.includes(B.invoice_number),
      );
      await menu(driver, '增值税管理');
      assert.equal(number(await statisticValue(driver, '销项金额')), 2000);
      assert.equal(number(await statisticValue(driver, '销项税额')), 260);
      assert.equal(number(await statisticValue(driver, '进项金额')), 1170);
      assert.equal(number(await statisticValue(driver, '进项税额')), 77.2);
      assert.equal(number(await statisticValue(driver, '应交增值税')), 182.8);

      step('the scan and the failing request');
      // A scan and a request the service fails.
      await menu(driver, '上传发票');
      fake.reset();
      fake.script({ status: 500, error: '服务暂时不可用' });
      await pick(driver, [files['scan.pdf'], files['d.pdf']]);
      await driver.findElement(By.css('[data-testid="start-recognition"]')).click();
      await waitToast(driver, 'd.pdf 识别失败: [500] 服务暂时不可用', 60000);
      assert.ok((await toasts(driver)).includes('scan.pdf 无法提取文本'));
      await waitUntil(
        driver,
        async () => (await text(driver, '[data-testid="start-recognition"]')) === '开始识别 (0 个文件)',
        'the run to end',
      );
      s = await state(driver);
      assert.deepEqual(s.files.slice(3), [
        { name: 'scan.pdf', status: 'failed', error: '文件无法提取文本（可能是扫描件）' },
        { name: 'd.pdf', status: 'failed', error: '[500] 服务暂时不可用' },
      ]);
      assert.equal(fake.requests.length, 1);

      step('the retry');
      // Recognised again from the file list once the service answers.
      await menu(driver, '发票文件列表');
      const row = await driver.findElement(
        By.xpath(`//tr[contains(@class,'ant-table-row')][.//td[normalize-space(.)='d.pdf']]`),
      );
      assert.ok((await row.getText()).includes('[500] 服务暂时不可用'));
      fake.script({ content: answer(D) });
      await row.findElement(By.xpath(".//button[contains(., '识')]")).click();
      await waitToast(driver, 'd.pdf 识别成功', 60000);
      s = await state(driver);
      assert.deepEqual(s.files.at(-1), { name: 'd.pdf', status: 'success', error: null });
      assert.deepEqual(s.invoices.at(-1).source, 'email');
      assert.equal(s.invoices.at(-1).buyer, COMPANY);
      const scanRow = await driver.findElement(
        By.xpath(`//tr[contains(@class,'ant-table-row')][.//td[normalize-space(.)='scan.pdf']]`),
      );
      assert.ok((await scanRow.getText()).includes('文件无法提取文本（可能是扫描件）'));
      assert.ok((await text(driver, '[data-testid="files-page"]')).includes('共 5 个文件'));
      const before = await state(driver);
      step('quitting the first start');
      await app.quit();

      step('the restart');
      // A restart shows the same invoices and file rows.
      app = await launch();
      driver = app.driver;
      await waitUntil(
        driver,
        async () => {
          const now = await state(driver);
          return now.settingsLoaded && now.files.length === 5 && now.invoices.length === 4;
        },
        'the stores to load',
      );
      step('loaded again');
      const afterRestart = await state(driver);
      const byNumber = (list) => [...list].sort((x, y) => String(x.n).localeCompare(String(y.n)));
      assert.deepEqual(byNumber(afterRestart.invoices), byNumber(before.invoices));
      // The core lists the rows in its own order.
      const byName = (list) => [...list].sort((x, y) => x.name.localeCompare(y.name));
      assert.deepEqual(byName(afterRestart.files), byName(before.files));
      assert.equal(afterRestart.apiKey, KEY);
      await menu(driver, '发票文件列表');
      assert.ok((await text(driver, '[data-testid="files-page"]')).includes('已识别: 4'));
      assert.ok(!suite.driverLog.join('').includes(KEY), 'the key reached the log');
      step('quitting');
      await app.quit();
      step('done');
      finished = true;
    });

    it('a pick keeps its files when one name is not UTF-8', { timeout: 120000 }, async (t) => {
      // The key the journey stored; without it nothing can run.
      if (!finished) return t.skip('the journey did not finish');
      // The driver log is written out when this case does not end either.
      finished = false;
      // 电费.pdf in GBK bytes, as an archive made on Windows unpacks it: the
      // page gets the name as a drop shows it, and cannot open that path.
      const inbox = path.dirname(files['a.pdf']);
      const gbk = Buffer.concat([Buffer.from(inbox + '/'), Buffer.from([0xb5, 0xe7, 0xb7, 0xd1]), Buffer.from('.pdf')]);
      fs.copyFileSync(files['a.pdf'], gbk);
      for (const n of ['e.pdf', 'f.pdf']) fs.copyFileSync(files['a.pdf'], path.join(inbox, n));
      const shown = '\ufffd\ufffd\ufffd.pdf';
      const app = await launch();
      const { driver } = app;
      await waitUntil(
        driver,
        async () => {
          const now = await state(driver);
          return now.settingsLoaded && now.apiKey === KEY && now.files.length === 5;
        },
        'the stores to load',
      );
      await menu(driver, '上传发票');
      const uri = 'file://' + encodeURI(inbox) + '/%B5%E7%B7%D1.pdf';
      await pick(driver, [path.join(inbox, 'e.pdf'), uri, path.join(inbox, 'f.pdf')]);
      assert.deepEqual(await chips(driver), ['e.pdf', shown, 'f.pdf']);

      fake.reset();
      const E = { ...A, invoice_number: '24442000000000000005' };
      const F = { ...A, invoice_number: '24442000000000000006' };
      fake.script({ content: answer(E) }, { content: answer(F) });
      await driver.findElement(By.css('[data-testid="start-recognition"]')).click();
      await waitToast(driver, '成功识别 2 张，跳过重复 0 张', 60000);
      // The recorder may see the first notice twice: on its own and inside
      // the container added with it.
      const failed = new Set((await toasts(driver)).filter((m) => m.startsWith('获取文件信息失败')));
      assert.deepEqual([...failed], [`获取文件信息失败 ${shown}`]);
      const s = await state(driver);
      assert.deepEqual(
        s.files.slice(5).map((f) => [f.name, f.status]),
        [
          ['e.pdf', 'success'],
          ['f.pdf', 'success'],
        ],
      );
      assert.equal(fake.requests.length, 2);
      await app.quit();
      finished = true;
    });
  },
);
