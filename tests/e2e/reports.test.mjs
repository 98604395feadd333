// The exports in the real window: the ledger CSV lands in the desktop's
// "Vornel-Output" with the exact bytes and is opened; with the desktop outside
// the home folder the file access is refused and the in-page download runs.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { By, anyInLayout, callCommand, dismissWelcome, startSuite, until } from './harness.mjs';

const execFileAsync = promisify(execFile);

const ROWS = [
  {
    id: '11111111-1111-4111-8111-111111111111',
    invoiceNumber: '24310000000000000001',
    source: 'email',
    invoiceType: 'purchase',
    invoiceDate: '2026-03-05',
    amount: '1,000.00',
    tax: '130.00',
    total: '1130.00',
    sellerName: '上海"示例"科技有限公司',
    sellerTaxId: '91310000MA1K00001X',
    buyerName: '北京样本咨询有限公司',
    buyerTaxId: null,
    items: JSON.stringify([
      { name: '技术服务', quantity: 2, unit_price: '500', amount: '1000.00', tax_rate: '13%' },
      { name: '耗材', quantity: 0, amount: '' },
    ]),
    remarks: '第一行\n第二行, 含逗号',
    recognizedAt: 1772668800000,
  },
  {
    id: '22222222-2222-4222-8222-222222222222',
    invoiceNumber: null,
    source: 'upload',
    invoiceType: 'purchase',
    invoiceDate: null,
    amount: null,
    tax: null,
    total: null,
    sellerName: null,
    sellerTaxId: null,
    buyerName: null,
    buyerTaxId: null,
    items: '[]',
    remarks: null,
    recognizedAt: 1772582400000,
  },
  {
    id: '33333333-3333-4333-8333-333333333333',
    invoiceNumber: '24310000000000000003',
    source: 'upload',
    invoiceType: 'sale',
    invoiceDate: '2026-03-06',
    amount: '10',
    tax: '1',
    total: '11',
    sellerName: '本公司',
    sellerTaxId: null,
    buyerName: '客户',
    buyerTaxId: null,
    items: null,
    remarks: null,
    recognizedAt: 1772496000000,
  },
];

// Written out by hand: the newest recognizedAt first, the sale left out.
const EXPECTED_CSV =
  '\uFEFF' +
  '"发票号码","开票日期","金额","税额","价税合计","销方名称","销方税号","购方名称","购方税号","商品明细","备注","来源"\n' +
  '"=""24310000000000000001""","2026-03-05","1,000.00","130.00","1130.00","上海""示例""科技有限公司","91310000MA1K00001X",' +
  '"北京样本咨询有限公司","","技术服务x2(1000.00); 耗材x()","第一行\n第二行, 含逗号","邮箱"\n' +
  '"","","","","","","","","","","","上传"';

function utcDay(d) {
  return d.toISOString().slice(0, 10);
}

// A handler for CSV files that only records what it was asked to open, so
// the export's opening step is observable and starts no real program.
function installOpener(env, marker) {
  const apps = path.join(env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  const script = path.join(env.HOME, 'record-open.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > '${marker}'\n`, { mode: 0o755 });
  fs.writeFileSync(
    path.join(apps, 'kestrix-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${script} %f\nMimeType=text/csv;text/plain;\nNoDisplay=true\n`,
  );
  fs.writeFileSync(
    path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\ntext/csv=kestrix-test-opener.desktop\ntext/plain=kestrix-test-opener.desktop\n',
  );
}

function setDesktop(env, dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.mkdirSync(path.join(env.HOME, 'Downloads'), { recursive: true });
  fs.writeFileSync(
    path.join(env.XDG_CONFIG_HOME, 'user-dirs.dirs'),
    `XDG_DESKTOP_DIR="${dir}"\nXDG_DOWNLOAD_DIR="${env.HOME}/Downloads"\n`,
  );
}

// A fresh app whose desktop is ~/Desktop, with the recording opener installed.
async function appWithDesktop(suite) {
  let desktop;
  let marker;
  const app = await suite.newApp({
    prepare: (env) => {
      desktop = path.join(env.HOME, 'Desktop');
      marker = path.join(env.HOME, 'opened.txt');
      setDesktop(env, desktop);
      installOpener(env, marker);
    },
  });
  return { app, desktop, marker };
}

// The guide's mask stays over the page until its closing animation is over.
async function dismissGuide(driver) {
  await dismissWelcome(driver);
  await driver.wait(
    async () => !(await anyInLayout(driver, '.ant-modal-wrap, .ant-modal-mask')),
    15000,
    'no dialog over the page',
  );
}

async function seed(app, rows = ROWS) {
  for (const row of rows) {
    const res = await callCommand(app.driver, 'db_insert_invoice', { invoice: JSON.stringify(row) });
    assert.deepEqual(res, { ok: true, value: true });
  }
  // The store loads once per page: reload so it reads the seeded rows.
  await app.driver.navigate().refresh();
  await app.waitReady();
  await dismissGuide(app.driver);
}

async function openPurchaseLedger(driver, count = 2) {
  await driver
    .findElement(By.xpath("//li[contains(@class,'ant-menu-item')][normalize-space(.)='采购发票明细表']"))
    .click();
  await driver.wait(
    until.elementLocated(By.xpath(`//span[contains(@class,'ant-typography')][normalize-space(.)='共 ${count} 条']`)),
    10000,
  );
}

// The text of the toast that begins with `prefix`, once it is shown.
async function toastText(driver, prefix) {
  let found = null;
  await driver.wait(
    async () => {
      found = await driver.executeScript(
        `const prefix = arguments[0];
       for (const el of document.querySelectorAll('.ant-message-notice')) {
         const text = el.textContent.trim();
         if (text.startsWith(prefix)) return text;
       }
       return null;`,
        prefix,
      );
      return found !== null;
    },
    15000,
    `a toast beginning with ${prefix}`,
  );
  return found;
}

async function toastCount(driver) {
  return driver.executeScript("return document.querySelectorAll('.ant-message-notice').length");
}

async function waitForFile(file, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!fs.existsSync(file)) {
    if (Date.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

// Invoices whose identifiers a spreadsheet would take for numbers, and texts
// that it would take for formulas, beside plain amounts and dates.
const SHEET_ROWS = [
  {
    ...ROWS[0],
    id: '55555555-5555-4555-8555-555555555551',
    invoiceNumber: '24310000000000000000',
    invoiceDate: '2026-03-05',
    amount: '1000.00',
    tax: '130.00',
    total: '1130.00',
    sellerName: '=HYPERLINK("http://127.0.0.1:9/","点击")',
    sellerTaxId: '913100001332972000',
    buyerName: '北京样本咨询有限公司',
    buyerTaxId: '91310000MA1K00001X',
    items: '[]',
    remarks: '=1+1',
  },
  {
    ...ROWS[0],
    id: '55555555-5555-4555-8555-555555555552',
    invoiceNumber: '00012345',
    invoiceDate: '2026-02-28',
    amount: '-12.50',
    tax: '-1.63',
    total: '-14.13',
    sellerName: '上海示例科技有限公司',
    sellerTaxId: '110108123456789',
    buyerName: '北京样本咨询有限公司',
    buyerTaxId: null,
    items: '[]',
    remarks: null,
    recognizedAt: ROWS[0].recognizedAt - 1000,
  },
  // Identifiers as the AI service may give them: white space at either end,
  // full-width digits, an E between digits, a sign, a date-like text.
  {
    ...ROWS[0],
    id: '55555555-5555-4555-8555-555555555553',
    invoiceNumber: ' 00012345',
    invoiceDate: '2026-01-31',
    amount: '200.00',
    tax: '26.00',
    total: '226.00',
    sellerName: '上海示例科技有限公司',
    sellerTaxId: '91310000133297E200',
    buyerName: '北京样本咨询有限公司',
    buyerTaxId: '１１０１０８１２３４５６７８９',
    items: '[]',
    remarks: null,
    recognizedAt: ROWS[0].recognizedAt - 2000,
  },
  {
    ...ROWS[0],
    id: '55555555-5555-4555-8555-555555555554',
    invoiceNumber: '\u00a000012345',
    invoiceDate: '2025-12-01',
    amount: '0.50',
    tax: '0.07',
    total: '0.57',
    sellerName: '上海示例科技有限公司',
    sellerTaxId: '00012345 ',
    buyerName: '北京样本咨询有限公司',
    buyerTaxId: '０００１２３４５',
    items: '[]',
    remarks: null,
    recognizedAt: ROWS[0].recognizedAt - 3000,
  },
  {
    ...ROWS[0],
    id: '55555555-5555-4555-8555-555555555555',
    invoiceNumber: '-00012345',
    invoiceDate: '2025-11-11',
    amount: '3',
    tax: '0.39',
    total: '3.39',
    sellerName: '上海示例科技有限公司',
    sellerTaxId: '2026/03/05',
    buyerName: '北京样本咨询有限公司',
    buyerTaxId: '1,234',
    items: '[]',
    remarks: null,
    recognizedAt: ROWS[0].recognizedAt - 4000,
  },
];

// The text of a <td> in Calc's HTML, which writes an empty cell as a lone <br>.
function htmlText(html) {
  if (/^<br>$/i.test(html)) return '';
  return html
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<[^>]*>/g, '')
    .replace(/&quot;/g, '"')
    .replace(/&nbsp;/g, '\u00a0')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&#(\d+);/g, (_m, n) => String.fromCodePoint(Number(n)))
    .replace(/&amp;/g, '&');
}

// Opens the CSV in LibreOffice Calc, headless, as UTF-8 with comma and
// double quote in a Chinese locale, and answers what each cell shows: its
// text, and for a cell Calc took for a number or a date, its value. One call
// takes about ten seconds, so every case of a test goes through one file.
async function readWithCalc(csvFile) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-calc-'));
  try {
    // A private HOME gives Calc a fresh profile of its own, apart from any
    // other Calc of the same user; a plain file name keeps its output's name known.
    const home = path.join(work, 'home');
    fs.mkdirSync(home);
    const input = path.join(work, 'ledger.csv');
    fs.copyFileSync(csvFile, input);
    await execFileAsync(
      'soffice',
      ['--headless', '--infilter=CSV:44,34,76,1,,2052', '--convert-to', 'html', '--outdir', work, input],
      { env: { ...process.env, HOME: home, LC_ALL: 'C.UTF-8' }, timeout: 300000 },
    );
    const html = fs.readFileSync(path.join(work, 'ledger.html'), 'utf8');
    return {
      links: /<a[\s>]/i.test(html),
      rows: [...html.matchAll(/<tr>([\s\S]*?)<\/tr>/g)].map(([, tr]) =>
        [...tr.matchAll(/<td([^>]*)>([\s\S]*?)<\/td>/g)].map(([, attrs, inner]) => {
          const value = /sdval="([^"]*)"/.exec(attrs);
          return { text: htmlText(inner), value: value ? Number(value[1]) : null };
        }),
      ),
    };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

// A date as Calc counts it: days since 1899-12-30.
function calcDay(iso) {
  return (Date.parse(`${iso}T00:00:00Z`) - Date.UTC(1899, 11, 30)) / 86400000;
}

function pad(n) {
  return String(n).padStart(2, '0');
}

// Local months, as the page computes them: twelve ending with the current one.
function currentRange(now = new Date()) {
  const start = new Date(now.getFullYear(), now.getMonth() - 11, 1);
  const end = new Date(now.getFullYear(), now.getMonth() + 1, 0);
  const ym = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}`;
  return {
    startMonth: ym(start),
    endMonth: ym(end),
    startDay: `${ym(start)}-01`,
    endDay: `${ym(end)}-${pad(end.getDate())}`,
  };
}

describe('exports into the output folder', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    await suite?.stop();
  });

  it("writes the CSV under the desktop's Vornel-Output with the exact bytes and opens it", async () => {
    const { app, desktop, marker } = await appWithDesktop(suite);
    const { driver } = app;
    await seed(app);
    await openPurchaseLedger(driver);

    const before = utcDay(new Date());
    await driver.findElement(By.xpath("//button[contains(., '导出 CSV')]")).click();
    const toast = await toastText(driver, '已导出到 ');
    const after = utcDay(new Date());

    const folder = path.join(desktop, 'Vornel-Output');
    const names = fs.readdirSync(folder);
    assert.equal(names.length, 1);
    const name = names[0];
    assert.ok([`采购发票明细表_${before}.csv`, `采购发票明细表_${after}.csv`].includes(name), name);
    const file = path.join(folder, name);
    assert.equal(toast, '已导出到 ' + desktop + '/Vornel-Output/' + name);
    const bytes = fs.readFileSync(file);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    assert.equal(bytes.toString('utf8'), EXPECTED_CSV);
    assert.ok(await waitForFile(marker), 'the written file was handed to its default application');
    assert.equal(fs.readFileSync(marker, 'utf8'), file);

    // A second export the same day replaces the file rather than adding one.
    await driver.findElement(By.xpath("//button[contains(., '导出 CSV')]")).click();
    await driver.wait(async () => (await toastCount(driver)) >= 2, 15000);
    assert.deepEqual(fs.readdirSync(folder).length, 1);
    assert.equal(fs.readFileSync(file, 'utf8'), EXPECTED_CSV);
    await app.quit();
  });

  it('opens in LibreOffice Calc with identifiers and formula-like texts as text, amounts and dates as values', async () => {
    const { app, desktop } = await appWithDesktop(suite);
    const { driver } = app;
    await seed(app, SHEET_ROWS);
    await openPurchaseLedger(driver, SHEET_ROWS.length);
    await driver.findElement(By.xpath("//button[contains(., '导出 CSV')]")).click();
    const toast = await toastText(driver, '已导出到 ');
    const file = toast.slice('已导出到 '.length);
    assert.equal(path.dirname(file), path.join(desktop, 'Vornel-Output'));
    await app.quit();

    const sheet = await readWithCalc(file);
    assert.equal(sheet.links, false, 'no cell became a link');
    assert.deepEqual(
      sheet.rows[0].map((c) => c.text),
      [
        '发票号码',
        '开票日期',
        '金额',
        '税额',
        '价税合计',
        '销方名称',
        '销方税号',
        '购方名称',
        '购方税号',
        '商品明细',
        '备注',
        '来源',
      ],
    );
    const [, first, second, ...others] = sheet.rows;
    assert.equal(sheet.rows.length, SHEET_ROWS.length + 1);
    const texts = (row, columns) => columns.map((i) => row[i]);
    // Identifiers: the digits as text, zeros and all, never a number.
    assert.deepEqual(texts(first, [0, 6, 8]), [
      { text: '24310000000000000000', value: null },
      { text: '913100001332972000', value: null },
      { text: '91310000MA1K00001X', value: null },
    ]);
    assert.deepEqual(texts(second, [0, 6, 8]), [
      { text: '00012345', value: null },
      { text: '110108123456789', value: null },
      { text: '', value: null },
    ]);
    // Texts beginning with "=" stay the guarded text, not a formula's result.
    assert.deepEqual(texts(first, [5, 10]), [
      { text: '\'=HYPERLINK("http://127.0.0.1:9/","点击")', value: null },
      { text: "'=1+1", value: null },
    ]);
    // Dates and amounts: values Calc computes with; the dates shown as written.
    assert.deepEqual(texts(first, [1, 2, 3, 4]), [
      { text: '2026-03-05', value: calcDay('2026-03-05') },
      { text: '1000', value: 1000 },
      { text: '130', value: 130 },
      { text: '1130', value: 1130 },
    ]);
    assert.deepEqual(
      texts(second, [1, 2, 3, 4]).map((c) => c.value),
      [calcDay('2026-02-28'), -12.5, -1.63, -14.13],
    );
    assert.equal(second[1].text, '2026-02-28');
    // Whatever made them look like numbers, the other identifiers come back
    // as exactly the stored text; their amounts and dates are still values.
    const stored = SHEET_ROWS.slice(2);
    assert.deepEqual(
      others.map((row) => texts(row, [0, 6, 8])),
      stored.map((inv) => [inv.invoiceNumber, inv.sellerTaxId, inv.buyerTaxId].map((text) => ({ text, value: null }))),
    );
    assert.deepEqual(
      others.map((row) => [row[1].text, ...texts(row, [1, 2, 3, 4]).map((c) => c.value)]),
      stored.map((inv) => [
        inv.invoiceDate,
        calcDay(inv.invoiceDate),
        Number(inv.amount),
        Number(inv.tax),
        Number(inv.total),
      ]),
    );
  });

  it('falls back to the download when the desktop lies outside the home folder', async () => {
    const outside = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-desktop-'));
    try {
      const app = await suite.newApp({
        prepare: (env) => {
          setDesktop(env, outside);
          installOpener(env, path.join(env.HOME, 'opened.txt'));
        },
      });
      const { driver } = app;
      await seed(app);
      await openPurchaseLedger(driver);
      const before = utcDay(new Date());
      await driver.findElement(By.xpath("//button[contains(., '导出 CSV')]")).click();
      assert.equal(await toastText(driver, 'CSV'), 'CSV 导出成功');
      const after = utcDay(new Date());
      // The refused file access touched nothing outside the home folder.
      assert.deepEqual(fs.readdirSync(outside), []);
      // The web view saved the same bytes under the export's name.
      const candidates = [before, after].flatMap((day) =>
        [path.join(app.home, 'Downloads'), app.home].map((dir) => path.join(dir, `采购发票明细表_${day}.csv`)),
      );
      let saved = null;
      for (let i = 0; i < 200 && saved === null; i++) {
        saved = candidates.find((f) => fs.existsSync(f) && fs.statSync(f).size > 0) ?? null;
        if (saved === null) await new Promise((r) => setTimeout(r, 50));
      }
      assert.ok(saved, 'the download was saved');
      assert.equal(fs.readFileSync(saved, 'utf8'), EXPECTED_CSV);
      await app.quit();
    } finally {
      fs.rmSync(outside, { recursive: true, force: true });
    }
  });

  it('writes the declaration sheet for the current twelve months', async () => {
    const { app, desktop } = await appWithDesktop(suite);
    const { driver } = app;
    const now = new Date();
    const day = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-01`;
    const rows = [
      ['sale', '1000', '130', '13%'],
      ['purchase', '200', '26', '13%'],
      ['purchase', '100', '6', '6%'],
    ].map(([invoiceType, amount, tax, rate], i) => ({
      ...ROWS[1],
      id: `44444444-4444-4444-8444-00000000000${i}`,
      invoiceNumber: `9900${i}`,
      invoiceType,
      invoiceDate: day,
      amount,
      tax,
      items: JSON.stringify([{ tax_rate: rate }]),
    }));
    for (const row of rows) {
      assert.deepEqual(await callCommand(driver, 'db_insert_invoice', { invoice: JSON.stringify(row) }), {
        ok: true,
        value: true,
      });
    }
    await driver.navigate().refresh();
    await app.waitReady();
    await dismissGuide(driver);
    await driver
      .findElement(By.xpath("//li[contains(@class,'ant-menu-item')][normalize-space(.)='增值税管理']"))
      .click();
    const r = currentRange();
    await driver.findElement(By.xpath("//button[contains(., '导出申报表')]")).click();
    const toast = await toastText(driver, '已导出到 ');
    const name = `增值税申报表_${r.startMonth}_${r.endMonth}.csv`;
    const file = path.join(desktop, 'Vornel-Output', name);
    assert.equal(toast, '已导出到 ' + file);
    assert.equal(
      fs.readFileSync(file, 'utf8'),
      [
        '增值税纳税申报表',
        '',
        `期间: ${r.startDay} 至 ${r.endDay}`,
        '',
        '项目,金额',
        '一、销项情况',
        '  销售额,1000.00',
        '  销项税额,130.00',
        '',
        '二、进项情况',
        '  采购额,300.00',
        '  进项税额,32.00',
        '',
        '三、应纳税额',
        '  应交增值税,98.00',
        '  税负率,9.80%',
        '',
        '四、按税率统计',
        '  13%税率: 销项130.00 - 进项26.00 = 应交104.00',
        '  6%税率: 销项0.00 - 进项6.00 = 应交-6.00',
      ].join('\n'),
    );
    await app.quit();
  });
});
