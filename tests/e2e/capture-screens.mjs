// Screenshots of every page and every settings tab of the real window, with
// the same seeded data each time, so two builds (or two runs of one build)
// can be compared picture by picture with compare-screens.sh.
//   node capture-screens.mjs OUTDIR   (KESTRIX_VORNEL picks the binary)
// Invoices and invoice files are stored through the page's own bridge, the
// file statuses covering every tag colour the files page shows; the first
// picture is the first-run guide, and each page's pop-ups (date ranges,
// selects, a confirmation) are taken open as well.
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, callCommand, dismissWelcome, screenshot, startSuite } from './harness.mjs';
import { makeInvoices } from '../../bench/reports/invoices.mjs';

const outDir = process.argv[2];
if (!outDir) {
  console.error('usage: node capture-screens.mjs OUTDIR');
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

// A fixed day keeps the seeded dates apart from the day the capture runs;
// the pages' own "this month" still follows the clock, the same for both
// builds compared in one sitting.
const NOW = new Date(2026, 11, 1);
const FILE_TIME = Date.UTC(2026, 10, 20, 8, 0, 0);
const FILES = ['pending', 'processing', 'success', 'failed'].map((status, i) => ({
  id: `f0000000-0000-4000-8000-00000000000${i}`,
  filePath: `/tmp/kestrix-screens/invoice-${i}.pdf`,
  fileName: `invoice-${i}.pdf`,
  fileSize: 1780 + i * 1000,
  status,
  errorMessage: status === 'failed' ? '识别失败: 示例' : null,
  createdAt: FILE_TIME + i * 60000,
  updatedAt: FILE_TIME + i * 60000,
}));

// The pages, by menu label, then the settings tabs, by tab label; after each,
// its pop-ups opened one at a time (the trigger's selector inside the page).
const PAGES = [
  ['vat', '增值税管理', [['vat-range', '.ant-picker'], ['vat-select', '.ant-select']]],
  ['invoice', '上传发票', []],
  ['email', '邮箱采集', [['email-range', '.ant-picker'], ['email-select', '.ant-select']]],
  ['files', '发票文件列表', [['files-confirm', 'button.ant-btn-dangerous']]],
  ['purchase', '采购发票明细表', []],
  ['sale', '销售发票明细表', []],
];
const TABS = [
  ['settings-api', 'API Key', [['settings-api-select', '.ant-select']]],
  ['settings-email', '邮箱配置', [['settings-email-select', '.ant-select']]],
  ['settings-buyer', '公司信息', []],
  ['settings-about', '关于', []],
];

function storedForm(inv) {
  const { items, ...rest } = inv;
  return { ...rest, items: JSON.stringify(items) };
}

async function must(driver, name, args) {
  const res = await callCommand(driver, name, args);
  if (!res.ok) throw new Error(`${name}: ${res.error}`);
  return res.value;
}

// Animations (the menu's highlight, a tab's ink bar, a dialog's zoom) end
// well within this; the caret of a focused field is taken off the picture.
async function settle(driver) {
  await driver.executeScript('document.activeElement?.blur?.()');
  await driver.sleep(1200);
}

async function clickByText(driver, css, label) {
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

// Opens the pop-up of the first visible trigger in the page's content area,
// takes the picture and closes it again with Escape.
async function popups(driver, list) {
  for (const [name, css] of list) {
    await driver.wait(
      () =>
        driver.executeScript(
          `const el = [...document.querySelectorAll('[data-testid="page-content"] ' + arguments[0])]
             .find((e) => e.getClientRects().length > 0);
           if (!el) return false;
           (el.querySelector('input') ?? el).dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
           el.click();
           return true;`,
          css,
        ),
      15000,
      `${css} to open`,
    );
    await driver.sleep(1200);
    await screenshot(driver, path.join(outDir, `${name}.png`));
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.executeScript('document.activeElement?.blur?.()');
    await driver.sleep(800);
    shots++;
  }
}

let shots = 0;
const suite = await startSuite();
try {
  const app = await suite.newApp();
  const { driver } = app;
  await must(driver, 'db_insert_batch', { invoices: JSON.stringify(makeInvoices(60, NOW).map(storedForm)) });
  for (const file of FILES) await must(driver, 'db_save_invoice_file', { file: JSON.stringify(file) });
  await driver.navigate().refresh();
  await app.waitReady();
  await driver.wait(async () => (await driver.findElements(By.css('[data-testid="welcome-guide"]'))).length > 0, 15000);
  await settle(driver);
  await screenshot(driver, path.join(outDir, 'welcome.png'));
  await dismissWelcome(driver);

  for (const [name, label, open] of PAGES) {
    await clickByText(driver, '.ant-menu-item', label);
    await settle(driver);
    await screenshot(driver, path.join(outDir, `${name}.png`));
    await popups(driver, open);
  }
  await clickByText(driver, '.ant-menu-item', '设置');
  for (const [name, label, open] of TABS) {
    await clickByText(driver, '.ant-tabs-tab', label);
    await settle(driver);
    await screenshot(driver, path.join(outDir, `${name}.png`));
    await popups(driver, open);
  }
  await app.quit();
  console.log(`${PAGES.length + TABS.length + 1 + shots} screenshots in ${outDir}`);
} finally {
  await suite.stop();
}
