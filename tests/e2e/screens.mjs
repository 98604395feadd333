// What the screenshot script and the layout test share: the stored data that
// fills every page (invoices of both types with figures into the millions and
// long company names, one invoice file per status), the list of pages and
// settings tabs, and the steps that size the window and walk through them.
import { callCommand } from './harness.mjs';
import { makeInvoices } from '../../bench/reports/invoices.mjs';

// The window's default size and its smallest.
export const SMALL_SIZES = [
  [960, 640],
  [720, 480],
];

// The pages, by menu label, with the selectors of their pop-up triggers
// (inside the page); then the settings tabs, by tab label.
export const PAGES = [
  [
    'vat',
    '增值税管理',
    [
      ['vat-range', '.ant-picker'],
      ['vat-select', '.ant-select'],
    ],
  ],
  ['invoice', '上传发票', []],
  [
    'email',
    '邮箱采集',
    [
      ['email-range', '.ant-picker'],
      ['email-select', '.ant-select'],
    ],
  ],
  ['files', '发票文件列表', [['files-confirm', 'button.ant-btn-dangerous']]],
  ['purchase', '采购发票明细表', []],
  ['sale', '销售发票明细表', []],
];
export const SETTINGS_LABEL = '设置';
export const TABS = [
  ['settings-api', 'API Key', [['settings-api-select', '.ant-select']]],
  ['settings-email', '邮箱配置', [['settings-email-select', '.ant-select']]],
  ['settings-buyer', '公司信息', []],
  ['settings-about', '关于', []],
];

const STATUSES = ['pending', 'processing', 'success', 'failed'];

/** One invoice file per status, created at a fixed time. */
export function seedFiles() {
  const time = Date.UTC(2026, 10, 20, 8, 0, 0);
  return STATUSES.map((status, i) => ({
    id: `f0000000-0000-4000-8000-00000000000${i}`,
    filePath: `/tmp/kestrix-screens/invoice-${i}.pdf`,
    fileName: `invoice-${i}.pdf`,
    fileSize: 1780 + i * 1000,
    status,
    errorMessage: status === 'failed' ? '识别失败: 示例' : null,
    createdAt: time + i * 60000,
    updatedAt: time + i * 60000,
  }));
}

function pad(n) {
  return String(n).padStart(2, '0');
}

// Large invoices of the current month of `now`, from and to companies with
// long names: they carry the ledgers' sums and the VAT page's figures into
// the tens of millions, the widest figures a card has to hold.
function largeInvoices(now) {
  const date = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-01`;
  const seller = '深圳市前海深港现代服务业合作区星河数字科技发展有限公司';
  const buyer = '上海浦东新区张江高科技园区云帆智能制造股份有限公司';
  const rows = [
    ['sale', '38615274.51', '5019985.69', '43635260.20'],
    ['purchase', '26480391.07', '3442450.84', '29922841.91'],
  ];
  return rows.map(([invoiceType, amount, tax, total], i) => ({
    id: `eeeeeeee-0000-4000-8000-00000000000${i}`,
    source: i === 0 ? 'email' : 'upload',
    invoiceType,
    invoiceNumber: `2431000000000000000${i}`,
    invoiceDate: date,
    amount,
    tax,
    total,
    sellerName: seller,
    sellerTaxId: '91440300MA5FXXXX1X',
    buyerName: buyer,
    buyerTaxId: '91310115MA1KXXXX2Y',
    items: JSON.stringify([{ name: '信息技术服务', quantity: 1, unit_price: amount, amount, tax_rate: '13%' }]),
    remarks: '合同编号 HT-2026-0001',
    recognizedAt: now.getTime(),
  }));
}

/** The invoices to store, in their stored form (items as JSON text). */
export function seedInvoices(now) {
  const usual = makeInvoices(60, now).map(({ items, ...rest }) => ({ ...rest, items: JSON.stringify(items) }));
  return [...largeInvoices(now), ...usual];
}

async function must(driver, name, args) {
  const res = await callCommand(driver, name, args);
  if (!res.ok) throw new Error(`${name}: ${res.error}`);
  return res.value;
}

/**
 * Stores the invoices (dated around `now`) and the invoice files through the
 * page's own bridge, then reloads the page so its stores read them.
 */
export async function seedScreens(app, now) {
  const { driver } = app;
  await must(driver, 'db_insert_batch', { invoices: JSON.stringify(seedInvoices(now)) });
  for (const file of seedFiles()) await must(driver, 'db_save_invoice_file', { file: JSON.stringify(file) });
  await driver.navigate().refresh();
  await app.waitReady();
}

/** Gives the window its size and waits until the page has been laid out at it. */
export async function setWindowSize(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await driver.wait(
    () =>
      driver.executeScript(
        'return window.innerWidth === arguments[0] && window.innerHeight === arguments[1]',
        width,
        height,
      ),
    10000,
    `the window at ${width} x ${height}`,
  );
  await nextFrames(driver);
}

/** Two frames: what was changed before has been laid out and drawn. */
export function nextFrames(driver) {
  return driver.executeAsyncScript(
    'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));',
  );
}

/** Clicks the element matching css whose text is label, once one is there. */
export async function clickByText(driver, css, label) {
  await driver.wait(
    () =>
      driver.executeScript(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
         if (!el) return false;
         el.click();
         return true;`,
        css,
        label,
      ),
    15000,
    `"${label}" to click`,
  );
}

/** Shows a page by its menu label. */
export function openPage(driver, label) {
  return clickByText(driver, '.ant-menu-item', label);
}

/** Shows a settings tab by its label (the settings page must be shown). */
export function openTab(driver, label) {
  return clickByText(driver, '.ant-tabs-tab', label);
}
